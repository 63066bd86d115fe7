import { createRoot } from "react-dom/client";
import { ControllerRoot } from "./App";
import { ErrorBoundary } from "./components/ErrorBoundary";
import "./styles/app.css";

const rootElement = document.getElementById("root");
if (rootElement === null) throw new Error("The page has no #root element.");

// Not in StrictMode: its doubled mount would open, drop and reopen the
// signaling link, registering a Desk ID that is thrown away at once.
createRoot(rootElement).render(
  <ErrorBoundary fallbackTitle="Mirrant encountered an unexpected error">
    <ControllerRoot />
  </ErrorBoundary>,
);
