/*
 * Emulates global memory handles with shared, reference-counted blocks, and lets tests make
 * allocations fail through a hook that is asked before each one.
 */
#include "platform/global_memory.h"

#include <new>

namespace zembo {

namespace {
std::function<bool(size_t)>& FailureHook() {
  static std::function<bool(size_t)> hook;
  return hook;
}
}  // namespace

void SetGlobalAllocFailureHook(std::function<bool(size_t)> hook) { FailureHook() = std::move(hook); }

HGLOBAL GlobalAlloc(uint32_t flags, size_t size) {
  // A hook answering true for this size gives an empty handle, just as a failed allocation below
  // does.
  if (FailureHook() && FailureHook()(size)) return nullptr;
  try {
    auto block = std::make_shared<TGlobalBlock>();
    block->flags = flags;
    block->bytes.assign(size, 0);  // zeroed whether or not GMEM_ZEROINIT was asked
    return block;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

uint8_t* GlobalLock(const HGLOBAL& block) {
  if (!block) return nullptr;
  ++block->lockCount;
  return block->bytes.data();
}

bool GlobalUnlock(const HGLOBAL& block) {
  if (!block || block->lockCount == 0) return false;
  // True while locks remain after this one; an empty handle or an unlocked block answers false.
  return --block->lockCount > 0;
}

size_t GlobalSize(const HGLOBAL& block) { return block ? block->bytes.size() : 0; }

void GlobalFree(HGLOBAL& block) { block.reset(); }

}  // namespace zembo
