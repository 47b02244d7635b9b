import { defineConfig } from 'vitest/config';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// The page runs under a strict script policy: no inline module preload
// helper, every script a file of its own.
export default defineConfig({
  plugins: [svelte()],
  base: '/',
  build: {
    outDir: process.env.QUOLL_UI_OUT ?? 'dist',
    emptyOutDir: true,
    modulePreload: { polyfill: false },
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    target: 'es2022',
  },
  test: {
    include: ['tests/**/*.test.ts'],
    environment: 'node',
    // Tests wait on what they need, never on the clock: on a loaded two-core
    // machine a first import alone can take longer than Vitest's 5 s default.
    testTimeout: 120_000,
    hookTimeout: 120_000,
  },
});
