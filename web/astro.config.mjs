import { defineConfig } from "astro/config";
import preact from "@astrojs/preact";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  output: "static",
  // Stylesheets stay files: an inlined one is dropped from the output while a lazily loaded
  // module (the player's) still preloads it by its address, and that import then fails.
  build: { format: "directory", assets: "_app", inlineStylesheets: "never" },
  integrations: [preact()],
  vite: { plugins: [tailwindcss()] },
  redirects: {
    "/movies": "/library",
    "/series": "/library/series",
  },
  devToolbar: { enabled: false },
  server: { port: 4321, host: "127.0.0.1" },
});
