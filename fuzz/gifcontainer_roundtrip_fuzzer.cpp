// What the GIF container writes, it reads back to the same picture. Odd first
// byte: the rest is a GIF, loaded and written again. Even: the rest describes
// a picture, built in memory and written by the container's writer:
//
//   bytes 1-2  the screen's width and height (1 to 64)
//   byte 3     the colours of the global table (0: none)
//   byte 4     bits 0-1: the frames less one; bits 2-7: the background index
//   per frame  left, top, width, height, flags (bit 0 interlaced, bit 1 a
//              local table, bit 2 a graphic control extension with a
//              transparent index, bits 3-5 its disposal), the colours of
//              the local table, the transparent index
//   then       the colours of the tables and the pixels' indices, taken from
//              the bytes left over and over again
//
// The picture read back must have the same frames, places, indices and
// colours, and the first frame must render to the same bitmap.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gifcontainer/gif_container.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace {

using namespace zembo;

constexpr uint64_t kLargestWritten = uint64_t{1} << 12;
constexpr int kLargestSide = 64;

// Hands out the input's bytes one by one; the part after the fields
// wraps around, so that a short input still fills a picture.
class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint8_t Field() { return at_ < size_ ? data_[at_++] : 0; }
  void EndOfFields() { start_ = at_; }
  uint8_t Next() {
    if (start_ >= size_) return 0;
    const uint8_t b = data_[start_ + cycle_ % (size_ - start_)];
    ++cycle_;
    return b;
  }

 private:
  const uint8_t* data_;
  size_t size_, at_ = 0, start_ = 0, cycle_ = 0;
};

void AddColors(TGIFColorMap& map, int count, Bytes& bytes) {
  for (int i = 0; i < count; ++i) map.Add({bytes.Next(), bytes.Next(), bytes.Next()});
}

// A colour table is written padded with black to a power of two entries.
bool SamePalette(const TPaletteEntries& a, const TPaletteEntries& b) {
  const TPaletteEntries& longer = a.size() > b.size() ? a : b;
  const size_t common = std::min(a.size(), b.size());
  if (!std::equal(a.begin(), a.begin() + static_cast<ptrdiff_t>(common), b.begin())) return false;
  for (size_t i = common; i < longer.size(); ++i)
    if (longer[i].peRed != 0 || longer[i].peGreen != 0 || longer[i].peBlue != 0) return false;
  return true;
}

bool SameRows(const TBitmap& a, const TBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat()) return false;
  if (!SamePalette(a.Palette(), b.Palette())) return false;
  const size_t rowBytes = (size_t(a.Width()) * size_t(a.BitsPerPixel()) + 7) / 8;
  for (int32_t y = 0; y < a.Height(); ++y)
    if (std::memcmp(a.ScanLine(y), b.ScanLine(y), rowBytes) != 0) return false;
  return true;
}

void Check(bool same) {
  if (!same) __builtin_trap();
}

// The frame as written: a frame with its own colours loses its interlace
// flag (its rows go out in order).
bool WrittenInterlaced(const TGIFSubImage& frame) { return frame.Interlaced() && frame.ColorMap.Count() == 0; }

void CheckSamePicture(const TGIFContainer& written, const TGIFContainer& read) {
  Check(read.Width() == written.Width() && read.Height() == written.Height());
  std::vector<const TGIFSubImage*> frames;
  for (const auto& frame : written.Images.Items())
    if (!frame->Empty()) frames.push_back(frame.get());
  std::vector<const TGIFSubImage*> back;
  for (const auto& frame : read.Images.Items())
    if (!frame->Empty()) back.push_back(frame.get());
  Check(frames.size() == back.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    const TGIFSubImage& a = *frames[i];
    const TGIFSubImage& b = *back[i];
    Check(a.Left() == b.Left() && a.Top() == b.Top() && a.Width() == b.Width() && a.Height() == b.Height());
    Check(WrittenInterlaced(a) == b.Interlaced());
    Check(a.Data == b.Data);
    for (uint8_t index : a.Data) Check(a.ActiveColorMap().Color(index) == b.ActiveColorMap().Color(index));
    const bool transparent = a.GraphicControlExtension && a.GraphicControlExtension->Transparent();
    Check(transparent == (b.GraphicControlExtension && b.GraphicControlExtension->Transparent()));
    if (transparent)
      Check(a.GraphicControlExtension->TransparentColorIndex() == b.GraphicControlExtension->TransparentColorIndex());
  }
}

