#include "formats/eps.h"

#include "graphic/format_errors.h"
#include "platform/byte_order.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 30;
constexpr uint32_t kMagic = 0xC6D3D0C5;

// Only these fields of the header are used; the PostScript and metafile
// sections are not read.
struct Header {
  uint32_t magic = 0;
  uint32_t tiffOffset = 0;
  uint32_t tiffLength = 0;
};

Header ParseHeader(const uint8_t* bytes) { return {GetLE32(bytes), GetLE32(bytes + 20), GetLE32(bytes + 24)}; }

}  // namespace

const GraphicClass TEPSGraphic::Class = ReaderClass<TEPSGraphic>();

bool TEPSGraphic::RecognizesStream(TStream& stream) {
  uint8_t bytes[kHeaderSize];
  const int64_t start = stream.Position();
  if (!PeekHeader(stream, bytes, kHeaderSize)) return false;
  const Header header = ParseHeader(bytes);
  // The preview may follow the header directly.
  return header.magic == kMagic && static_cast<int32_t>(start + kHeaderSize) <= static_cast<int32_t>(header.tiffOffset) &&
         static_cast<int32_t>(header.tiffLength) > 0;
}

bool TEPSGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  uint8_t bytes[kHeaderSize];
  stream.ReadBuffer(bytes, kHeaderSize);
  const Header header = ParseHeader(bytes);
  if (header.magic != kMagic) RaiseInvalidImage("EPS");
  // The offset counts from the start of the file, which the header began.
  stream.SetPosition(stream.Position() + int64_t{header.tiffOffset} - int64_t{kHeaderSize});
  return TTIFFGraphic::ParseImageProperties(stream, imageIndex);
}

}  // namespace zembo
