// What a reader learns from a file's header, and the small value types it uses.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "color/color_manager.h"

namespace zembo {

// A shared dynamic array: copying shares the elements (a write through one
// copy is seen by the other); SetLength gives this copy elements of its own.
template <typename T>
class TDynamicArray {
 public:
  size_t Length() const { return items_ ? items_->size() : 0; }
  bool Empty() const { return Length() == 0; }
  void SetLength(size_t length) {
    auto next = items_ ? std::make_shared<std::vector<T>>(*items_) : std::make_shared<std::vector<T>>();
    next->resize(length);
    items_ = std::move(next);
  }
  void Clear() { items_.reset(); }
  T& operator[](size_t i) { return (*items_)[i]; }
  const T& operator[](size_t i) const { return (*items_)[i]; }
  T* Data() { return items_ ? items_->data() : nullptr; }
  const T* Data() const { return items_ ? items_->data() : nullptr; }
  bool SharesWith(const TDynamicArray& other) const { return items_ && items_ == other.items_; }

 private:
  std::shared_ptr<std::vector<T>> items_;
};

using TCardinalArray = TDynamicArray<uint32_t>;
using TByteArray = TDynamicArray<uint8_t>;

// A set; the bit of a member is its ordinal.
enum TImageFlag : uint8_t {
  ifTiled = 1,
  ifBigEndian = 2,
  ifMinIsWhite = 4,
  ifBitsReversed = 8,
  ifApplyGamma = 16,
};
using TImageFlags = uint8_t;

enum class TCompressionKind : uint8_t {
  ckUnknown,
  ckNone,
  ckRunLength,
  ckPackBits,
  ckLZW,
  ckCCITTGroup3,
  ckCCITTHuffmanRLE,
  ckCCITTGroup4,
  ckCCITTHuffmanRLEW,
  ckDeflate,
  ckJPEG,
  ckOldJPEG,
  ckThunderScan,
  ckNeXT,
  ckIT8CTPad,
  ckIT8LineWork,
  ckIT8MonoPicture,
  ckIT8BinaryLineArt,
  ckPixarFilm,
  ckPixarLog,
  ckKodakDCS,
  ckJBIG,
  ckPhotoCDHuffman,
  ckZSTD,
  ckLZMA,
};

struct TImageProperties {
  uint32_t FormatVersion = 0;
  TImageFlags Flags = 0;
  uint32_t PixelWidth = 0;
  uint32_t PixelHeight = 0;
  TSampleScheme Scheme = TSampleScheme::ssNone;
  uint8_t SampleBits = 0;
  uint8_t SampleCount = 0;
  uint8_t PixelBits = 0;
  TCompressionKind CompressionKind = TCompressionKind::ckUnknown;
  float GammaValue = 0;
  float DpiX = 0;
  float DpiY = 0;
  bool IsInterlaced = false;
  bool HasAlphaSamples = false;
  uint32_t FirstDirectory = 0;
  uint32_t PlaneLayout = 0;
  uint32_t RowCursor = 0;
  uint32_t TileSizeX = 0;
  uint32_t TileSizeY = 0;
  uint32_t RowBytes = 0;
  TCardinalArray StripRowCounts;
  TByteArray ChromaSubsampling;
  TByteArray JPEGTableBytes;
  uint32_t JPEGColourConversion = 0;
  uint32_t JPEGTableSource = 0;
  uint32_t StripCursor = 0;
  uint32_t StripTotal = 0;
  uint32_t PredictorCode = 0;
  bool IsOverviewFile = false;
  uint8_t RotationCode = 0;
  uint16_t SubImageTotal = 0;
  bool HasLocalPalette = false;
  bool RowsBottomUp = false;
  uint8_t FileChannels = 0;
  uint8_t FilterMethod = 0;
};

}  // namespace zembo
