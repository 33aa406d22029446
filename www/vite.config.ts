import { defineConfig } from "vite";

export default defineConfig({
  // Relative asset URLs keep the site working from any mount point.
  base: "./",
  build: {
    outDir: "build",
    emptyOutDir: true,
  },
});
