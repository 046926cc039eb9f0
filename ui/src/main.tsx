import { render } from "preact";
import { Wizard } from "./Wizard";
import "./theme.css";

render(<Wizard />, document.getElementById("app")!);
