// Keeps the core library non-empty while subsystems are added.
namespace quillonda { int core_anchor = 0; }
