// @ts-check
// Widens the moment between the session screen showing and its `control`
// channel opening, which on loopback lasts only some tens of milliseconds.
// The channel underneath opens as usual; the page's application is told
// only when the test lets it.

/**
 * From now on, the `control` channel of each peer connection the page
 * creates (the viewer creates it) reads "connecting" to the application and
 * its open event is held back, until `releaseControlChannel`. Done on the
 * running page, before the session starts, so the page need not be loaded
 * again: the application creates its peer connection only then.
 * @param {import("playwright-core").Page} page
 */
export async function holdControlChannel(page) {
  await page.evaluate(() => {
    /** @type {any} */
    const w = window;
    const proto = w.RTCPeerConnection.prototype;
    const create = proto.createDataChannel;
    const realReadyState = /** @type {() => RTCDataChannelState} */ (
      Object.getOwnPropertyDescriptor(RTCDataChannel.prototype, "readyState")?.get
    );
    /** @param {string} label @param {RTCDataChannelInit | undefined} init */
    proto.createDataChannel = function (label, init) {
      /** @type {RTCDataChannel} */
      const channel = create.call(this, label, init);
      if (label !== "control") return channel;
      /** @type {((event: Event) => void) | null} */
      let onopen = null;
      /** @type {Event | null} */
      let openEvent = null;
      const held = {
        channel,
        released: false,
        /** The channel underneath is open. */
        opened: false,
        release() {
          held.released = true;
          if (openEvent) onopen?.call(channel, openEvent);
        },
      };
      w.__e2eHeldControl = held;
      Object.defineProperty(channel, "readyState", {
        configurable: true,
        get() {
          const state = realReadyState.call(channel);
          return state === "open" && !held.released ? "connecting" : state;
        },
      });
      Object.defineProperty(channel, "onopen", {
        configurable: true,
        get: () => onopen,
        set: (handler) => {
          onopen = handler;
        },
      });
      channel.addEventListener("open", (event) => {
        held.opened = true;
        openEvent = event;
        if (held.released) onopen?.call(channel, event);
      });
      return channel;
    };
  });
}

/**
 * Whether the held `control` channel has opened underneath the application.
 * @param {import("playwright-core").Page} page
 */
export async function heldControlChannelOpened(page) {
  return page.evaluate(() => Boolean(/** @type {any} */ (window).__e2eHeldControl?.opened));
}

/**
 * Tells the application of its held `control` channel's open state now (or
 * when it opens, if it has not yet).
 * @param {import("playwright-core").Page} page
 */
export async function releaseControlChannel(page) {
  await page.evaluate(() => /** @type {any} */ (window).__e2eHeldControl.release());
}

/**
 * Closes the held `control` channel underneath, before the application was
 * told that it opened: its connection ended first.
 * @param {import("playwright-core").Page} page
 */
export async function closeHeldControlChannel(page) {
  await page.evaluate(() => /** @type {any} */ (window).__e2eHeldControl.channel.close());
}
