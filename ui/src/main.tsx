import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./api/bridge";
import { Placeholder } from "./Placeholder";

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <Placeholder />
  </StrictMode>,
);
