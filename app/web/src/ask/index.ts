// The AI chat: the chat store other views read, chat titles and texts, and dictation, which the
// editor reuses for its own microphone button.
export * from "./chatStore";
export * from "./dictation";
export * from "./text";
