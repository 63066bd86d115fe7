// Where the signaling server is: the default WebSocket address derived from
// the page's own address, the server's HTTP side derived from the WebSocket
// address, and the ICE servers fetched from that HTTP side.

export const LOCAL_SIGNALING_URL = "ws://127.0.0.1:8787/ws";

/** The host name under which the native shell serves the embedded front end. */
export const NATIVE_SHELL_HOSTNAME = "mirrant.localhost";

const SIGNALING_PORT = "8787";
/** The dev server's port: there the page and the signaling proxy share an origin. */
const DEV_SERVER_PORT = "1420";
const LOCAL_HOSTNAMES = new Set(["", "localhost", "127.0.0.1", NATIVE_SHELL_HOSTNAME]);

/** The parts of the page's address the derivation reads (a `Location` fits). */
export interface PageAddress {
  protocol: string;
  hostname: string;
  port: string;
}

export function defaultSignalingUrl(page: PageAddress | null | undefined): string {
  if (!page) return LOCAL_SIGNALING_URL;
  if (LOCAL_HOSTNAMES.has(page.hostname.toLowerCase())) return LOCAL_SIGNALING_URL;
  const scheme = page.protocol === "https:" ? "wss:" : "ws:";
  const port = page.port === DEV_SERVER_PORT ? DEV_SERVER_PORT : SIGNALING_PORT;
  return `${scheme}//${page.hostname}:${port}/ws`;
}

/**
 * The address the desktop app was started with (`--server` or
 * MIRRANT_SERVER), which its shell hands over as the page address's query
 * parameter "server"; null when there is none or it is not a WebSocket URL.
 */
export function shellSignalingUrl(search: string): string | null {
  const value = new URLSearchParams(search).get("server");
  if (value === null || !/^wss?:\/\//i.test(value)) return null;
  try {
    new URL(value);
  } catch {
    return null;
  }
  return value;
}

/**
 * The default for this page, or the local address when there is no page.
 * Inside the desktop app (`inShell`) the address it was started with comes
 * first. An ordinary browser ignores the parameter: a link must not be able
 * to point someone's page at another server unnoticed.
 */
export function pageSignalingUrl(inShell: boolean): string {
  const location = (globalThis as { location?: PageAddress & { search?: string } }).location;
  const fromShell = inShell && location ? shellSignalingUrl(location.search ?? "") : null;
  return fromShell ?? defaultSignalingUrl(location ?? null);
}

export function signalingHttpBase(signalingUrl: string): string {
  return signalingUrl
    .replace(/^ws:/i, "http:")
    .replace(/^wss:/i, "https:")
    .replace(/\/ws\/?$/i, "");
}

export function iceCredentialsUrl(signalingUrl: string, deviceId: string): string {
  return `${signalingHttpBase(signalingUrl)}/api/turn/credentials?device_id=${encodeURIComponent(deviceId)}`;
}

/** One entry of the peer-connection configuration, passed on unchanged. */
export type IceServerEntry = RTCIceServer;

export type FetchLike = (url: string) => Promise<{
  ok: boolean;
  json(): Promise<unknown>;
}>;

function isIceServerEntry(value: unknown): value is IceServerEntry {
  if (typeof value !== "object" || value === null) return false;
  const urls = (value as { urls?: unknown }).urls;
  return (
    typeof urls === "string" || (Array.isArray(urls) && urls.length > 0 && urls.every((url) => typeof url === "string"))
  );
}

/**
 * The answer's ICE servers, or null for every kind of failure so the caller
 * keeps what it had. An entry without `urls` would make the peer connection
 * refuse the whole configuration, so such an answer counts as a failure.
 */
export async function fetchIceServers(
  signalingUrl: string,
  deviceId: string,
  fetchFn: FetchLike,
): Promise<IceServerEntry[] | null> {
  try {
    const response = await fetchFn(iceCredentialsUrl(signalingUrl, deviceId));
    if (!response.ok) return null;
    const body: unknown = await response.json();
    const servers = (body as { ice_servers?: unknown } | null)?.ice_servers;
    if (!Array.isArray(servers) || servers.length === 0) return null;
    return servers.every(isIceServerEntry) ? servers : null;
  } catch {
    return null;
  }
}
