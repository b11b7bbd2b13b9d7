// The outline pane and the due, trash and attachment tabs.
import { registerTabView } from "../ui/tabViews";
import { AssetView } from "./AssetView";
import { DueFacts } from "./DueFacts";
import "./Outline";
import { TrashView } from "./Trash";
import "./views.css";

registerTabView("due", DueFacts);
registerTabView("trash", TrashView);
registerTabView("asset", AssetView);
