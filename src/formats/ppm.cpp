#include "formats/ppm.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "color/color_manager.h"
#include "graphic/graphic_strings.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kShortName = "PPM";
constexpr const char* kFormatNames = "PBM, PGM or PPM";
constexpr int32_t kBufferSize = 4096;
// Header numbers beyond this cannot describe a picture we would accept.
constexpr uint32_t kLargestNumber = 1u << 30;

[[noreturn]] void InvalidFormat() { RaiseFormatErrorFmt(strings::kInvalidImage, {kFormatNames}); }
[[noreturn]] void DataEndsEarly() { RaiseFormatErrorFmt(strings::kStreamReadError, {kShortName}); }

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Sample value → 0..255, for every value up to the maximum (larger values
// count as the maximum).
std::vector<uint8_t> ScaleTable(uint32_t maxValue) {
  std::vector<uint8_t> table(size_t{maxValue} + 1);
  for (uint32_t v = 0; v <= maxValue; ++v)
    table[v] = static_cast<uint8_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
  return table;
}

}  // namespace

const GraphicClass TPPMGraphic::Class{"TPPMGraphic", &TRasterGraphic::Class,
                                      [] { return std::unique_ptr<TGraphic>(new TPPMGraphic); },
                                      &TPPMGraphic::RecognizesStream};

bool TPPMGraphic::RecognizesStream(TStream& stream) {
  int64_t start = stream.Position();
  if (stream.Size() - start < 11) return false;
  uint8_t magic[2] = {};
  bool recognized = stream.Read(magic, 2) == 2 && magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
  stream.SetPosition(start);
  return recognized;
}

// --- buffered reading ----------------------------------------------------------

uint8_t TPPMGraphic::NextByte() {
  if (readIndex_ >= validCount_) {
    if (currentStream_->Position() >= currentStream_->Size()) DataEndsEarly();
    validCount_ = static_cast<int32_t>(currentStream_->Read(buffer_.data(), kBufferSize));
    readIndex_ = 0;
    if (validCount_ <= 0) DataEndsEarly();
  }
  return buffer_[static_cast<size_t>(readIndex_++)];
}

uint8_t TPPMGraphic::PeekNextByte() const {
  return readIndex_ < validCount_ ? buffer_[static_cast<size_t>(readIndex_)] : 0;
}

void TPPMGraphic::ReadBytes(uint8_t* target, size_t count) {
  while (count > 0) {
    if (readIndex_ >= validCount_) {
      // Large blocks bypass the buffer once it is used up.
      if (count >= static_cast<size_t>(kBufferSize)) {
        if (currentStream_->Read(target, static_cast<int64_t>(count)) != static_cast<int64_t>(count))
          DataEndsEarly();
        return;
      }
      *target++ = NextByte();
      --count;
      continue;
    }
    size_t n = std::min(count, static_cast<size_t>(validCount_ - readIndex_));
    std::memcpy(target, buffer_.data() + readIndex_, n);
    readIndex_ += static_cast<int32_t>(n);
    target += n;
    count -= n;
  }
}

void TPPMGraphic::SkipLine() {
  for (;;) {
    uint8_t c = NextByte();
    if (c == '\n') return;
    if (c == '\r') {
      if (PeekNextByte() == '\n') NextByte();
      return;
    }
  }
}

uint32_t TPPMGraphic::ReadHeaderNumber() {
  uint8_t c = NextByte();
  while (!IsDigit(c)) {
    if (c == '#') SkipLine();
    c = NextByte();
  }
  uint32_t value = 0;
  while (IsDigit(c)) {
    value = value * 10 + (c - '0');
    if (value > kLargestNumber) InvalidFormat();
    // The end of the file ends the last number too (writers need not add a line end).
    if (AtEnd()) return value;
    c = NextByte();
  }
  // A comment may follow a number directly: it must not swallow the next one.
  if (c == '#') SkipLine();
  return value;
}

