// Process-wide allocator settings made once, at the first load.
#pragma once

namespace orvane::addon {

// Keeps glibc from handing the freed top of each arena back to the kernel
// until it exceeds kTrimThreshold. gRPC reads every message into fresh 64 KiB
// slices, which the routine frees as soon as a batch is decoded; with glibc's
// default threshold the arena's top went back to the kernel each time and the
// next message first-touched it again, so most of a large stream's time went
// to page faults (bench/feed_query/README.md). Left alone when the host chose
// a threshold itself through GLIBC_TUNABLES; a no-op on other C libraries.
void keep_freed_memory();

}  // namespace orvane::addon
