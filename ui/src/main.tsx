import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { App } from "./App";
import { startBridge } from "./bridge";
import "./index.css";

startBridge();

// The web view's own context menu is never shown; components open their own.
document.addEventListener("contextmenu", (e) => e.preventDefault());

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <App />
  </StrictMode>,
);
