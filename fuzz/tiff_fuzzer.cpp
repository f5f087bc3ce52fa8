/*
 * Hands each input to LoadAndWrite with the TIFF graphic class, under libFuzzer's plain byte
 * mutations.
 */
#include "formats/tiff.h"
#include "fuzz_load.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zembo::fuzz::LoadAndWrite(zembo::TTIFFGraphic::Class, data, size);
}
