#pragma once

#include <webkit2/webkit2.h>

#include "result.hpp"

namespace quillonda {

// The command bridge: the page posts {"cmd", "args"} as JSON text to the message handler
// "quillonda" and gets the JSON text of the answer back, or the error text. Desk commands go to
// the dispatcher; plugin operations pass the access check first.
Result<void> connect_bridge(WebKitUserContentManager* content);

}  // namespace quillonda
