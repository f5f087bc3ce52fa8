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

// The address sanitizer holds freed memory back (256 MiB by default) to catch
// later uses of it; with every input allocating its picture afresh, each run
// then touches new pages, and the kernel's page faults cost more than the
// reader. A quarter of that still holds back the frees of hundreds of runs.
// ASAN_OPTIONS given to a run overrides it.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=64"; }
