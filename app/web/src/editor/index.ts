// The note editor. Its tab view and commands register from register.ts; other features use its
// front matter, links and images, and reach open editors through the registries in ui/.
export * from "./frontMatter";
export * from "./frontMatterField";
export * from "./links";
export * from "./preview/images";
export {
  activeEditor,
  postJump,
  registerEditorExtension,
  onJumpPosted,
  pathOf,
  dictationStarterOf,
} from "../ui/editorRegistries";
export type { EditorHandle, Jump, ExtensionSlot } from "../ui/editorRegistries";
