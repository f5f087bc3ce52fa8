/*
 * Reads a Photo-CD pack into a 24-bit bitmap. RecognizesStream and ParseImageProperties look for
 * the pack marks in the first three sectors and take the rotation and the reported size from them.
 * PrepareImage reads the stored luminance and half-size chroma planes into planes_ and doubles the
 * chroma. DecodeImage converts each row from Photo YCC to BGR, turning it for rotation codes 1 and
 * 3, and then frees planes_. PrepareImage must run before DecodeImage, because the stored sizes
 * and the planes pass between them through the members.
 */
#include "formats/photocd.h"

#include <cstring>
#include <vector>

#include "color/color_manager.h"
#include "graphic/graphic_strings.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kSector = 2048;
// Three sectors, 6144 bytes, hold both marks and the rotation byte.
constexpr size_t kHeaderSize = 3 * kSector;
// Index 5 is the largest resolution: 192 << 5 by 128 << 5, which is 6144 x 4096.
constexpr uint32_t kLargestIndex = 5;
// Where the image read starts, in sectors from the base position.
constexpr uint64_t kBaseImageSector = 96;
// Sector 5 starts at byte 10240 from the base position.
constexpr uint64_t kOverviewImageSector = 5;
// Offset 3586, which lies in the second sector; only its low two bits are used.
constexpr size_t kRotationOffset = 0xE02;

bool IsOverview(const uint8_t* header) { return std::memcmp(header, "PCD_OPA", 7) == 0; }
bool IsImagePack(const uint8_t* header) { return std::memcmp(header + kSector, "PCD", 3) == 0; }

}  // namespace

const GraphicClass TPCDGraphic::Class = ReaderClass<TPCDGraphic>();

bool TPCDGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kHeaderSize];
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  return IsOverview(header) || IsImagePack(header);
}

bool TPCDGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  planes_.reset();
  // An index above 5 is clamped to 5; for example, 7 describes 6144 x 4096.
  uint32_t index = std::min(imageIndex, kLargestIndex);
  uint8_t header[kHeaderSize];
  stream.ReadBuffer(header, kHeaderSize);
  TImageProperties& p = Properties();
  p.IsOverviewFile = IsOverview(header);
  if (!p.IsOverviewFile && !IsImagePack(header)) return false;
  p.RotationCode = header[kRotationOffset] & 3;
  if (p.IsOverviewFile) index = 0;
  p.PixelWidth = 192u << index;
  p.PixelHeight = 128u << index;
  // Codes 1 and 3 are quarter turns, so index 3 (1536 x 1024) is reported as 1024 x 1536.
  if (p.RotationCode == 1 || p.RotationCode == 3) std::swap(p.PixelWidth, p.PixelHeight);
  p.Scheme = TSampleScheme::ssPhotoYCC;
  p.SampleBits = 8;
  p.SampleCount = 3;
  p.PixelBits = 24;
  // Indices 0 to 2 are marked uncompressed, and larger ones Huffman coded.
  p.CompressionKind = index <= 2 ? TCompressionKind::ckNone : TCompressionKind::ckPhotoCDHuffman;
  // A big-endian count at bytes 10 and 11.
  p.SubImageTotal = static_cast<uint16_t>(header[10] << 8 | header[11]);
  return true;
}

void TPCDGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  const TImageProperties& p = ImageProperties();
  StartProgress(strings::kPreparing);
  // The Base image of an image pack, the first thumbnail of an overview.
  const uint32_t width = storedWidth_ = p.IsOverviewFile ? 192 : 768;
  const uint32_t height = storedHeight_ = p.IsOverviewFile ? 128 : 512;
  const size_t planeBytes = size_t{width} * height;
  // For an image pack, 96 × 2048 = 196608 bytes; it must hold 393216 × 1.5 = 589824 more bytes.
  const uint64_t start = (p.IsOverviewFile ? kOverviewImageSector : kBaseImageSector) * kSector;
  // Two luminance rows and one row of each chroma plane per pair of rows.
  if (start + planeBytes * 3 / 2 > source.Remaining()) source.RaiseReadError();

  TColorManager& colors = ColorManager();
  colors.Configure({TSampleScheme::ssPhotoYCC, 8, 3}, {TSampleScheme::ssBGR, 8, 3});
  SetPixelFormat(TPixelFormat::pf24bit);
  const float coefficients[3] = {0.2125f, 0.7154f, 0.0721f};
  colors.ConfigureYCbCr(coefficients, 2, 2);

  CheckWorkingMemory(3 * uint64_t{planeBytes}, ShortName());
  // Each chroma plane gets a full-size block so that it can be doubled where it lies.
  planes_ = std::make_unique_for_overwrite<uint8_t[]>(3 * planeBytes);
  uint8_t* luma = planes_.get();
  uint8_t* chroma1 = luma + planeBytes;
  uint8_t* chroma2 = chroma1 + planeBytes;
  EndProgress();

  try {
    StartProgress(strings::kLoadingData);
    source.Skip(start);
    // Chroma rows are stored width apart, so the half-width rows leave room for doubling. For
    // example, r = 4 reads 1536 luminance bytes at row 4 and 384 bytes of each chroma plane at row
    // 2.
    for (uint32_t r = 0; r < height; r += 2) {
      RowProgress(r, height);
      source.Read(luma + size_t{r} * width, 2 * size_t{width});
      source.Read(chroma1 + size_t{r / 2} * width, width / 2);
      source.Read(chroma2 + size_t{r / 2} * width, width / 2);
    }
    EndProgress();

    StartProgress(strings::kUpsampling);
    Progress(TProgressStage::psRunning, 80, true, ProgressRect(), "");
    UpsampleByTwo(width / 2, height / 2, width, chroma1);
    Progress(TProgressStage::psRunning, 100, true, ProgressRect(), "");
    UpsampleByTwo(width / 2, height / 2, width, chroma2);
    EndProgress();
  } catch (...) {
    // Frees the planes on a failure so that no buffer outlives the load.
    planes_.reset();
    throw;
  }
  // Every pixel of the bitmap is written.
  load.zeroed = false;
}

void TPCDGraphic::DecodeImage(TImageLoad&) {
  const uint32_t width = storedWidth_, height = storedHeight_;
  const size_t planeBytes = size_t{width} * height;
  const uint8_t rotation = ImageProperties().RotationCode;
  TColorManager& colors = ColorManager();
  try {
    // For a turned picture: one converted row, and the address of every bitmap row.
    std::unique_ptr<uint8_t[]> converted;
    std::vector<uint8_t*> rows;
    if (rotation == 1 || rotation == 3) {
      converted = std::make_unique_for_overwrite<uint8_t[]>(3 * size_t{width});
      // The bitmap of a turned picture has one row per stored column.
      rows.resize(width);
      for (uint32_t y = 0; y < width; ++y) rows[y] = ScanLine(static_cast<int32_t>(y));
    }
    for (uint32_t r = 0; r < height; ++r) {
      const uint8_t* row = planes_.get() + size_t{r} * width;
      const void* const sources[3] = {row, row + planeBytes, row + 2 * planeBytes};
      if (rotation == 1 || rotation == 3) {
        colors.TransformRow(std::span<const void* const>(sources), converted.get(), width);
        for (uint32_t x = 0; x < width; ++x) {
          // Code 1: a quarter turn counter-clockwise, the first stored row
          // becoming the left column read from the bottom up; code 3: a
          // quarter turn clockwise, the first row becoming the right column.
          const uint32_t targetRow = rotation == 1 ? width - 1 - x : x;
          // For a stored 768 x 512 picture, pixel 0 of row 0 goes to bitmap row 767, column 0
          // under code 1, and to row 0, column 511 under code 3.
          const uint32_t targetColumn = rotation == 1 ? r : height - 1 - r;
          std::memcpy(rows[targetRow] + 3 * size_t{targetColumn}, converted.get() + 3 * size_t{x}, 3);
        }
      } else {
        // Code 2 (upside down) is shown as stored.
        colors.TransformRow(std::span<const void* const>(sources), ScanLine(static_cast<int32_t>(r)), width);
      }
      RowProgress(r, height);
    }
  } catch (...) {
    planes_.reset();
    throw;
  }
  // The planes serve one decode and are freed once it ends.
  planes_.reset();
}

}  // namespace zembo
