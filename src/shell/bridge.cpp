#include "shell/bridge.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "json/value.hpp"
#include "lib/dispatch.hpp"
#include "runtime/guarded.hpp"
#include "shell/core_operations.hpp"
#include "shell/main_thread.hpp"
#include "shell/origin.hpp"
#include "shell/permissions.hpp"
#include "shell/shell.hpp"

namespace quillonda {
namespace {

// One page call. Every path answers: a call dropped without an answer rejects with an error.
struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* js;
    std::atomic<bool> answered{false};

    PendingReply(WebKitScriptMessageReply* r, JSCContext* context)
        : reply(webkit_script_message_reply_ref(r)), js(JSC_CONTEXT(g_object_ref(context))) {}
    ~PendingReply() {
        WebKitScriptMessageReply* r = reply;
        JSCContext* context = js;
        bool was_answered = answered;
        on_main([r, context, was_answered] {
            if (!was_answered) webkit_script_message_reply_return_error_message(r, "the command ended without an answer");
            webkit_script_message_reply_unref(r);
            g_object_unref(context);
        });
    }
};

void send_answer(WebKitScriptMessageReply* reply, JSCContext* js, const Result<std::string>& answer) {
    if (!answer) {
        webkit_script_message_reply_return_error_message(reply, answer.error().c_str());
        return;
    }
    // The reply carries the JSON text; the page's bridge parses it. Written in ASCII, the text
    // crosses to the page as one byte a character: a single letter such as "š" would otherwise
    // make the engine widen and copy the whole answer twice over.
    JSCValue* value = jsc_value_new_string(js, json::escape_non_ascii(*answer).c_str());
    webkit_script_message_reply_return_value(reply, value);
    g_object_unref(value);
}

Responder make_responder(WebKitScriptMessageReply* reply, JSCContext* js) {
    auto pending = std::make_shared<PendingReply>(reply, js);
    return [pending](Result<std::string> answer) {
        if (pending->answered.exchange(true)) return;
        // The reply is touched only on the main thread; the job keeps it alive until then.
        on_main([pending, answer = std::move(answer)] { send_answer(pending->reply, pending->js, answer); });
    };
}

Result<std::string> json_answer(Result<json::Value> value) {
    if (!value) return fail(value.error());
    return json::to_json_text(*value);
}

void route_page_call(std::string_view name, const json::Value& args, Responder respond) {
    Shell& s = *g_shell;
    const gchar* uri = webkit_web_view_get_uri(s.view);
    PageCaller caller{"main", "main", std::nullopt};
    if (!uri || !is_local_url(uri)) caller.remote_url = uri ? uri : "";
    auto decision = check_page_call(s.context.authority, name, caller);
    if (!decision) return respond(fail(decision.error()));
    if (decision->desk_command) return invoke_handler(s.app, name, args, std::move(respond));

    auto dot = name.find('.');
    std::string plugin(name.substr(0, dot));
    std::string op(name.substr(dot + 1));
    if (plugin == "serial") {
        s.serial->post(op, args, [respond = std::move(respond)](Result<json::Value> answer) {
            respond(json_answer(std::move(answer)));
        });
        return;
    }
    respond(json_answer(core_operation(plugin, op, args)));
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer) {
    Responder respond = make_responder(reply, jsc_value_get_context(message));
    if (!jsc_value_is_string(message)) {
        respond(fail("the bridge message is not a text"));
        return TRUE;
    }
    gchar* raw = jsc_value_to_string(message);
    auto parsed = json::parse_value(raw);
    g_free(raw);
    const json::Value* cmd = parsed ? parsed->find("cmd") : nullptr;
    if (!cmd || !cmd->is_string()) {
        respond(fail("the bridge message names no command"));
        return TRUE;
    }
    const json::Value* args = parsed->find("args");
    static const json::Value kNoArgs = json::Object{};
    // An exception must not cross into GLib: it answers the call, and the desk goes on.
    auto routed = run_guarded([&]() -> Result<void> {
        route_page_call(*cmd->as_string(), args && args->is_object() ? *args : kNoArgs, respond);
        return {};
    });
    if (!routed) respond(fail(routed.error()));  // ignored when the handler had answered already
    return TRUE;
}

}  // namespace

Result<void> connect_bridge(WebKitUserContentManager* content) {
    g_signal_connect(content, "script-message-with-reply-received::quillonda", G_CALLBACK(on_bridge_message), nullptr);
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(content, "quillonda", nullptr)) {
        return fail("the command bridge could not be registered");
    }
    return {};
}

}  // namespace quillonda
