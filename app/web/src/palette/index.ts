// The palette and the quick switcher: the fuzzy scorer and the switcher's ranking, which note
// completion also uses.
export * from "./fuzzy";
export * from "./switcherRank";
