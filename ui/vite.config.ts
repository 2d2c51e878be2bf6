import { defineConfig } from "vite";
import react from "@vitejs/plugin-react";

// Page tests read times and money the way the desk shows them in Tallinn; the test workers are
// started after this file runs and inherit both.
process.env.TZ = "Europe/Tallinn";
process.env.LANG = "et_EE.UTF-8";

export default defineConfig({
  plugins: [react()],
  // The build number shown in the settings; the build sets it, a local build is "dev".
  define: { __QUILLONDA_BUILD__: JSON.stringify(process.env.QUILLONDA_BUILD_NUMBER || "dev") },
  clearScreen: false,
  server: { port: 5173, strictPort: true },
  build: {
    target: "es2022",
    // The page is one module script; nothing to preload.
    modulePreload: false,
    assetsInlineLimit: 0,
  },
  test: {
    environment: "jsdom",
    // MUI in jsdom is slow, and the page tests run beside the native tests and builds: a test that
    // runs out of time leaves its screen behind to confuse the next one.
    testTimeout: 20000,
    include: ["src/**/*.test.{ts,tsx}"],
    // The render counter goes in before React loads.
    setupFiles: ["src/test/renders.ts", "src/test/setup.ts"],
  },
});
