import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.ts"],
    // The first import of a module graph is transformed on the spot; on a busy two-core machine
    // that alone can pass the default 5 s. A hung test still fails.
    testTimeout: 30000,
    hookTimeout: 30000,
  },
});
