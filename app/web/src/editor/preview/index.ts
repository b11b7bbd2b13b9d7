// Fills the editor's live-preview and hashtag slots.
import { registerEditorExtension } from "../../ui/editorRegistries";
import { hashtags } from "./hashtags";
import { livePreview } from "./livePreview";
import "./preview.css";

registerEditorExtension("hashtags", hashtags);
registerEditorExtension("livePreview", livePreview());
