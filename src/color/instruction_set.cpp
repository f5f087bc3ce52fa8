#include "color/instruction_set.h"

#include <algorithm>
#include <atomic>

namespace zembo {

namespace {

TInstructionSet DetectInstructionSet() {
#if defined(__x86_64__) || defined(__i386__)
  // May run before the run-time library's own start-up has looked at the processor.
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return TInstructionSet::isAVX2;
  if (__builtin_cpu_supports("ssse3")) return TInstructionSet::isSSSE3;
#endif
  return TInstructionSet::isPortable;
}

// Holds the cap; starts at the widest set so that an uncapped process
// needs no set-up. Read once per row, so relaxed order is enough.
std::atomic<TInstructionSet> gLimit{TInstructionSet::isAVX2};

}  // namespace

TInstructionSet SupportedInstructionSet() {
  static const TInstructionSet supported = DetectInstructionSet();
  return supported;
}

TInstructionSet ActiveInstructionSet() {
  return std::min(gLimit.load(std::memory_order_relaxed), SupportedInstructionSet());
}

TInstructionSet LimitInstructionSet(TInstructionSet limit) {
  return gLimit.exchange(limit, std::memory_order_relaxed);
}

const char* InstructionSetName(TInstructionSet set) {
  switch (set) {
    case TInstructionSet::isPortable:
      return "portable";
    case TInstructionSet::isSSSE3:
      return "SSSE3";
    case TInstructionSet::isAVX2:
      return "AVX2";
  }
  return "unknown";
}

}  // namespace zembo
