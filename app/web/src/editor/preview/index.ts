// Fills the editor's live-preview slot.
import { registerEditorExtension } from "../registries";
import { livePreview } from "./livePreview";
import "./preview.css";

registerEditorExtension("livePreview", livePreview());
