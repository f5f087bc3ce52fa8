/*
 * Hands each fuzzing input, unchanged, to LoadAndWrite with the JPEG image class.
 */
#include "fuzz_load.h"
#include "platform/jpeg_image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return zembo::fuzz::LoadAndWrite(zembo::TJPEGImage::Class, data, size);
}
