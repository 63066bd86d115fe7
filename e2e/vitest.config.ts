import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["tests/**/*.test.ts"],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    // Journeys start real servers and browsers; run files one after another.
    fileParallelism: false,
  },
});
