#include "fuzz_load.h"
#include "pngchunk/png_chunk_graphic.h"

namespace {

// The chunk classes live in the unit's registry; without it every chunk is generic.
const bool registered = [] {
  zembo::RegisterChunkClasses();
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)registered;
  return zembo::fuzz::LoadAndWrite(zembo::TPNGChunkGraphic::Class, data, size);
}
