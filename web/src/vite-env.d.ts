/// <reference types="vite/client" />

interface ImportMetaEnv {
  /** Comma-separated STUN addresses that replace the built-in pair (see web/README.md). */
  readonly VITE_MIRRANT_STUN_URLS?: string;
  /** Comma-separated video codecs the shared screen prefers, first choice first (see web/README.md). */
  readonly VITE_MIRRANT_VIDEO_CODECS?: string;
}