uint8_t TPPMGraphic::ReadPlainSample() {
  uint32_t value = ReadHeaderNumber();
  return value >= header_.maxValue ? 255 : static_cast<uint8_t>((uint64_t{value} * 255 + header_.maxValue / 2) / header_.maxValue);
}

bool TPPMGraphic::ReadPlainBit() {
  for (;;) {
    uint8_t c = NextByte();
    if (c == '0' || c == '1') return c == '1';
    if (c == '#') {
      SkipLine();
    } else if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '\v' && c != '\f') {
      InvalidFormat();
    }
  }
}

bool TPPMGraphic::AtEnd() {
  return readIndex_ >= validCount_ && currentStream_->Position() >= currentStream_->Size();
}

uint64_t TPPMGraphic::BytesLeft() {
  int64_t rest = currentStream_->Size() - currentStream_->Position();
  return static_cast<uint64_t>(std::max<int64_t>(0, rest)) +
         static_cast<uint64_t>(std::max(0, validCount_ - readIndex_));
}

// --- header ----------------------------------------------------------------------

void TPPMGraphic::ReadHeader(Header& header) {
  header = Header{};
  readIndex_ = kBufferSize;
  validCount_ = 0;
  if (NextByte() != 'P') InvalidFormat();
  uint8_t digit = NextByte();
  if (!IsDigit(digit))
    throw EConvertError(FormatText("'%s' is not a valid integer value", {std::string(1, char(digit))}));
  header.magic = digit - '0';
  if (header.magic < 1 || header.magic > 6) return;
  // Width, height and (but for bitmaps) the maximum, read across any white
  // space and comments: on the magic's line or on lines of their own.
  header.width = ReadHeaderNumber();
  header.height = ReadHeaderNumber();
  if (header.magic != 1 && header.magic != 4) {
    header.maxValue = ReadHeaderNumber();
    if (header.maxValue == 0 || header.maxValue > 65535) InvalidFormat();
  }
}

bool TPPMGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  currentStream_ = &stream;
  TImageProperties& p = Properties();
  p.CompressionKind = TCompressionKind::ckNone;
  ReadHeader(header_);
  p.PixelWidth = header_.width;
  p.PixelHeight = header_.height;
  switch (header_.magic) {
    case 1:
    case 4:
      p.SampleCount = 1, p.SampleBits = 1, p.Scheme = TSampleScheme::ssPalette, p.PixelBits = 1;
      break;
    case 2:
    case 5:
      p.SampleCount = 1, p.SampleBits = 8, p.Scheme = TSampleScheme::ssPalette, p.PixelBits = 8;
      break;
    case 3:
    case 6:
      p.SampleCount = 3, p.SampleBits = 8, p.Scheme = TSampleScheme::ssRGB, p.PixelBits = 24;
      break;
    default:
      break;
  }
  return true;
}

// --- pixels ----------------------------------------------------------------------

