// Compatibility lint of what the page ships. It runs over the built bundle, so the
// application code and the libraries inside it are both checked against the
// browserslist in package.json (safari >= 13). The parser accepts ES2020 syntax
// (dynamic import is needed); the ES2020 parts Safari 13.0 lacks are refused below.
import compat from "eslint-plugin-compat";

export default [
  { ignores: ["node_modules/**"] },
  {
    files: ["**/assets/*.js"],
    languageOptions: {
      ecmaVersion: 2020,
      sourceType: "module",
      globals: { window: "readonly", document: "readonly" },
    },
    plugins: { compat },
    rules: {
      "compat/compat": "error",
      "no-restricted-syntax": [
        "error",
        { selector: "ChainExpression", message: "Optional chaining needs Safari 13.1." },
        { selector: "LogicalExpression[operator='??']", message: "`??` needs Safari 13.1." },
        { selector: "Literal[bigint]", message: "BigInt needs Safari 14." },
      ],
    },
    linterOptions: { reportUnusedDisableDirectives: "off" },
  },
];
