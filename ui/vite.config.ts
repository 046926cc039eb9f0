import { defineConfig, type Plugin } from "vite";

// The relay's host is a build-time value handed in by the CMake build.
const relayHost = (process.env.TESSARY_RELAY_API_HOST ?? "").trim() || "api.velora.example";

// The page ships as one classic script: macOS 10.13.0's WKWebView (Safari 11.0's engine)
// parses neither `import.meta` nor `import()`, and a classic script fetched from the app
// scheme needs no CORS check. The bundle is an IIFE; this turns the module tag Vite writes
// into a deferred classic one (same moment of execution: after parsing, before
// DOMContentLoaded) and drops `crossorigin` from the page's own files.
function classicScript(): Plugin {
  return {
    name: "tessary-classic-script",
    apply: "build",
    enforce: "post",
    transformIndexHtml: {
      order: "post",
      handler(html) {
        return html
          .replace(/<script type="module" crossorigin src=/g, "<script defer src=")
          .replace(/(<link rel="stylesheet") crossorigin /g, "$1 ");
      },
    },
  };
}

export default defineConfig({
  base: "/",
  define: {
    __RELAY_API_HOST__: JSON.stringify(relayHost),
  },
  oxc: {
    jsx: { runtime: "automatic", importSource: "preact" },
  },
  plugins: [classicScript()],
  build: {
    // macOS 10.13.0's WKWebView is the engine of Safari 11.0 (later 10.13 updates bring
    // newer ones); APIs it lacks are polyfilled by the shell's bridge script.
    target: "safari11",
    cssTarget: "safari11",
    modulePreload: { polyfill: false },
    reportCompressedSize: false,
    // One style sheet linked from the page, as before (an IIFE build would otherwise
    // carry the CSS inside the script).
    cssCodeSplit: false,
    rolldownOptions: {
      output: { format: "iife", codeSplitting: false },
    },
  },
  preview: { host: "127.0.0.1" },
});
