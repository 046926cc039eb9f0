import { defineConfig } from "vite";

// The relay's host is a build-time value handed in by the CMake build.
const relayHost = (process.env.TESSARY_RELAY_API_HOST ?? "").trim() || "api.velora.example";

export default defineConfig({
  base: "/",
  define: {
    __RELAY_API_HOST__: JSON.stringify(relayHost),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  build: {
    // macOS 10.13's WKWebView is the engine of Safari 13.
    target: "safari13",
    cssTarget: "safari13",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
  },
  preview: { host: "127.0.0.1" },
});
