#include "lib/dispatch.hpp"

#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "commands/commands.hpp"
#include "database/bootstrap.hpp"
#include "database/schema.hpp"
#include "database/reads.hpp"
#include "database/registration.hpp"
#include "database/search.hpp"
#include "database/settings.hpp"
#include "json/record.hpp"
#include "records/requests.hpp"
#include "records/results.hpp"
#include "runtime/guarded.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

using Answer = Result<std::string>;
using Body = Answer (*)(const AppHandle& app, std::string_view command, const json::Value& args);

// Decodes one page argument; the texts are the ones the page receives for bad arguments.
template <class T>
Result<T> take(std::string_view command, const json::Value& args, std::string_view key) {
    const json::Value* value = args.find(key);
    if (value == nullptr) return fail(json::invalid_args_text(key, command, json::missing_key_text(command, key)));
    auto decoded = json::decode_value<T>(*value);
    if (!decoded) return fail(json::invalid_args_text(key, command, decoded.error()));
    return decoded;
}

template <class T>
Answer encode(Result<T> result) {
    QUILLONDA_TRY(result);
    if constexpr (std::is_void_v<T>) {
        return std::string("null");
    } else {
        return json::to_json(*result);
    }
}

// Unwraps a decoded argument or returns its error text from the enclosing body.
#define QUILLONDA_TAKE(var, Type, key)                          \
    auto var##_arg = take<Type>(command, args, key);            \
    QUILLONDA_TRY(var##_arg);                                   \
    Type& var = *var##_arg

// Where a command runs. No command that opens the store runs on the dispatching thread (the
// window's). The commands that only read run in the reads lane, one at a time in the order they
// came; they never take the write lock, so a long write never holds them up. A synchronous write
// may wait for the write lock as long as a long write takes: the writes run in the writes lane,
// one at a time in the order they came, and an asynchronous command's task starts in that same
// lane, so it takes effect after every write that came before it. init_db is a read when the
// file needs nothing and a write in its place among the writes when it does (run_init_db).
enum class Runs { here, reads, writes, as_task, init };

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

const std::array<Command, 19> kCommands{{
    {"init_db", Runs::init, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(init_db(app.app_state()));
     }},
    {"get_device_config", Runs::reads, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(get_device_config(app.app_state()));
     }},
    {"set_device_config", Runs::writes, [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(key, std::string, "key");
         QUILLONDA_TAKE(value, std::string, "value");
         return encode(set_device_config(app.app_state(), key, value));
     }},
    {"desktop_bootstrap", Runs::reads, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_bootstrap(app.app_state()));
     }},
    {"desktop_select_event", Runs::writes, [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(event_id, std::string, "eventId");
         return encode(desktop_select_event(app.app_state(), event_id));
     }},
    {"desktop_query_competitors", Runs::reads,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopQueryCompetitorsRequest, "request");
         return encode(desktop_query_competitors(app.app_state(), request));
     }},
    {"desktop_clear_registration", Runs::writes,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopClearRegistrationRequest, "request");
         return encode(desktop_clear_registration(app, request));
     }},
    {"desktop_set_competition_group", Runs::writes,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopSetCompetitionGroupRequest, "request");
         return encode(desktop_set_competition_group(app.app_state(), request));
     }},
    {"desktop_update_competitor_data", Runs::writes,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopUpdateCompetitorDataRequest, "request");
         return encode(desktop_update_competitor_data(app.app_state(), request));
     }},
    {"desktop_get_reserved_codes", Runs::reads, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_get_reserved_codes(app.app_state()));
     }},
    {"desktop_get_all_registrations", Runs::reads,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(event_id, std::string, "eventId");
         return encode(desktop_get_all_registrations(app.app_state(), event_id));
     }},
    {"desktop_get_sync_status", Runs::reads, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_get_sync_status(app));
     }},
    {"open_external_url", Runs::here, [](const AppHandle&, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(url, std::string, "url");
         return encode(open_external_url(url));
     }},
    {"desktop_create_registration", Runs::as_task,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopCreateRegistrationRequest, "request");
         return encode(desktop_create_registration(app, request));
     }},
    {"desktop_update_registration_payment", Runs::as_task,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopUpdateRegistrationPaymentRequest, "request");
         return encode(desktop_update_registration_payment(app, request));
     }},
    {"desktop_add_payment_group_member", Runs::as_task,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopAddPaymentGroupMemberRequest, "request");
         return encode(desktop_add_payment_group_member(app, request));
     }},
    {"desktop_claim_reserved_code", Runs::as_task,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopClaimReservedCodeRequest, "request");
         return encode(desktop_claim_reserved_code(app, request));
     }},
    {"desktop_force_sync", Runs::as_task, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_force_sync(app));
     }},
    {"desktop_refresh_competitors", Runs::as_task, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_refresh_competitors(app));
     }},
}};

#undef QUILLONDA_TAKE

// init_db takes its place among the writes when it comes, so that a migration it must make comes
// before every write sent after it, and is checked in the reads lane meanwhile, where a file that
// needs nothing is answered at once, however long a write ahead of it waits. Whichever lane gets
// to it first answers; the other then does nothing.
void run_init_db(const AppHandle& app, const Command* command, Responder respond) {
    struct Turn {
        std::mutex mutex;
        bool taken = false;  // answered from the reads lane, or begun in the writes lane
        Responder respond;
    };
    auto turn = std::make_shared<Turn>();
    turn->respond = std::move(respond);
    const auto take = [turn] {
        std::lock_guard lock(turn->mutex);
        return !std::exchange(turn->taken, true);
    };
    app.tasks->run_in_turn(Lane::writes, [app, command, turn, take] {
        if (take()) turn->respond(run_guarded([&] { return command->body(app, command->name, json::Value()); }));
    });
    // Without the check the writes lane answers all the same.
    (void)run_guarded([&]() -> Result<void> {
        app.tasks->run_in_turn(Lane::reads, [app, turn, take] {
            auto nothing_to_do = run_guarded([&] { return init_db_needs_nothing(app.app_state()); });
            if (nothing_to_do && *nothing_to_do && take()) turn->respond(std::string("null"));
        });
        return {};
    });
}

}  // namespace

void invoke_handler(const AppHandle& app, std::string_view command, const json::Value& args, Responder respond) {
    const Command* found = nullptr;
    for (const auto& entry : kCommands) {
        if (entry.name == command) {
            found = &entry;
            break;
        }
    }
    if (found == nullptr) {
        respond(fail(cat("Command ", command, " not found")));
        return;
    }
    if (found->runs == Runs::here) {
        respond(run_guarded([&] { return found->body(app, command, args); }));
        return;
    }
    if (found->runs == Runs::init) return run_init_db(app, found, std::move(respond));
    // The job owns everything it needs; the dispatching thread goes on at once.
    const Lane lane = found->runs == Runs::reads ? Lane::reads : Lane::writes;
    app.tasks->run_in_turn(lane, [app, found, name = std::string(command), args, respond = std::move(respond)] {
        auto run = [app, found, name, args] { return found->body(app, name, args); };
        if (found->runs == Runs::as_task) return spawn_command_task(app, run, respond);
        respond(run_guarded(run));
    });
}

void spawn_command_task(const AppHandle& app, std::function<Result<std::string>()> body, Responder respond) {
    // Started from a job in the writes lane, nobody but the page is left to tell when no thread
    // could be.
    auto started = run_guarded([&]() -> Result<void> {
        app.spawn([body, respond] { respond(run_guarded(body)); });
        return {};
    });
    if (!started) respond(fail(started.error()));
}

}  // namespace quillonda
