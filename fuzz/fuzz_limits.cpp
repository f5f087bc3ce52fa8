// Every harness runs with small reader limits: a few megapixels and tens of
// megabytes, so that one input costs milliseconds and the fuzzer explores
// instead of filling huge pictures.
#include "platform/limits.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zembo::TReaderLimits limits;
  limits.maxPixels = uint64_t{4} << 20;
  limits.maxWorkingBytes = uint64_t{64} << 20;
  limits.maxChunkBytes = uint64_t{16} << 20;
  zembo::SetReaderLimits(limits);
  return 0;
}
