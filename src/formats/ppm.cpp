#include "formats/ppm.h"

#include <algorithm>
#include <string>
#include <vector>

#include "color/color_manager.h"
#include "platform/exceptions.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr const char* kFormatNames = "PBM, PGM or PPM";
// Header numbers beyond this cannot describe a picture we would accept.
constexpr uint32_t kLargestNumber = 1u << 30;

bool IsDigit(int c) { return c >= '0' && c <= '9'; }

void SkipLine(TByteSource& source) {
  for (;;) {
    const uint8_t c = source.ReadByte();
    if (c == '\n') return;
    if (c == '\r') {
      if (source.PeekByte() == '\n') source.ReadByte();
      return;
    }
  }
}

// The next decimal number: separators (any non-digit) and comments ("#" to
// the end of the line) before it are skipped; the character after it is
// consumed, and a comment starting there too, so it cannot swallow the next
// number. Numbers carry no sign: a "+" or "-" before one would otherwise be
// skipped as a separator and a negative number read as a positive one.
uint32_t ReadNumber(TByteSource& source) {
  uint8_t c = source.ReadByte();
  while (!IsDigit(c)) {
    if (c == '+' || c == '-') RaiseInvalidImage(kFormatNames);
    if (c == '#') SkipLine(source);
    c = source.ReadByte();
  }
  uint32_t value = 0;
  while (IsDigit(c)) {
    // Checked before the next digit is taken on, so the value cannot wrap.
    if (value > (kLargestNumber - (c - '0')) / 10) RaiseInvalidImage(kFormatNames);
    value = value * 10 + (c - '0');
    // The end of the file ends the last number too (writers need not add a line end).
    if (source.AtEnd()) return value;
    c = source.ReadByte();
  }
  if (c == '#') SkipLine(source);
  return value;
}

// The magic, then width, height and (but for bitmaps) the maximum, read
// across any white space and comments: on the magic's line or on lines of
// their own. A magic digit outside 1 to 6 ends the header: no image.
TPPMGraphic::Header ReadHeader(TByteSource& source) {
  TPPMGraphic::Header header;
  if (source.ReadByte() != 'P') RaiseInvalidImage(kFormatNames);
  const uint8_t digit = source.ReadByte();
  if (!IsDigit(digit))
    throw EConvertError(FormatText("'%s' is not a valid integer value", {std::string(1, char(digit))}));
  header.magic = digit - '0';
  if (header.magic < 1 || header.magic > 6) return header;
  header.width = ReadNumber(source);
  header.height = ReadNumber(source);
  if (header.magic != 1 && header.magic != 4) {
    header.maxValue = ReadNumber(source);
    if (header.maxValue == 0 || header.maxValue > 65535) RaiseInvalidImage(kFormatNames);
  }
  return header;
}

// The next pixel of a plain bitmap: a "0" or "1" character. Anything else
// separates pixels; "#" starts a comment.
bool ReadPlainBit(TByteSource& source) {
  for (;;) {
    const uint8_t c = source.ReadByte();
    if (c == '0' || c == '1') return c == '1';
    if (c == '#') SkipLine(source);
  }
}

// Sample value -> 0..255, for every value up to the maximum (larger values
// count as the maximum).
std::vector<uint8_t> ScaleTable(uint32_t maxValue) {
  std::vector<uint8_t> table(size_t{maxValue} + 1);
  for (uint32_t v = 0; v <= maxValue; ++v)
    table[v] = static_cast<uint8_t>((uint64_t{v} * 255 + maxValue / 2) / maxValue);
  return table;
}

}  // namespace

const GraphicClass TPPMGraphic::Class = ReaderClass<TPPMGraphic>();

bool TPPMGraphic::RecognizesStream(TStream& stream) {
  uint8_t magic[10];  // more than ten bytes must remain
  if (!PeekHeader(stream, magic, sizeof magic)) return false;
  return magic[0] == 'P' && magic[1] >= '1' && magic[1] <= '6';
}

bool TPPMGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  TImageProperties& p = Properties();
  p.CompressionKind = TCompressionKind::ckNone;
  TByteSource source(stream, std::string(ShortName()));
  header_ = ReadHeader(source);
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

