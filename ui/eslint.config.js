// Compatibility lint of what the page ships. It runs over the built bundle, so the
// application code and the libraries inside it are both checked against the
// browserslist in package.json (safari >= 11: macOS 10.13.0's WKWebView).
// The bundle must parse as an ES2017 classic script, which is what Safari 11.0 reads:
// `import.meta`, `import()`, module syntax, optional catch bindings, object rest/spread,
// async iteration, the ES2018 regular-expression features and everything later are
// parse errors here. APIs newer than the engine are the compat rule's part; the ones the
// shell's bridge script polyfills before any page script runs are listed as polyfills.
// Globals the compat rule does not know are refused by name.
import compat from "eslint-plugin-compat";

export default [
  { ignores: ["node_modules/**"] },
  {
    files: ["**/assets/*.js"],
    languageOptions: {
      ecmaVersion: 2017,
      sourceType: "script",
      globals: { window: "readonly", document: "readonly" },
    },
    plugins: { compat },
    settings: { polyfills: ["queueMicrotask"] },
    rules: {
      "compat/compat": "error",
      "no-restricted-globals": [
        "error",
        { name: "globalThis", message: "globalThis needs Safari 12.1." },
        { name: "structuredClone", message: "structuredClone needs Safari 15.4." },
      ],
    },
    linterOptions: { reportUnusedDisableDirectives: "off" },
  },
];