void TPPMGraphic::LoadFromStream(TStream& stream) {
  ReleaseImage();
  basePosition_ = static_cast<uint32_t>(stream.Position());
  currentStream_ = &stream;
  if (!ParseImageProperties(stream, 0)) InvalidFormat();
  const Header header = header_;
  if (header.magic < 1 || header.magic > 6) return;  // no image, no error
  CheckImageSize(header.width, header.height, FormatText(strings::kInvalidImage, {kFormatNames}));

  // Refuse before allocating what the data cannot fill: raw rows need their
  // bytes, plain samples at least a character each (and a separator between numbers).
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t sampleBytes = header.maxValue > 255 ? 2 : 1;
  uint64_t needed = 0;
  switch (header.magic) {
    case 1: needed = pixels; break;
    case 2: needed = 2 * pixels - 1; break;
    case 3: needed = 6 * pixels - 1; break;
    case 4: needed = uint64_t{(header.width + 7) / 8} * header.height; break;
    case 5: needed = pixels * sampleBytes; break;
    case 6: needed = 3 * pixels * sampleBytes; break;
  }
  if (needed > BytesLeft()) DataEndsEarly();

  SetProgressRect({0, 0, static_cast<int32_t>(header.width), 1});
  StartProgress(strings::kTransfering);
  const bool bitmapFile = header.magic == 1 || header.magic == 4;
  const bool greyFile = header.magic == 2 || header.magic == 5;
  TColorManager& colors = ColorManager();
  if (bitmapFile) {
    SetPixelFormat(TPixelFormat::pf1bit);
    colors.SetTargetSamples(1);
    colors.SetTargetBits(1);
    SetPalette(colors.BuildGreyPalette(true));  // a set bit is black
  } else if (greyFile) {
    SetPixelFormat(TPixelFormat::pf8bit);
    colors.SetTargetSamples(1);
    colors.SetTargetBits(8);
    SetPalette(colors.BuildGreyPalette(false));
  } else {
    SetPixelFormat(TPixelFormat::pf24bit);
  }
  // Raw 8-bit rows without padding fill every byte of the bitmap, so its
  // memory need not be zeroed first.
  const size_t channels = header.magic == 6 ? 3 : 1;
  const bool rowsFillBitmap = (header.magic == 5 || header.magic == 6) && header.maxValue <= 255 &&
                              (size_t{header.width} * channels) % 4 == 0;
  if (rowsFillBitmap) {
    SetSizeForOverwrite(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height));
  } else {
    SetSize(static_cast<int32_t>(header.width), static_cast<int32_t>(header.height));
  }
  try {
    DecodeRows(header);
  } catch (...) {
    ReleaseImage();  // a failed load leaves no half picture behind
    throw;
  }
  EndProgress();
}

void TPPMGraphic::DecodeRows(const Header& header) {
  const size_t width = header.width;
  const bool wide = header.maxValue > 255;
  const std::vector<uint8_t> scale = ScaleTable(header.maxValue);
  const bool identity = header.maxValue == 255;
  std::vector<uint8_t> wideRow(wide ? width * 3 * 2 : 0);

  // Raw samples of the given count into 8-bit samples, two bytes each (most
  // significant first) when the maximum needs them.
  auto readRawSamples = [&](uint8_t* target, size_t count) {
    if (!wide) {
      ReadBytes(target, count);
      if (!identity)
        for (size_t i = 0; i < count; ++i) target[i] = scale[std::min<uint32_t>(target[i], header.maxValue)];
      return;
    }
    ReadBytes(wideRow.data(), 2 * count);
    for (size_t i = 0; i < count; ++i) {
      uint32_t v = (uint32_t{wideRow[2 * i]} << 8) | wideRow[2 * i + 1];
      target[i] = scale[std::min(v, header.maxValue)];
    }
  };

  // Raw grey rows stored as they are, without padding, lie back to back in
  // the bitmap: one read takes the whole picture. (Colour rows are swapped
  // row by row while they are in the cache.)
  if (header.magic == 5 && !wide && identity && RowStride() == width) {
    ReadBytes(ScanLine(0), width * header.height);
    for (uint32_t y = 0; y < header.height; ++y) RowProgress(y, header.height);
    return;
  }

  for (uint32_t y = 0; y < header.height; ++y) {
    uint8_t* row = ScanLine(static_cast<int32_t>(y));
    switch (header.magic) {
      case 1:
        for (size_t x = 0; x < width; ++x)
          if (ReadPlainBit()) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case 2:
        for (size_t x = 0; x < width; ++x) row[x] = ReadPlainSample();
        break;
      case 3:
        for (size_t x = 0; x < width; ++x) {
          row[3 * x + 2] = ReadPlainSample();
          row[3 * x + 1] = ReadPlainSample();
          row[3 * x] = ReadPlainSample();
        }
        break;
      case 4:
        ReadBytes(row, (width + 7) / 8);
        break;
      case 5:
        readRawSamples(row, width);
        break;
      case 6:
        readRawSamples(row, 3 * width);
        for (size_t x = 0; x < width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
        break;
    }
    RowProgress(y, header.height);
  }
}

}  // namespace zembo
