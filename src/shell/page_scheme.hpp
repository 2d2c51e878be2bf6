#pragma once

#include <webkit2/webkit2.h>

namespace quillonda {

// Serves the embedded page under the local origin (a scheme of our own, secure and CORS-enabled).
void serve_local_origin(WebKitWebContext* context);

// Keeps the view on the local page: every navigation elsewhere, in any frame, and every new
// window is refused.
void keep_to_local_origin(WebKitWebView* view);

}  // namespace quillonda
