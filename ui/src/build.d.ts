// Replaced by the page build (vite.config.ts).
declare const __QUILLONDA_BUILD__: string;
