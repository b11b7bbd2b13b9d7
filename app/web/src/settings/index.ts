// Settings: the user state (name and cortex) that the developer panel and the frame read.
export * from "./user";
