// @ts-check
export * from "./paths.mjs";
export * from "./process.mjs";
export * from "./ports.mjs";
export * from "./server.mjs";
export * from "./browser.mjs";
export * from "./fakeBridge.mjs";
export * from "./app.mjs";
export * from "./wait.mjs";
export * from "./world.mjs";
export * from "./xvfb.mjs";
export * from "./native.mjs";
export * from "./nativeWorld.mjs";
export * from "./bareChannel.mjs";
export * from "./files.mjs";
export * from "./calls.mjs";
export * from "./turn.mjs";
