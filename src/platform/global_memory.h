// Movable global memory blocks, as handed to the clipboard. A block keeps the
// flags it was allocated with and counts its locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace zembo {

constexpr uint32_t GMEM_MOVEABLE = 0x0002;
constexpr uint32_t GMEM_ZEROINIT = 0x0040;
constexpr uint32_t GMEM_DDESHARE = 0x2000;

struct TGlobalBlock {
  uint32_t flags = 0;
  int lockCount = 0;
  std::vector<uint8_t> bytes;
};

// Shared ownership stands for "the handle now belongs to the clipboard":
// whoever holds the last reference releases the block.
using HGLOBAL = std::shared_ptr<TGlobalBlock>;

// Answers an empty handle when the memory cannot be had.
HGLOBAL GlobalAlloc(uint32_t flags, size_t size);
uint8_t* GlobalLock(const HGLOBAL& block);
bool GlobalUnlock(const HGLOBAL& block);
size_t GlobalSize(const HGLOBAL& block);
// Drops this reference; the block itself goes when nobody else holds it.
void GlobalFree(HGLOBAL& block);

// Tests make allocations fail: the hook answers true for a size that must fail.
void SetGlobalAllocFailureHook(std::function<bool(size_t)> hook);

}  // namespace zembo
