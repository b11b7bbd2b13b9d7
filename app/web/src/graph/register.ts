// Registers the graph tab views with the workspace.
import { registerTabView } from "../ui/tabViews";
import { GraphHome, LocalGraphView } from "./views";
import "./graph.css";

registerTabView("graph", GraphHome);
registerTabView("local", LocalGraphView);
