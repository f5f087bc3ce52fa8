/*
 * Where the system offers MADV_HUGEPAGE, advises it to back blocks of at least 4 MiB with huge
 * pages; elsewhere it does nothing.
 */
#include "platform/large_pages.h"

#if !defined(_WIN32)
#include <sys/mman.h>
#endif

namespace zembo {

void AskForLargePages([[maybe_unused]] uint8_t* data, [[maybe_unused]] size_t size) {
#if defined(MADV_HUGEPAGE)
  constexpr size_t kLargePage = size_t{2} << 20;
  constexpr uintptr_t kPageMask = 4095;
  if (size < 2 * kLargePage) return;
  // madvise needs a page-aligned start.
  const uintptr_t start = (reinterpret_cast<uintptr_t>(data) + kPageMask) & ~kPageMask;
  ::madvise(reinterpret_cast<void*>(start), size - (start - reinterpret_cast<uintptr_t>(data)), MADV_HUGEPAGE);
#endif
}

}  // namespace zembo
