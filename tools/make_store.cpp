// Writes a generated register into a store file, for measuring the desk on a large register:
//
//   quillonda-make-store PATH [--competitors N] [--payment-groups M] [--members K]
//                             [--registrations R] [--seed S] [--stale-index]
//
// PATH is created with the desk's schema (or must hold an empty register). Defaults: 100,000
// competitors, 25 payment groups with 2,000 members in all, 1,500 registrations for the
// selected event "e1". With --stale-index the register's search terms are not written and the
// index is left stale, so the desk's first sync cycle builds it.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <string_view>

#include "generated_register.hpp"

namespace {

bool read_number(std::string_view text, auto& out) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
    return error == std::errc() && end == text.data() + text.size() && out >= 0;
}

int usage() {
    std::fputs(
        "usage: quillonda-make-store PATH [--competitors N] [--payment-groups M] [--members K] "
        "[--registrations R] [--seed S] [--stale-index]\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quillonda;
    generated::RegisterShape shape;
    std::string path;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--")) {
            if (!path.empty()) return usage();
            path = arg;
            continue;
        }
        if (arg == "--stale-index") {
            shape.stale_index = true;
            continue;
        }
        if (i + 1 >= argc) return usage();
        const std::string_view value = argv[++i];
        bool ok = false;
        if (arg == "--competitors") ok = read_number(value, shape.competitors);
        else if (arg == "--payment-groups") ok = read_number(value, shape.payment_groups);
        else if (arg == "--members") ok = read_number(value, shape.members);
        else if (arg == "--registrations") ok = read_number(value, shape.registrations);
        else if (arg == "--seed") ok = read_number(value, shape.seed);
        if (!ok) return usage();
    }
    if (path.empty() || (shape.payment_groups == 0 && shape.members > 0)) return usage();

    const auto start = std::chrono::steady_clock::now();
    if (auto written = generated::write_register(path, shape); !written) {
        std::fprintf(stderr, "quillonda-make-store: %s\n", written.error().c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %lld competitors, %d payment groups with %lld members, %lld registrations for e1%s (%.1f s)\n",
                path.c_str(), static_cast<long long>(shape.competitors), shape.payment_groups,
                static_cast<long long>(shape.members), static_cast<long long>(shape.registrations),
                shape.stale_index ? ", index stale" : "", seconds);
    return 0;
}
