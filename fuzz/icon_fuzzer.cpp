#include "fuzz_load.h"
#include "platform/icon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zembo::fuzz::LoadAndWrite(zembo::TIcon::Class, data, size);
}
