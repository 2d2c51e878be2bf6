#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "json/value.hpp"
#include "result.hpp"
#include "runtime/app.hpp"

namespace quillonda {

// Answers one command call exactly once, with the JSON text of its result ("null" for none) or
// the error text the page receives. May be called from any thread.
using Responder = std::function<void(Result<std::string>)>;

// The command dispatcher. Returns at once: the synchronous commands that only read run in the
// task runner's reads lane, in the order they came; the synchronous writes run in its writes
// lane, in the order they came, and each asynchronous command's task starts there in its turn; a
// read never waits behind a write. Only open_external_url runs on the calling thread. A command
// that throws answers with the exception's text.
void invoke_handler(const AppHandle& app, std::string_view command, const json::Value& args, Responder respond);

// Runs a command body as a task of its own and answers with its result (or with the error of a
// task that could not be started); how the dispatcher starts every asynchronous command.
void spawn_command_task(const AppHandle& app, std::function<Result<std::string>()> body, Responder respond);

}  // namespace quillonda
