#include <cstdlib>
#include <cstring>

#include "formats/targa.h"
#include "fuzz_load.h"

namespace {

using namespace zembo;

bool SameRows(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  const size_t rowBytes = (size_t(a.Width()) * size_t(a.BitsPerPixel()) + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) return false;
  return true;
}

}  // namespace

// Loads the bytes; what loaded goes through the clipboard's writers and is
// written as a Targa file, which must load back to the same pixels.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TTargaGraphic graphic;
  try {
    TMemoryStream stream(data, size);
    graphic.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  if (graphic.Empty() || int64_t{graphic.Width()} * graphic.Height() > fuzz::kLargestWritten) return 0;
  EncodePNG(graphic);
  EncodeBMP(graphic);
  TMemoryStream written;
  graphic.SaveToStream(written);
  written.SetPosition(0);
  TTargaGraphic reloaded;
  reloaded.LoadFromStream(written);
  if (!SameRows(graphic, reloaded) || graphic.HasAlpha() != reloaded.HasAlpha()) std::abort();
  return 0;
}
