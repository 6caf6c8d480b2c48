import { createRoot } from "react-dom/client";

// The root element already shows the static loading screen. The application
// module is its own chunk, loaded right away but after this small entry.
const root = document.getElementById("root");
if (root) {
  void import("./app/App").then(({ default: App }) => {
    createRoot(root).render(<App />);
  });
}
