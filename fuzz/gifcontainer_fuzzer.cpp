// The GIF container's reader on arbitrary bytes; what loads is rendered plain
// and dithered and written again.
#include <cstddef>
#include <cstdint>

#include "gifcontainer/gif_container.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace {

// Rendering and writing large pictures teaches the harness nothing a small
// one does not.
constexpr uint64_t kLargestRendered = uint64_t{1} << 12;

bool Small(const zembo::TGIFContainer& gif) {
  uint64_t pixels = uint64_t(gif.Width()) * uint64_t(gif.Height());
  for (const auto& frame : gif.Images.Items()) pixels += frame->Data.size();
  return pixels <= kLargestRendered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zembo;
  TGIFContainer gif;
  try {
    TMemoryStream stream(data, size);
    gif.LoadFromStream(stream);
  } catch (const Exception&) {
    // The frames read before the error stay: render and write those too.
  }
  if (gif.Empty() || !Small(gif)) return 0;
  try {
    gif.Bitmap();
  } catch (const Exception&) {
  }
  try {
    TGIFContainer dithered;
    dithered.Assign(gif);
    dithered.DrawOptions = goDither;
    dithered.Bitmap();
    for (const auto& frame : dithered.Images.Items()) frame->Bitmap();
  } catch (const Exception&) {
  }
  try {
    TMemoryStream out;
    gif.SaveToStream(out);
  } catch (const Exception&) {
  }
  return 0;
}
