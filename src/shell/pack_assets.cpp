// Build-time tool: writes the C++ source that carries the page build's files (Brotli-compressed)
// or the built-in configuration texts.
//   pack_assets page <out.cpp> <dist-dir>
//   pack_assets config <out.cpp> <manifest.json> <grant.json>
#include <brotli/encode.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string compress(const std::string& data) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 1024);
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                               reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data())) {
        throw std::runtime_error("brotli compression failed");
    }
    return std::string(reinterpret_cast<const char*>(out.data()), size);
}

void write_bytes(std::ostringstream& os, const std::string& name, const std::string& bytes) {
    os << "alignas(16) const std::uint8_t " << name << "[] = {";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i % 24 == 0) os << "\n    ";
        os << static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << ",";
    }
    os << "\n};\n";
}

std::string script_hash(const std::string& script) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(script.data()), static_cast<gssize>(script.size()));
    guint8 digest[32];
    gsize len = sizeof digest;
    g_checksum_get_digest(sum, digest, &len);
    g_checksum_free(sum);
    gchar* b64 = g_base64_encode(digest, len);
    std::string out = "'sha256-" + std::string(b64) + "'";
    g_free(b64);
    return out;
}

void write_if_changed(const fs::path& out, const std::string& text) {
    if (fs::exists(out) && read_file(out) == text) return;
    std::ofstream(out, std::ios::binary) << text;
}

int pack_page(const fs::path& out, const fs::path& dist) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    std::ostringstream os;
    os << "// Generated from the page build; do not edit.\n#include \"shell/assets.hpp\"\n\nnamespace {\n";
    std::vector<std::pair<std::string, std::string>> entries;
    std::string hash;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string data = read_file(files[i]);
        std::string key = "/" + fs::relative(files[i], dist).generic_string();
        if (key.ends_with(".js") && hash.empty()) hash = script_hash(data);
        std::string name = "asset_" + std::to_string(i);
        write_bytes(os, name, compress(data));
        entries.emplace_back(key, name);
    }
    os << "}  // namespace\n\nnamespace quillonda {\n\nEmbeddedAssets embedded_assets() {\n    EmbeddedAssets a;\n";
    for (const auto& [key, name] : entries) {
        os << "    a.table.emplace(\"" << key << "\", std::span<const std::uint8_t>(" << name << "));\n";
    }
    if (!hash.empty()) os << "    a.global_hashes.push_back(\"" << hash << "\");\n";
    os << "    return a;\n}\n\n}  // namespace quillonda\n";
    write_if_changed(out, os.str());
    return 0;
}

void write_text(std::ostringstream& os, const std::string& function, const std::string& text) {
    os << "std::string_view " << function << "() {\n    static const char data[] = {";
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i % 24 == 0) os << "\n        ";
        os << static_cast<int>(text[i]) << ",";
    }
    os << "0};\n    return std::string_view(data, " << text.size() << ");\n}\n\n";
}

int pack_config(const fs::path& out, const fs::path& manifest, const fs::path& grant) {
    std::ostringstream os;
    os << "// Generated from config/; do not edit.\n#include \"shell/context.hpp\"\n\nnamespace quillonda {\n\n";
    write_text(os, "embedded_manifest_text", read_file(manifest));
    write_text(os, "embedded_grant_text", read_file(grant));
    os << "}  // namespace quillonda\n";
    write_if_changed(out, os.str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        std::string mode = argc > 1 ? argv[1] : "";
        if (mode == "page" && argc == 4) return pack_page(argv[2], argv[3]);
        if (mode == "config" && argc == 5) return pack_config(argv[2], argv[3], argv[4]);
        std::fputs("usage: pack_assets page <out.cpp> <dist> | config <out.cpp> <manifest> <grant>\n", stderr);
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "pack_assets: %s\n", e.what());
        return 1;
    }
}
