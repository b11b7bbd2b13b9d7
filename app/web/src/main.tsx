import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./styles/fonts";
import "./styles/base.css";
import { startAppearance } from "./styles/appearance";
import { App } from "./App";

// The theme and palette are on the document before anything renders.
startAppearance();

const root = document.getElementById("root");
if (root === null) throw new Error("the page has no #root element");
createRoot(root).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
