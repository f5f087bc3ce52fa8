// Which vector instructions the row converters use. The converters pick the
// widest path the processor has; a cap lets tests and benchmarks run the
// narrower paths too, which a modern processor would otherwise never take.
#pragma once

#include <cstdint>

namespace zembo {

// Ordered from narrowest to widest: a cap allows every path up to it.
enum class TInstructionSet : uint8_t {
  isPortable,  // plain C++ (the compiler may still vectorise it)
  isSSSE3,     // 16-byte shuffles
  isAVX2,      // 32-byte shuffles
};

// The widest set this processor runs.
TInstructionSet SupportedInstructionSet();

// The widest set the converters use now: the cap, or what the processor
// has if that is less. Without a cap, SupportedInstructionSet().
TInstructionSet ActiveInstructionSet();

// Caps the converters at `limit` for the whole process and answers the
// previous cap. A cap above what the processor has is the same as no cap.
// Meant for tests and benchmarks: set it while no row is being converted.
TInstructionSet LimitInstructionSet(TInstructionSet limit);

// A short name for messages and test names: "portable", "SSSE3", "AVX2".
const char* InstructionSetName(TInstructionSet set);

}  // namespace zembo
