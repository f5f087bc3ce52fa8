#include "platform/vector_registers.h"

namespace zembo {

void ClearUpperVectorHalves() {
#if defined(__x86_64__) || defined(__i386__)
  // VZEROUPPER leaves the low 128 bits of every register as they are, so
  // SSE values survive it; the processor must have AVX to know it.
  static const bool haveAvx = __builtin_cpu_supports("avx");
  if (haveAvx) __asm__ volatile("vzeroupper" ::: "memory");
#endif
}

}  // namespace zembo
