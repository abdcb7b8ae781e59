// A process-wide allocator setting, made once, by the first stream that
// needs it.
#pragma once

#include <cstddef>

namespace orvane::memory {

// Messages from this size on make a stream one whose freed slices the
// arenas had better keep.
inline constexpr size_t kLargeMessage = size_t{1} << 20;

// Keeps glibc from handing the freed top of each arena back to the kernel
// until it exceeds kTrimThreshold. gRPC reads every message into fresh 64 KiB
// slices, which the routine frees as soon as a batch is decoded; with glibc's
// default threshold the arena's top went back to the kernel after about every
// large message and the next one first-touched it again, so most of a large
// stream's time went to page faults (bench/feed_query/README.md). The setting
// is the host process's too, and under many small calls it let the arenas
// hold more memory than they use, so it is made only once a large message
// has come. Left alone when the host chose a threshold itself through
// GLIBC_TUNABLES; a no-op on other C libraries. Cheap after the first call.
void keep_freed_memory();

}  // namespace orvane::memory
