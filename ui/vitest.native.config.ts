import { defineConfig } from "vitest/config";

// The page's schemas against the real native side (the harness), under Node: ctest's
// ui.native-answers runs this with QUILLONDA_HARNESS set.
export default defineConfig({
  test: {
    environment: "node",
    include: ["native/**/*.test.ts"],
    testTimeout: 60000,
  },
});
