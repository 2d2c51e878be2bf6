// The line-protocol test driver: starts like the desk without a window, then serves one command
// request per line of standard input and writes answers and events as JSON lines.
//
//   in:  {"id": <number or string>, "cmd": "<name>", "args": {...}}      ("args" may be left out)
//   out: {"id": <id>, "ok": <result>}  |  {"id": <id>, "error": "<text>"}
//        {"event": "desktop://sync-status", "payload": <SyncStatus>}
//        {"id": null, "error": "<why>"} for a line that is not such a request
//
// One request is the harness's own, for tests: "harness:index_build_tries" waits for the sync lock
// (so for any cycle, and any build of the register's index, under way) and answers {"failures":
// <builds failed since the last good one>, "waiting": <whether the next build waits>}; with
// "args": {"endWait": true} it ends that wait first.

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "lib/dispatch.hpp"
#include "lib/setup.hpp"
#include "runtime/app.hpp"
#include "sync/engine_state.hpp"

namespace {

using namespace quillonda;

std::mutex output_mutex;

// One whole line per call, flushed at once, so answers from different tasks never interleave.
void write_line(const std::string& line) {
    std::lock_guard lock(output_mutex);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void write_error(const json::Value& id, std::string_view text) {
    std::string line = "{\"id\":";
    json::write_value(line, id);
    line += ",\"error\":";
    json::write_string(line, text);
    line += '}';
    write_line(line);
}

void serve_line(const AppHandle& app, std::string_view text) {
    auto parsed = json::parse_value(text);
    if (!parsed) return write_error(nullptr, "request is not valid JSON: " + parsed.error());
    const json::Object* request = parsed->as_object();
    if (request == nullptr) return write_error(nullptr, "request is not a JSON object");

    const json::Value* id = parsed->find("id");
    if (id == nullptr ||
        !(id->is_string() || std::holds_alternative<std::int64_t>(id->data) ||
          std::holds_alternative<std::uint64_t>(id->data) || std::holds_alternative<double>(id->data))) {
        return write_error(nullptr, "request needs an \"id\" that is a number or a string");
    }
    const json::Value* cmd = parsed->find("cmd");
    if (cmd == nullptr || !cmd->is_string()) return write_error(nullptr, "request needs a \"cmd\" string");
    const json::Value* args = parsed->find("args");
    if (args != nullptr && !args->is_object()) return write_error(nullptr, "request \"args\" must be an object");

    std::string prefix = "{\"id\":";
    json::write_value(prefix, *id);
    if (*cmd->as_string() == "harness:index_build_tries") {
        const json::Value* end_wait = args != nullptr ? args->find("endWait") : nullptr;
        auto turn = app.state->sync_lock.acquire();
        IndexBuildTries& tries = sync_engine_state(turn, *app.state).index_builds;
        if (end_wait != nullptr && *end_wait == json::Value(true)) tries.next.reset();
        return write_line(prefix + ",\"ok\":{\"failures\":" + std::to_string(tries.failures) +
                          ",\"waiting\":" + (tries.next ? "true" : "false") + "}}");
    }
    invoke_handler(app, *cmd->as_string(), args != nullptr ? *args : json::Value(json::Object{}),
                   [prefix = std::move(prefix)](Result<std::string> answer) {
                       std::string line = prefix;
                       if (answer) {
                           line += ",\"ok\":";
                           line += *answer;
                       } else {
                           line += ",\"error\":";
                           json::write_string(line, answer.error());
                       }
                       line += '}';
                       write_line(line);
                   });
}

}  // namespace

int main() {
    AppHandle app;
    app.state = std::make_shared<AppState>();
    app.tasks = std::make_shared<TaskRunner>();
    app.emit = [](std::string_view event, const std::string& payload_json) {
        std::string line = "{\"event\":";
        json::write_string(line, event);
        line += ",\"payload\":";
        line += payload_json;
        line += '}';
        write_line(line);
    };

    if (auto ready = setup_app(app); !ready) {
        std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ready.error().c_str());
        return 1;
    }

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        serve_line(app, line);
    }

    app.tasks->wait_idle();
    // The sync loop never returns; end the process without waiting for it. Holding the output
    // lock keeps a line the loop is writing from being cut off halfway, and blocks any later one.
    std::lock_guard lock(output_mutex);
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(0);
}
