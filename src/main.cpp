/*
 * Hands the process to quillonda::run, returning 0 once it comes back.
 */
#include "shell/run.hpp"

int main() {
    quillonda::run();
    return 0;
}
