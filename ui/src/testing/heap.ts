// The test engine's heap in use once its garbage is collected: what a
// test's objects still hold.

import v8 from "node:v8";
import vm from "node:vm";

v8.setFlagsFromString("--expose-gc");
const gc = vm.runInNewContext("gc") as () => void;

export function liveHeap(): number {
  gc();
  return process.memoryUsage().heapUsed;
}
