#include "memory/owned_bytes.h"

#include "memory/block_cache.h"
#include "memory/mapping.h"
#include "runtime/runtime.h"

namespace orvane {

void OwnedBytes::free_now(void* block, size_t mapped) {
  if (block == nullptr) return;
  if (mapped > 0) {
    memory::unmap_block(block, mapped);
  } else {
    std::free(block);
  }
}

void OwnedBytes::give_back(void* block, size_t mapped) {
  if (block == nullptr) return;
  if (mapped == 0) {
    memory::BlockCache::shared().give(block);
    return;
  }
  // A stopped runtime (the host is ending) drops the job: then it is done
  // here.
  if (runtime::post([block, mapped] { memory::unmap_block(block, mapped); })) return;
  memory::unmap_block(block, mapped);
}

}  // namespace orvane
