#pragma once

namespace quillonda {

// Starts the program: shared state, serial-port plugin, context, window "main", start-up hook,
// then the event loop until the window closes.
void run();

}  // namespace quillonda
