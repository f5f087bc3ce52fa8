/*
 * Hands each fuzzing input, unchanged, to LoadAndWrite with the metafile class.
 */
#include "fuzz_load.h"
#include "platform/metafile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zembo::fuzz::LoadAndWrite(zembo::TMetafile::Class, data, size);
}
