// The page's three families, bundled from npm so the program needs no network for type:
// IBM Plex Sans (variable weight, upright and italic), Newsreader (variable optical size,
// upright and italic) and IBM Plex Mono at 400 and 500.
import "@fontsource-variable/ibm-plex-sans/wght.css";
import "@fontsource-variable/ibm-plex-sans/wght-italic.css";
import "@fontsource-variable/newsreader/opsz.css";
import "@fontsource-variable/newsreader/opsz-italic.css";
import "@fontsource/ibm-plex-mono/400.css";
import "@fontsource/ibm-plex-mono/500.css";
