#ifdef _WIN32

#include "platform/bitmap.h"
#include "platform/win32/gdi_metafile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace zembo {

namespace {

// 96-dpi pixels in hundredths of a millimetre, the unit of metafile sizes.
LONG HiMetric(int32_t pixels) { return static_cast<LONG>((int64_t{pixels} * 2540 + 48) / 96); }

// Writers that leave out the final record leave the header's byte count
// past the data, which GDI refuses. The records that are there are played
// with the end record added and the header's counts made to match.
HENHMETAFILE PlayWithEndRecord(const std::vector<uint8_t>& bytes) {
  constexpr size_t kHeaderBytes = 88, kBytesField = 48, kRecordsField = 52;
  if (bytes.size() < kHeaderBytes || bytes.size() > UINT_MAX - 20) return nullptr;
  std::vector<uint8_t> whole(bytes);
  const uint32_t endRecord[5] = {14 /* EMR_EOF */, 20, 0, 16, 20};
  const auto* end = reinterpret_cast<const uint8_t*>(endRecord);
  whole.insert(whole.end(), end, end + sizeof endRecord);
  const auto total = static_cast<uint32_t>(whole.size());
  uint32_t records = 0;
  std::memcpy(&records, whole.data() + kRecordsField, 4);
  ++records;
  std::memcpy(whole.data() + kBytesField, &total, 4);
  std::memcpy(whole.data() + kRecordsField, &records, 4);
  return ::SetEnhMetaFileBits(total, whole.data());
}

}  // namespace

HENHMETAFILE CreateEnhancedMetafile(const TMetafileData& data) {
  if (data.bytes.empty() || data.bytes.size() > UINT_MAX) return nullptr;
  const UINT size = static_cast<UINT>(data.bytes.size());
  if (data.enhanced) {
    if (HENHMETAFILE played = ::SetEnhMetaFileBits(size, data.bytes.data())) return played;
    return PlayWithEndRecord(data.bytes);
  }
  METAFILEPICT picture{};
  picture.mm = MM_ANISOTROPIC;
  picture.xExt = HiMetric(data.width);
  picture.yExt = HiMetric(data.height);
  // Without a size GDI takes the reference device's.
  const bool sized = data.width > 0 && data.height > 0;
  return ::SetWinMetaFileBits(size, data.bytes.data(), nullptr, sized ? &picture : nullptr);
}

SIZE MetafilePixelSize(const TMetafileData& data, HENHMETAFILE metafile) {
  if (data.width > 0 && data.height > 0) return SIZE{data.width, data.height};
  ENHMETAHEADER header{};
  if (metafile == nullptr || ::GetEnhMetaFileHeader(metafile, sizeof header, &header) == 0) return SIZE{0, 0};
  const LONG width = header.rclBounds.right - header.rclBounds.left + 1;
  const LONG height = header.rclBounds.bottom - header.rclBounds.top + 1;
  if (width <= 0 || height <= 0) return SIZE{0, 0};
  return SIZE{width, height};
}

bool DrawMetafile(const TMetafileData& data, TBitmap& target, const TRect& rect) {
  // Only the part of rect inside the bitmap is drawn; the metafile is still
  // scaled to the whole rect.
  const int32_t left = std::max(rect.Left, 0), top = std::max(rect.Top, 0);
  const int32_t right = std::min(rect.Right, target.Width()), bottom = std::min(rect.Bottom, target.Height());
  if (rect.Width() <= 0 || rect.Height() <= 0 || left >= right || top >= bottom) return true;
  const int32_t width = right - left, height = bottom - top;

  HENHMETAFILE metafile = CreateEnhancedMetafile(data);
  if (metafile == nullptr) return false;
  HDC dc = ::CreateCompatibleDC(nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down, as the bitmap's rows
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  HBITMAP section = dc != nullptr ? ::CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0) : nullptr;
  bool drawn = false;
  if (section != nullptr && bits != nullptr) {
    HGDIOBJ previous = ::SelectObject(dc, section);
    auto* pixels = static_cast<uint8_t*>(bits);
    const size_t stride = size_t{4} * static_cast<size_t>(width);
    // The records draw over what the bitmap holds.
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* out = pixels + stride * static_cast<size_t>(y);
      for (int32_t x = 0; x < width; ++x) {
        const TRGBA c = target.GetPixel(left + x, top + y);
        out[4 * x] = c.b;
        out[4 * x + 1] = c.g;
        out[4 * x + 2] = c.r;
        out[4 * x + 3] = 0;
      }
    }
    const RECT frame{rect.Left - left, rect.Top - top, rect.Right - left, rect.Bottom - top};
    drawn = ::PlayEnhMetaFile(dc, metafile, &frame) != FALSE;
    ::GdiFlush();
    if (drawn) {
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t* in = pixels + stride * static_cast<size_t>(y);
        for (int32_t x = 0; x < width; ++x) {
          TRGBA c = target.GetPixel(left + x, top + y);
          c.b = in[4 * x];
          c.g = in[4 * x + 1];
          c.r = in[4 * x + 2];
          target.SetPixel(left + x, top + y, c);
        }
      }
    }
    ::SelectObject(dc, previous);
  }
  if (section != nullptr) ::DeleteObject(section);
  if (dc != nullptr) ::DeleteDC(dc);
  ::DeleteEnhMetaFile(metafile);
  return drawn;
}

}  // namespace zembo

#endif  // _WIN32
