// Keeps the support library non-empty.
namespace quillonda::testing { int support_anchor = 0; }
