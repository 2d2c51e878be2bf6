#include "lib/dispatch.hpp"

#include <array>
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

// Where a command runs. A synchronous command that opens the store may wait there for the write
// lock, for as long as a long write takes: it runs in turn, off the dispatching thread (the
// window's), one at a time in the order the commands came. An asynchronous command's task starts
// in the same turn, so it takes effect after every synchronous command that came before it, as
// when those ran on the dispatching thread itself.
enum class Runs { here, in_turn, as_task };

struct Command {
    std::string_view name;
    Runs runs;
    Body body;
};

const std::array<Command, 19> kCommands{{
    {"init_db", Runs::in_turn, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(init_db(app.app_state()));
     }},
    {"get_device_config", Runs::in_turn, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(get_device_config(app.app_state()));
     }},
    {"set_device_config", Runs::in_turn, [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(key, std::string, "key");
         QUILLONDA_TAKE(value, std::string, "value");
         return encode(set_device_config(app.app_state(), key, value));
     }},
    {"desktop_bootstrap", Runs::in_turn, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_bootstrap(app.app_state()));
     }},
    {"desktop_select_event", Runs::in_turn, [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(event_id, std::string, "eventId");
         return encode(desktop_select_event(app.app_state(), event_id));
     }},
    {"desktop_query_competitors", Runs::in_turn,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopQueryCompetitorsRequest, "request");
         return encode(desktop_query_competitors(app.app_state(), request));
     }},
    {"desktop_clear_registration", Runs::in_turn,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopClearRegistrationRequest, "request");
         return encode(desktop_clear_registration(app, request));
     }},
    {"desktop_set_competition_group", Runs::in_turn,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopSetCompetitionGroupRequest, "request");
         return encode(desktop_set_competition_group(app.app_state(), request));
     }},
    {"desktop_update_competitor_data", Runs::in_turn,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(request, DesktopUpdateCompetitorDataRequest, "request");
         return encode(desktop_update_competitor_data(app.app_state(), request));
     }},
    {"desktop_get_reserved_codes", Runs::in_turn, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
         return encode(desktop_get_reserved_codes(app.app_state()));
     }},
    {"desktop_get_all_registrations", Runs::in_turn,
     [](const AppHandle& app, std::string_view command, const json::Value& args) -> Answer {
         QUILLONDA_TAKE(event_id, std::string, "eventId");
         return encode(desktop_get_all_registrations(app.app_state(), event_id));
     }},
    {"desktop_get_sync_status", Runs::in_turn, [](const AppHandle& app, std::string_view, const json::Value&) -> Answer {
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
    // The job owns everything it needs; the dispatching thread goes on at once.
    app.tasks->run_in_turn([app, found, name = std::string(command), args, respond = std::move(respond)] {
        auto run = [app, found, name, args] { return found->body(app, name, args); };
        if (found->runs == Runs::as_task) return spawn_command_task(app, run, respond);
        respond(run_guarded(run));
    });
}

void spawn_command_task(const AppHandle& app, std::function<Result<std::string>()> body, Responder respond) {
    // Started from a job in turn, nobody but the page is left to tell when no thread could be.
    auto started = run_guarded([&]() -> Result<void> {
        app.spawn([body, respond] { respond(run_guarded(body)); });
        return {};
    });
    if (!started) respond(fail(started.error()));
}

}  // namespace quillonda
