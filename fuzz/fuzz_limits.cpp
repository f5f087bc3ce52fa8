// Every harness runs with small reader limits, so that one input costs well
// under a millisecond and the fuzzer explores instead of filling pictures.
// An input is at most a few kilobytes: a picture it describes honestly is
// small, and a larger one reaches the same code as a small one does.
#include "platform/limits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zembo::TReaderLimits limits;
  limits.maxPixels = uint64_t{1} << 14;
  limits.maxWorkingBytes = uint64_t{4} << 20;
  limits.maxChunkBytes = uint64_t{1} << 20;
  zembo::SetReaderLimits(limits);
  return 0;
}
