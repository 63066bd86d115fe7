import { hasNativeBridge, invokeNative, invokeNativeResult, NativeCommandError, type BridgeHost } from "./bridge";

function hostAnswering(answer: (name: string, args: unknown) => Promise<unknown>) {
  const calls: Array<[string, unknown]> = [];
  const host: BridgeHost = {
    mirrantNative: {
      invoke: (name: string, args: unknown) => {
        calls.push([name, args]);
        return answer(name, args);
      },
    },
  };
  return { host, calls };
}

describe("native bridge", () => {
  it.each([
    ["no host object", undefined, false],
    ["no bridge", {}, false],
    ["a bridge without invoke", { mirrantNative: {} }, false],
    ["a null bridge", { mirrantNative: null }, false],
    ["a bridge with invoke", { mirrantNative: { invoke: async () => null } }, true],
  ])("hasNativeBridge with %s", (_name, host, expected) => {
    expect(hasNativeBridge(host as BridgeHost)).toBe(expected);
  });

  it("resolves to null without a bridge", async () => {
    expect(await invokeNative("list_displays", {}, {})).toBeNull();
    expect(await invokeNativeResult("list_displays", {}, {})).toEqual({ ok: true, value: null });
  });

  it("passes name and arguments through and returns the result", async () => {
    const { host, calls } = hostAnswering(async () => [{ index: 0 }]);
    expect(await invokeNative("list_displays", {}, host)).toEqual([{ index: 0 }]);
    await invokeNative("set_session_permissions", { permissions: { allow_control: true } }, host);
    expect(calls).toEqual([
      ["list_displays", {}],
      ["set_session_permissions", { permissions: { allow_control: true } }],
    ]);
  });

  it("turns an undefined result into null", async () => {
    const { host } = hostAnswering(async () => undefined);
    expect(await invokeNative("clear_session_permissions", {}, host)).toBeNull();
  });

  it.each([
    ["a string", "failed to lock input injector state", "failed to lock input injector state"],
    ["an Error", new Error("no such command"), "no such command"],
    ["nothing useful", { code: 1 }, "native command failed"],
  ])("a rejection with %s carries the native text", async (_name, reason, text) => {
    const { host } = hostAnswering(async () => {
      throw reason;
    });
    const error = await invokeNative("inject_input", {}, host).catch((e: unknown) => e);
    expect(error).toBeInstanceOf(NativeCommandError);
    expect((error as NativeCommandError).message).toBe(text);
    expect((error as NativeCommandError).command).toBe("inject_input");
    expect(await invokeNativeResult("inject_input", {}, host)).toEqual({ ok: false, error: text });
  });
});