void TPPMGraphic::PrepareImage(TImageLoad& load) {
  const Header header = ReadHeader(load.source);
  header_ = header;
  if (header.magic < 1 || header.magic > 6) {
    load.width = load.height = 0;  // no image, no error
    return;
  }
  TColorManager& colors = ColorManager();
  switch (header.magic) {
    case 1:
    case 4:
      SetPixelFormat(TPixelFormat::pf1bit);
      colors.SetTargetSamples(1);
      colors.SetTargetBits(1);
      SetPalette(colors.BuildGreyPalette(true));  // a set bit is black
      break;
    case 2:
    case 5:
      SetPixelFormat(TPixelFormat::pf8bit);
      colors.SetTargetSamples(1);
      colors.SetTargetBits(8);
      SetPalette(colors.BuildGreyPalette(false));
      break;
    default:
      SetPixelFormat(TPixelFormat::pf24bit);
      break;
  }
  // Raw rows need their bytes, plain samples at least a character each (and
  // a separator between numbers).
  const uint64_t pixels = uint64_t{header.width} * header.height;
  const uint64_t sampleBytes = header.maxValue > 255 ? 2 : 1;
  switch (header.magic) {
    case 1: load.leastDataBytes = pixels; break;
    case 2: load.leastDataBytes = 2 * pixels - 1; break;
    case 3: load.leastDataBytes = 6 * pixels - 1; break;
    case 4: load.leastDataBytes = uint64_t{(header.width + 7) / 8} * header.height; break;
    case 5: load.leastDataBytes = pixels * sampleBytes; break;
    case 6: load.leastDataBytes = 3 * pixels * sampleBytes; break;
  }
  // Every row is written whole but for plain bitmaps, whose pixels are set bit by bit.
  load.zeroed = header.magic == 1;
}

void TPPMGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const Header& header = header_;
  const size_t width = header.width;
  const bool wide = header.maxValue > 255;
  const bool identity = header.maxValue == 255;
  const std::vector<uint8_t> scale = ScaleTable(header.maxValue);
  std::vector<uint8_t> wideRow(wide ? width * 3 * 2 : 0);

  auto readPlainSample = [&]() -> uint8_t { return scale[std::min(ReadNumber(source), header.maxValue)]; };
  // Raw samples of the given count into 8-bit samples, two bytes each (most
  // significant first) when the maximum needs them.
  auto readRawSamples = [&](uint8_t* target, size_t count) {
    if (!wide) {
      source.Read(target, count);
      if (!identity)
        for (size_t i = 0; i < count; ++i) target[i] = scale[std::min<uint32_t>(target[i], header.maxValue)];
      return;
    }
    source.Read(wideRow.data(), 2 * count);
    for (size_t i = 0; i < count; ++i) {
      const uint32_t v = (uint32_t{wideRow[2 * i]} << 8) | wideRow[2 * i + 1];
      target[i] = scale[std::min(v, header.maxValue)];
    }
  };

  // Raw grey rows stored as they are, without padding, lie back to back in
  // the bitmap: one read takes the whole picture. (Colour rows are swapped
  // row by row while they are in the cache.)
  if (header.magic == 5 && identity && RowStride() == width) {
    source.Read(ScanLine(0), width * header.height);
    for (uint32_t y = 0; y < header.height; ++y) RowProgress(y, header.height);
    return;
  }

  for (uint32_t y = 0; y < header.height; ++y) {
    uint8_t* row = ScanLine(static_cast<int32_t>(y));
    switch (header.magic) {
      case 1:
        for (size_t x = 0; x < width; ++x)
          if (ReadPlainBit(source)) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        break;
      case 2:
        for (size_t x = 0; x < width; ++x) row[x] = readPlainSample();
        break;
      case 3:
        for (size_t x = 0; x < width; ++x) {
          row[3 * x + 2] = readPlainSample();
          row[3 * x + 1] = readPlainSample();
          row[3 * x] = readPlainSample();
        }
        break;
      case 4:
        source.Read(row, (width + 7) / 8);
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
