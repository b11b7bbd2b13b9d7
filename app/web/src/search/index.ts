// The search pane: the query language of filters and tags and its filter popover, which the
// explorer also shows.
export * from "./FilterPopover";
export * from "./query";
