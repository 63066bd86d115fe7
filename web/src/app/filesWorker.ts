// Entry of the files worker (filesWorkerHost.ts).

import { serveFileTransfers } from "./filesWorkerHost";
import type { FilesWorkerSide } from "./filesWorkerProtocol";

serveFileTransfers(globalThis as unknown as FilesWorkerSide);
