import { defineConfig } from "astro/config";
import preact from "@astrojs/preact";
import tailwindcss from "@tailwindcss/vite";

export default defineConfig({
  output: "static",
  build: { format: "directory", assets: "_app" },
  integrations: [preact()],
  vite: { plugins: [tailwindcss()] },
  redirects: {
    "/movies": "/library",
    "/series": "/library/series",
  },
  devToolbar: { enabled: false },
  server: { port: 4321, host: "127.0.0.1" },
});