// Writes the picture and reads it back; false when the writer refuses it.
bool RoundTrip(const TGIFContainer& gif, TGIFContainer& back) {
  TMemoryStream out;
  try {
    gif.SaveToStream(out);
  } catch (const Exception&) {
    return false;  // an index beyond its colour table, or no frames
  }
  TMemoryStream in(out.Bytes());
  back.LoadFromStream(in);  // must not fail
  return true;
}

void CheckRenderedAlike(const TGIFContainer& gif, const TGIFContainer& back) {
  std::shared_ptr<const TBitmap> a, b;
  try {
    a = gif.Bitmap();
  } catch (const Exception&) {
    return;
  }
  b = back.Bitmap();  // what rendered before renders again
  Check((a == nullptr) == (b == nullptr));
  if (a) Check(SameRows(*a, *b));
}

void DescribedPicture(const uint8_t* data, size_t size) {
  Bytes bytes(data, size);
  TGIFContainer gif;
  const int screenWidth = bytes.Field() % kLargestSide + 1, screenHeight = bytes.Field() % kLargestSide + 1;
  gif.Header.Descriptor.ScreenWidth = static_cast<uint16_t>(screenWidth);
  gif.Header.Descriptor.ScreenHeight = static_cast<uint16_t>(screenHeight);
  const int globalColors = bytes.Field();
  const uint8_t frameField = bytes.Field();
  const int frameCount = (frameField & 3) + 1;
  gif.Header.Descriptor.BackgroundColorIndex = static_cast<uint8_t>(frameField >> 2);
  struct Fields {
    uint8_t left, top, width, height, flags, localColors, transparentIndex;
  };
  std::vector<Fields> fields(static_cast<size_t>(frameCount));
  for (Fields& f : fields)
    f = {bytes.Field(), bytes.Field(), bytes.Field(), bytes.Field(), bytes.Field(), bytes.Field(), bytes.Field()};
  bytes.EndOfFields();

  AddColors(gif.Header.ColorMap, globalColors, bytes);
  for (const Fields& f : fields) {
    auto frame = std::make_unique<TGIFSubImage>(&gif);
    const int width = f.width % kLargestSide + 1, height = f.height % kLargestSide + 1;
    frame->Descriptor.Left = static_cast<uint16_t>(f.left % screenWidth);
    frame->Descriptor.Top = static_cast<uint16_t>(f.top % screenHeight);
    frame->Descriptor.Width = static_cast<uint16_t>(width);
    frame->Descriptor.Height = static_cast<uint16_t>(height);
    frame->Descriptor.PackedFields = (f.flags & 1) ? 0x40 : 0;
    if (f.flags & 2) AddColors(frame->ColorMap, f.localColors % 256 + 1, bytes);
    if (f.flags & 4) {
      auto control = std::make_unique<TGIFGraphicControlExtension>(frame.get());
      control->Block.PackedFields = static_cast<uint8_t>(1 | ((f.flags >> 3) & 7) << 2);
      control->Block.TransparentColorIndex = f.transparentIndex;
      frame->Transparent = true;
      frame->Extensions.Add(std::move(control));
    }
    const int colors = frame->ActiveColorMap().Count();
    frame->Data.resize(size_t(width) * size_t(height));
    for (uint8_t& index : frame->Data) index = static_cast<uint8_t>(colors > 0 ? bytes.Next() % colors : 0);
    gif.Images.Add(std::move(frame));
  }

  TGIFContainer back;
  if (!RoundTrip(gif, back)) return;
  CheckSamePicture(gif, back);
  CheckRenderedAlike(gif, back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  if ((data[0] & 1) == 0) {
    DescribedPicture(data + 1, size - 1);
    return 0;
  }
  TGIFContainer gif;
  try {
    TMemoryStream stream(data + 1, size - 1);
    gif.LoadFromStream(stream);
  } catch (const Exception&) {
    return 0;
  }
  uint64_t pixels = 0;
  for (const auto& frame : gif.Images.Items()) pixels += frame->Data.size();
  if (pixels > kLargestWritten) return 0;
  TGIFContainer back;
  if (RoundTrip(gif, back)) CheckSamePicture(gif, back);
  return 0;
}
