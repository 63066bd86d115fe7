import {
  defaultSignalingUrl,
  fetchIceServers,
  iceCredentialsUrl,
  shellSignalingUrl,
  signalingHttpBase,
  type FetchLike,
} from "./addresses";

describe("defaultSignalingUrl", () => {
  it.each([
    ["no page", null, "ws://127.0.0.1:8787/ws"],
    [
      "another machine over http on 5173",
      { protocol: "http:", hostname: "10.0.0.7", port: "5173" },
      "ws://10.0.0.7:8787/ws",
    ],
    [
      "another machine on the dev port",
      { protocol: "http:", hostname: "10.0.0.7", port: "1420" },
      "ws://10.0.0.7:1420/ws",
    ],
    [
      "another machine over https",
      { protocol: "https:", hostname: "desk.example", port: "" },
      "wss://desk.example:8787/ws",
    ],
    [
      "https on the dev port",
      { protocol: "https:", hostname: "desk.example", port: "1420" },
      "wss://desk.example:1420/ws",
    ],
    ["localhost on the dev port", { protocol: "http:", hostname: "localhost", port: "1420" }, "ws://127.0.0.1:8787/ws"],
    ["localhost over https", { protocol: "https:", hostname: "localhost", port: "8443" }, "ws://127.0.0.1:8787/ws"],
    ["loopback", { protocol: "http:", hostname: "127.0.0.1", port: "5173" }, "ws://127.0.0.1:8787/ws"],
    ["the native shell", { protocol: "http:", hostname: "mirrant.localhost", port: "" }, "ws://127.0.0.1:8787/ws"],
    ["an empty host name", { protocol: "file:", hostname: "", port: "" }, "ws://127.0.0.1:8787/ws"],
  ])("%s", (_name, page, expected) => {
    expect(defaultSignalingUrl(page)).toBe(expected);
  });
});

describe("shellSignalingUrl", () => {
  it.each([
    ["no query", "", null],
    ["another parameter only", "?x=1", null],
    ["an encoded ws address", "?server=ws%3A%2F%2F10.0.0.5%3A9000%2Fws", "ws://10.0.0.5:9000/ws"],
    ["wss beside another parameter", "?x=1&server=wss%3A%2F%2Fdesk.example%2Fws", "wss://desk.example/ws"],
    ["the server's own query kept whole", "?server=ws%3A%2F%2Fh%2Fws%3Fa%3D1%26b%3D2", "ws://h/ws?a=1&b=2"],
    ["an http address", "?server=http%3A%2F%2Fh%2Fws", null],
    ["a script address", "?server=javascript%3Aalert(1)", null],
    ["no host", "?server=ws%3A%2F%2F", null],
    ["empty", "?server=", null],
  ])("%s", (_name, search, expected) => {
    expect(shellSignalingUrl(search)).toBe(expected);
  });
});

describe("signalingHttpBase", () => {
  it.each([
    ["ws://127.0.0.1:8787/ws", "http://127.0.0.1:8787"],
    ["wss://desk.example:8787/ws/", "https://desk.example:8787"],
    ["WSS://desk.example/WS", "https://desk.example"],
    ["ws://desk.example:9000/signal", "http://desk.example:9000/signal"],
    ["ws://desk.example/ws/ws", "http://desk.example/ws"],
    ["ws://desk.example/wsx", "http://desk.example/wsx"],
    ["http://already.http/ws", "http://already.http"],
  ])("%s → %s", (url, base) => {
    expect(signalingHttpBase(url)).toBe(base);
  });

  it("encodes the Desk ID as a query component", () => {
    expect(iceCredentialsUrl("ws://h:8787/ws", "12 3&x=1")).toBe(
      "http://h:8787/api/turn/credentials?device_id=12%203%26x%3D1",
    );
  });
});

describe("fetchIceServers", () => {
  const TURN = { urls: ["turn:h:3478"], username: "1:123456789", credential: "c2VjcmV0" };

  function answering(ok: boolean, body: () => Promise<unknown>): FetchLike & { urls: string[] } {
    const urls: string[] = [];
    const fetchFn = (async (url: string) => {
      urls.push(url);
      return { ok, json: body };
    }) as FetchLike & { urls: string[] };
    fetchFn.urls = urls;
    return fetchFn;
  }

  it("returns the servers of a good answer unchanged, asking the right address", async () => {
    const fetchFn = answering(true, async () => ({ ice_servers: [TURN, { urls: "stun:h:3478" }] }));
    expect(await fetchIceServers("ws://h:8787/ws", "123456789", fetchFn)).toEqual([TURN, { urls: "stun:h:3478" }]);
    expect(fetchFn.urls).toEqual(["http://h:8787/api/turn/credentials?device_id=123456789"]);
  });

  it.each([
    ["an error status", answering(false, async () => ({ ice_servers: [TURN] }))],
    [
      "bad JSON",
      answering(true, async () => {
        throw new SyntaxError("bad");
      }),
    ],
    ["a missing array", answering(true, async () => ({}))],
    ["an empty array", answering(true, async () => ({ ice_servers: [] }))],
    ["a JSON null", answering(true, async () => null)],
    ["an entry without urls", answering(true, async () => ({ ice_servers: [TURN, { username: "x" }] }))],
    [
      "a network failure",
      (async () => {
        throw new TypeError("Failed to fetch");
      }) as FetchLike,
    ],
  ])("gives null for %s", async (_name, fetchFn) => {
    expect(await fetchIceServers("ws://h:8787/ws", "123456789", fetchFn)).toBeNull();
  });
});
