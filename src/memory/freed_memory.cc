#include "memory/freed_memory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace orvane::memory {

namespace {
// Per arena: about twenty 1.5 MiB messages' slices, and well under the 256 MiB
// of growth the cursor's memory check allows.
constexpr int kTrimThreshold = 32 << 20;

std::atomic<bool> made{false};
}  // namespace

void keep_freed_memory() {
  if (made.load(std::memory_order_relaxed) || made.exchange(true)) return;
#if defined(__GLIBC__)
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (tunables && std::strstr(tunables, "trim_threshold")) return;
  mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
#endif
}

}  // namespace orvane::memory
