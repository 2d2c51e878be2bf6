/*
 * Serves the embedded page assets through a scheme of its own and keeps web views on that origin.
 * serve_local_origin registers on_local_request as the handler for the local scheme and marks that
 * scheme secure and CORS-enabled. keep_to_local_origin hooks a view's policy and create signals.
 * Each asset request is checked against the local origin, resolved through the shell's assets, and
 * answered from memory with an explicit status and headers. Navigations that is_local_url rejects
 * are refused, and so is every new-window or new-view request.
 */
#include "shell/page_scheme.hpp"

#include <string>

#include "runtime/log.hpp"
#include "shell/assets.hpp"
#include "shell/origin.hpp"
#include "shell/shell.hpp"
#include "text.hpp"

namespace quillonda {
namespace {

// Runs for each request on the registered scheme; a URI that is_local_url rejects is finished with
// a permission-denied error and gets no body.
void on_local_request(WebKitURISchemeRequest* request, gpointer) {
    Shell& s = *g_shell;
    const gchar* uri = webkit_uri_scheme_request_get_uri(request);
    if (!is_local_url(uri)) {
        GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "not the local origin");
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
        return;
    }
    const gchar* path = webkit_uri_scheme_request_get_path(request);
    // A request with no path is served as the root "/"; a failed lookup becomes a 500 whose
    // plain-text body is the lookup's error message.
    auto asset = resolve_page_asset(s.context.assets, path ? path : "/");
    int status = 200;
    std::string content_type;
    GBytes* body = nullptr;
    if (asset) {
        content_type = asset->content_type;
        body = g_bytes_new(asset->bytes.data(), asset->bytes.size());
    } else {
        status = 500;
        content_type = "text/plain";
        body = g_bytes_new(asset.error().data(), asset.error().size());
    }
    // The size of the body is taken once and used both for the stream length and for the
    // Content-Length header, so the two agree.
    gsize size = g_bytes_get_size(body);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), status == 200 ? "OK" : "Internal Server Error");
    webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
    // Content type and length are sent as HTTP headers as well as being set on the response
    // itself.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", content_type.c_str());
    soup_message_headers_append(headers, "Content-Length", std::to_string(size).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    // Drops this function's own references to the response, stream and bytes once the request is
    // finished.
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(body);
}

// Every caller of the bridge must be the local page: nothing else may load, in any frame.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    // A new-window request is ignored outright, whatever its target.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
        WebKitNavigationAction* action =
            webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        const gchar* uri = webkit_uri_request_get_uri(request);
        // A navigation without a URI is refused as well, with an empty string logged in its place.
        if (!uri || !is_local_url(uri)) {
            log_warn(cat("Refused navigation to ", uri ? uri : ""));
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
    }
    // FALSE leaves every other decision type, and every allowed navigation, to the default
    // handling.
    return FALSE;
}

// Returning no view refuses each request to create a new web view.
GtkWidget* on_create_web_view(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

void serve_local_origin(WebKitWebContext* context) {
    std::string scheme(kLocalScheme);
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), on_local_request, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // Both registrations use the same scheme name that on_local_request serves, taken from
    // kLocalScheme.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

void keep_to_local_origin(WebKitWebView* view) {
    g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(view, "create", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace quillonda
