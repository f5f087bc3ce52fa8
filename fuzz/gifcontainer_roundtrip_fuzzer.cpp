// What the GIF container writes, it reads back to the same indices. Odd first
// byte: the rest is a GIF, loaded and written again; even: the rest describes
// one frame (width, height, bits per pixel, flags, then its indices).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "gifcontainer/gif_container.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace {

using namespace zembo;

constexpr uint64_t kLargestWritten = uint64_t{1} << 16;

std::vector<std::vector<uint8_t>> FramesWithPixels(const TGIFContainer& gif) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& frame : gif.Images.Items())
    if (!frame->Empty()) frames.push_back(frame->Data);
  return frames;
}

void CheckRoundTrip(const TGIFContainer& gif) {
  TMemoryStream out;
  try {
    gif.SaveToStream(out);
  } catch (const Exception&) {
    return;  // an index beyond its colour table, or no frames
  }
  TGIFContainer back;
  TMemoryStream in(out.Bytes());
  back.LoadFromStream(in);  // must not fail
  if (FramesWithPixels(back) != FramesWithPixels(gif)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    TGIFContainer gif;
    try {
      TMemoryStream stream(data + 1, size - 1);
      gif.LoadFromStream(stream);
    } catch (const Exception&) {
      return 0;
    }
    uint64_t pixels = 0;
    for (const auto& frame : gif.Images.Items()) pixels += frame->Data.size();
    if (pixels <= kLargestWritten) CheckRoundTrip(gif);
    return 0;
  }
  if (size < 5) return 0;
  const int width = data[1] + 1, height = data[2] + 1;
  const int bits = data[3] % 8 + 1;
  const bool interlaced = data[4] & 1, local = data[4] & 2;
  TGIFContainer gif;
  gif.Header.Descriptor.ScreenWidth = static_cast<uint16_t>(width);
  gif.Header.Descriptor.ScreenHeight = static_cast<uint16_t>(height);
  auto frame = std::make_unique<TGIFSubImage>(&gif);
  TGIFColorMap& map = local ? static_cast<TGIFColorMap&>(frame->ColorMap) : gif.Header.ColorMap;
  for (int i = 0; i < (1 << bits); ++i) map.Add({static_cast<uint8_t>(i), 0, 0});
  frame->Descriptor.Width = static_cast<uint16_t>(width);
  frame->Descriptor.Height = static_cast<uint16_t>(height);
  frame->Descriptor.PackedFields = interlaced ? 0x40 : 0;
  frame->Data.resize(size_t(width) * size_t(height));
  for (size_t i = 0; i < frame->Data.size(); ++i)
    frame->Data[i] = size > 5 ? static_cast<uint8_t>(data[5 + i % (size - 5)] % (1 << bits)) : 0;
  gif.Images.Add(std::move(frame));
  CheckRoundTrip(gif);
  return 0;
}
