#include "formats/tiff.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <set>
#include <span>

#include "color/color_manager.h"
#include "color/color_strings.h"
#include "compression/decoder.h"
#include "compression/ccitt.h"
#include "compression/deflate.h"
#include "compression/lzw.h"
#include "compression/rle.h"
#include "compression/thunder.h"
#include "compression/tiff_jpeg.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/messages.h"
#include "platform/streams.h"

namespace zembo {

namespace {

constexpr size_t kHeaderSize = 8;
constexpr size_t kBigHeaderSize = 16;
constexpr uint16_t kVersion = 42;
constexpr uint16_t kBigVersion = 43;  // 64-bit offsets, counts and value fields
constexpr const char* kName = "TIFF";
constexpr const char* kInvalidName = "TIF/TIFF";

// Tags.
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kOrientation = 274;
constexpr uint16_t kStripOffsets = 273;
constexpr uint16_t kSamplesPerPixel = 277;
constexpr uint16_t kRowsPerStrip = 278;
constexpr uint16_t kStripByteCounts = 279;
constexpr uint16_t kXResolution = 282;
constexpr uint16_t kYResolution = 283;
constexpr uint16_t kPlanarConfiguration = 284;
constexpr uint16_t kT4Options = 292;
constexpr uint16_t kResolutionUnit = 296;
constexpr uint16_t kPredictor = 317;
constexpr uint16_t kColorMap = 320;
constexpr uint16_t kTileWidth = 322;
constexpr uint16_t kTileLength = 323;
constexpr uint16_t kTileOffsets = 324;
constexpr uint16_t kTileByteCounts = 325;
constexpr uint16_t kExtraSamples = 338;
constexpr uint16_t kJPEGTables = 347;
constexpr uint16_t kYCbCrCoefficients = 529;
constexpr uint16_t kYCbCrSubSampling = 530;
constexpr uint16_t kYCbCrPositioning = 531;

// Field types.
enum : uint16_t {
  kByte = 1,
  kAscii = 2,
  kShort = 3,
  kLong = 4,
  kRational = 5,
  kSByte = 6,
  kUndefined = 7,
  kSShort = 8,
  kSLong = 9,
  kSRational = 10,
  kFloat = 11,
  kDouble = 12,
  kIfd = 13,
  kLong8 = 16,
  kSLong8 = 17,
  kIfd8 = 18,
};

// Bytes per value, by field type; types beyond the table have no values.
constexpr uint8_t kTypeSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};

uint32_t TypeSize(uint16_t type) { return type < std::size(kTypeSizes) ? kTypeSizes[type] : 0; }

// Bytes of an entry's values, saturated: the count is the file's to choose.
uint64_t ValueBytes(const TDirectoryEntry& entry) {
  const uint32_t size = TypeSize(entry.ValueType);
  if (size != 0 && entry.ValueCount > std::numeric_limits<uint64_t>::max() / size)
    return std::numeric_limits<uint64_t>::max();
  return entry.ValueCount * size;
}

bool IsByteType(uint16_t type) { return type == kByte || type == kAscii || type == kSByte || type == kUndefined; }
bool IsIntegerType(uint16_t type) {
  return type == kByte || type == kShort || type == kSShort || type == kLong || type == kSLong || type == kLong8 ||
         type == kSLong8;
}
bool IsByteOrIntegerType(uint16_t type) { return IsByteType(type) || IsIntegerType(type); }
bool IsNumberType(uint16_t type) {
  return type == kRational || type == kSRational || type == kFloat || type == kDouble || IsIntegerType(type);
}

constexpr uint32_t kColorMapCapacity = 768;

[[noreturn]] void RaiseTIFFError(const std::string& what) { RaiseFormatError("Cannot load image. " + what); }

TCompressionKind CompressionKindOf(uint32_t value) {
  switch (value & 0xFFFF) {
    case 1: return TCompressionKind::ckNone;
    case 2: return TCompressionKind::ckCCITTHuffmanRLE;
    case 3: return TCompressionKind::ckCCITTGroup3;
    case 4: return TCompressionKind::ckCCITTGroup4;
    case 5: return TCompressionKind::ckLZW;
    case 6: return TCompressionKind::ckOldJPEG;
    case 7: return TCompressionKind::ckJPEG;
    case 8: return TCompressionKind::ckDeflate;
    case 32766: return TCompressionKind::ckNeXT;
    case 32771: return TCompressionKind::ckCCITTHuffmanRLEW;
    case 32773: return TCompressionKind::ckPackBits;
    case 32809: return TCompressionKind::ckThunderScan;
    case 32895: return TCompressionKind::ckIT8CTPad;
    case 32896: return TCompressionKind::ckIT8LineWork;
    case 32897: return TCompressionKind::ckIT8MonoPicture;
    case 32898: return TCompressionKind::ckIT8BinaryLineArt;
    case 32908: return TCompressionKind::ckPixarFilm;
    case 32909: return TCompressionKind::ckPixarLog;
    case 32946: return TCompressionKind::ckDeflate;
    case 32947: return TCompressionKind::ckKodakDCS;
    case 34661: return TCompressionKind::ckJBIG;
    default: return TCompressionKind::ckUnknown;
  }
}

bool IsSupported(TCompressionKind kind) {
  switch (kind) {
    case TCompressionKind::ckNone:
    case TCompressionKind::ckPackBits:
    case TCompressionKind::ckLZW:
    case TCompressionKind::ckCCITTGroup3:
    case TCompressionKind::ckCCITTHuffmanRLE:
    case TCompressionKind::ckCCITTHuffmanRLEW:
    case TCompressionKind::ckDeflate:
    case TCompressionKind::ckJPEG:
    case TCompressionKind::ckThunderScan:
      return true;
    default:
      return false;
  }
}

// Samples per pixel a row of the scheme holds.
unsigned SamplesOf(TSampleScheme scheme) {
  switch (scheme) {
    case TSampleScheme::ssGreyAlpha: return 2;
    case TSampleScheme::ssRGB:
    case TSampleScheme::ssBGR:
    case TSampleScheme::ssCMY:
    case TSampleScheme::ssLab:
    case TSampleScheme::ssYCbCr:
    case TSampleScheme::ssPhotoYCC: return 3;
    case TSampleScheme::ssRGBA:
    case TSampleScheme::ssBGRA:
    case TSampleScheme::ssCMYK: return 4;
    default: return 1;
  }
}

// The CCITT decoders read the bits in either order themselves; for every
// other kind the reader turns the bytes round first.
bool DecoderReversesBits(TCompressionKind kind) {
  return kind == TCompressionKind::ckCCITTGroup3 || kind == TCompressionKind::ckCCITTHuffmanRLE ||
         kind == TCompressionKind::ckCCITTHuffmanRLEW;
}

constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    table[i] = static_cast<uint8_t>(r);
  }
  return table;
}();

void ReverseBits(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = kReversedBits[bytes[i]];
}

// Horizontal differencing undone for one row of pixels of `samples`
// samples each. 8-bit samples go through the shared routines where one
// fits; 16-bit samples are added as 16-bit numbers in the file's byte order.
void UndoPredictor8(uint8_t* row, uint32_t pixels, uint32_t samples) {
  if (pixels < 2) return;
  switch (samples) {
    case 1: UndoPredictor1(row, pixels - 1); return;
    case 3: UndoPredictor3(row, pixels - 1); return;
    case 4: UndoPredictor4(row, pixels - 1); return;
    default: {
      const size_t total = size_t{pixels} * samples;
      for (size_t i = samples; i < total; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
    }
  }
}

void UndoPredictor16(uint8_t* row, uint32_t pixels, uint32_t samples, bool bigEndian) {
  if (pixels < 2) return;
  const size_t total = size_t{pixels} * samples;
  uint8_t* p = row;
  if (bigEndian) {
    for (size_t i = samples; i < total; ++i)
      PutBE16(p + 2 * i, static_cast<uint32_t>(GetBE16(p + 2 * i) + GetBE16(p + 2 * (i - samples))));
  } else {
    for (size_t i = samples; i < total; ++i)
      PutLE16(p + 2 * i, static_cast<uint32_t>(GetLE16(p + 2 * i) + GetLE16(p + 2 * (i - samples))));
  }
}

// Copies `bits` bits from the start of source to bit `targetBit` of target,
// most significant bit first: tile rows that start inside a byte of the row.
void CopyBits(const uint8_t* source, uint8_t* target, uint64_t targetBit, uint64_t bits) {
  for (uint64_t i = 0; i < bits; ++i) {
    const unsigned bit = (source[i / 8] >> (7 - i % 8)) & 1u;
    const uint64_t t = targetBit + i;
    const auto mask = static_cast<uint8_t>(0x80u >> (t % 8));
    target[t / 8] = static_cast<uint8_t>(bit ? target[t / 8] | mask : target[t / 8] & ~mask);
  }
}

// Calls FinishDecoding however the load ends.
struct TDecodingSession {
  TDecoder* decoder;
  ~TDecodingSession() {
    if (decoder == nullptr) return;
    try {
      decoder->FinishDecoding();
    } catch (...) {
      // The load has failed already or is complete; ending the decoder's
      // stream has nothing to add.
    }
  }
};

}  // namespace

// How the picture's data is cut into blocks (strips or tiles) and planes.
struct TTIFFGraphic::TBlockLayout {
  bool tiled = false;
  uint32_t planes = 1;           // SampleCount for planar data, else 1
  uint32_t blockSamples = 1;     // samples per pixel within one plane
  uint32_t sampleBits = 8;
  uint32_t blockWidth = 0;       // pixels of a block row
  uint64_t blockRowBytes = 0;
  uint64_t imageRowBytes = 0;    // one plane of a whole picture row
  uint32_t across = 1;           // tiles per picture row
  uint32_t down = 0;             // strips or tiles per plane, top to bottom
  bool bigEndian = false;
  bool predictor = false;
  bool reverseBits = false;
  bool decoderWritesInput = false;  // the fax decoders turn the bits of FillOrder 2 data round in place
};

const GraphicClass TTIFFGraphic::Class = ReaderClass<TTIFFGraphic>("TTIFFGraphic");

TTIFFGraphic::TTIFFGraphic() = default;
TTIFFGraphic::~TTIFFGraphic() = default;

bool TTIFFGraphic::RecognizesStream(TStream& stream) {
  uint8_t header[kBigHeaderSize];
  const int64_t available = stream.Size() - stream.Position();
  if (!PeekHeader(stream, header, kHeaderSize)) return false;
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return false;
  const uint16_t version = big ? GetBE16(header + 2) : GetLE16(header + 2);
  if (version == kVersion) {
    const uint32_t offset = big ? GetBE32(header + 4) : GetLE32(header + 4);
    return static_cast<int64_t>(static_cast<int32_t>(offset)) < available;
  }
  if (version != kBigVersion || !PeekHeader(stream, header, kBigHeaderSize)) return false;
  const uint16_t offsetSize = big ? GetBE16(header + 4) : GetLE16(header + 4);
  const uint16_t reserved = big ? GetBE16(header + 6) : GetLE16(header + 6);
  const uint64_t offset = big ? GetBE64(header + 8) : GetLE64(header + 8);
  return offsetSize == 8 && reserved == 0 && offset < static_cast<uint64_t>(available);
}

bool TTIFFGraphic::ParseImageProperties(TStream& stream, uint32_t imageIndex) {
  TRasterGraphic::ParseImageProperties(stream, imageIndex);
  directory_.clear();
  chromaPositioning_ = 1;
  chromaCoefficients_.Clear();
  orientation_ = 1;
  tiffBase_ = stream.Position();
  TByteSource source(stream);
  if (!ReadDirectory(source, imageIndex)) return false;

  TImageProperties& p = Properties();
  p.PixelWidth = TagValue(kImageWidth, 0);
  p.PixelHeight = TagValue(kImageLength, 0);
  if (p.PixelWidth == 0 || p.PixelHeight == 0) return false;

  ReadTagCardinals(source, kRowsPerStrip, p.StripRowCounts);
  if (p.StripRowCounts.Empty() || p.StripRowCounts[0] == 0xFFFFFFFF) {
    p.StripRowCounts.SetLength(1);
    p.StripRowCounts[0] = p.PixelHeight;
  }
  p.SampleCount = static_cast<uint8_t>(TagValue(kSamplesPerPixel, 1));
  TCardinalArray bits;
  ReadTagCardinals(source, kBitsPerSample, bits);
  p.SampleBits = static_cast<uint8_t>(bits.Empty() ? 1 : bits[0]);
  p.TileSizeX = TagValue(kTileWidth, 0);
  p.TileSizeY = TagValue(kTileLength, 0);
  if (p.TileSizeX > 0 && p.TileSizeY > 0) p.Flags |= ifTiled;
  const auto photometric = static_cast<uint8_t>(TagValue(kPhotometric, 0));
  TCardinalArray extra;
  ReadTagCardinals(source, kExtraSamples, extra);
  p.HasAlphaSamples = !extra.Empty();
  for (size_t i = 0; i < extra.Length(); ++i)
    if (extra[i] > 2) p.HasAlphaSamples = false;
  p.PixelBits = static_cast<uint8_t>(p.SampleBits * p.SampleCount);
  // Data without a Compression tag is uncompressed; an explicit 0 is no known kind.
  p.CompressionKind = CompressionKindOf(TagValue(kCompression, 1));

  switch (photometric) {
    case 0:
      p.Scheme = TSampleScheme::ssGrey;
      p.Flags |= ifMinIsWhite;
      break;
    case 1: p.Scheme = TSampleScheme::ssGrey; break;
    case 2: p.Scheme = p.SampleCount < 4 ? TSampleScheme::ssRGB : TSampleScheme::ssRGBA; break;
    case 3: p.Scheme = TSampleScheme::ssPalette; break;
    case 5: p.Scheme = TSampleScheme::ssCMYK; break;
    case 6: {
      p.Scheme = TSampleScheme::ssYCbCr;
      TByteArray subsampling;
      ReadTagBytes(source, kYCbCrSubSampling, subsampling);
      // Factors the file leaves out are the usual 2.
      p.ChromaSubsampling.SetLength(2);
      p.ChromaSubsampling[0] = subsampling.Length() > 0 ? subsampling[0] : 2;
      p.ChromaSubsampling[1] = subsampling.Length() > 1 ? subsampling[1] : 2;
      chromaPositioning_ = TagValue(kYCbCrPositioning, 1);
      ReadTagFloats(source, kYCbCrCoefficients, chromaCoefficients_);
      if (chromaCoefficients_.Empty()) {
        chromaCoefficients_.SetLength(3);
        chromaCoefficients_[0] = 0.299f;
        chromaCoefficients_[1] = 0.587f;
        chromaCoefficients_[2] = 0.114f;
      }
      break;
    }
    case 8: p.Scheme = TSampleScheme::ssLab; break;
    default: p.Scheme = TSampleScheme::ssNone; break;
  }
  // Tags 65538 and 65539 cannot occur in a file: these two keep their defaults.
  p.JPEGColourConversion = 0;
  p.JPEGTableSource = 3;
  p.PlaneLayout = TagValue(kPlanarConfiguration, 0);
  p.DpiX = ReadTagFloat(source, kXResolution, 0);
  p.DpiY = ReadTagFloat(source, kYResolution, 0);
  if (TagValue(kResolutionUnit, 2) == 3) {
    p.DpiX *= 2.54f;
    p.DpiY *= 2.54f;
  }
  p.PredictorCode = TagValue(kPredictor, 0);
  if (TagValue(kFillOrder, 1) == 2) p.Flags |= ifBitsReversed;
  orientation_ = TagValue(kOrientation, 1);
  if (orientation_ < 1 || orientation_ > 8) orientation_ = 1;
  return true;
}

bool TTIFFGraphic::ReadDirectory(TByteSource& source, uint32_t imageIndex) {
  uint8_t header[kBigHeaderSize];
  if (source.ReadSome(header, kHeaderSize) != kHeaderSize) return false;
  TImageProperties& p = Properties();
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return false;
  if (big) p.Flags |= ifBigEndian;
  auto get16 = [big](const uint8_t* b) { return big ? GetBE16(b) : GetLE16(b); };
  auto get32 = [big](const uint8_t* b) { return big ? GetBE32(b) : GetLE32(b); };
  auto get64 = [big](const uint8_t* b) { return big ? GetBE64(b) : GetLE64(b); };
  p.FormatVersion = get16(header + 2);
  uint64_t offset;
  if (p.FormatVersion == kVersion) {
    offset = get32(header + 4);
  } else if (p.FormatVersion == kBigVersion) {
    // The size of an offset (always 8), a reserved 0, the first directory's offset.
    if (source.ReadSome(header + kHeaderSize, kBigHeaderSize - kHeaderSize) != kBigHeaderSize - kHeaderSize)
      return false;
    if (get16(header + 4) != 8 || get16(header + 6) != 0) return false;
    offset = get64(header + 8);
  } else {
    return false;
  }
  bigOffsets_ = p.FormatVersion == kBigVersion;
  p.FirstDirectory = static_cast<uint32_t>(std::min<uint64_t>(offset, std::numeric_limits<uint32_t>::max()));
  // Entry count, entry, value field and next-directory offset sizes.
  const size_t countSize = bigOffsets_ ? 8 : 2;
  const size_t entrySize = bigOffsets_ ? 20 : 12;
  const size_t fieldSize = bigOffsets_ ? 8 : 4;
  auto getOffset = [&](const uint8_t* b) { return bigOffsets_ ? get64(b) : uint64_t{get32(b)}; };

  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  // A chain that comes back to a directory it has passed would never end.
  std::set<uint64_t> visited;
  uint8_t word[8];
  for (;;) {
    if (offset > fileBytes - countSize || !visited.insert(offset).second) return false;
    source.Seek(tiffBase_ + static_cast<int64_t>(offset));
    source.Read(word, countSize);
    const uint64_t count = bigOffsets_ ? get64(word) : get16(word);
    // Entries the file cannot hold are its read error, before anything is allocated for them.
    if (count > (fileBytes - offset - countSize) / entrySize) source.RaiseReadError();
    if (imageIndex == 0) {
      CheckWorkingMemory(count * (entrySize + sizeof(TDirectoryEntry)), kName);
      std::vector<uint8_t> raw(count * entrySize);
      source.Read(raw.data(), raw.size());
      directory_.resize(count);
      for (size_t i = 0; i < count; ++i) {
        const uint8_t* e = raw.data() + i * entrySize;
        TDirectoryEntry& entry = directory_[i];
        entry.TagCode = get16(e);
        entry.ValueType = get16(e + 2);
        entry.ValueCount = bigOffsets_ ? get64(e + 4) : get32(e + 4);
        const uint8_t* field = e + entrySize - fieldSize;
        // Values that fit in the field are put there as a little-endian file
        // holds them, packed from the low end; an offset is taken as a number.
        const uint32_t size = TypeSize(entry.ValueType);
        if (size == 0 || entry.ValueCount > fieldSize / size) {
          entry.ValueField = getOffset(field);
        } else if (!big) {
          entry.ValueField = bigOffsets_ ? GetLE64(field) : GetLE32(field);
        } else {
          // One value at a time; a rational is two 32-bit numbers.
          const uint32_t part = entry.ValueType == kRational || entry.ValueType == kSRational ? 4 : size;
          uint8_t packed[8] = {};
          for (size_t at = 0; at < entry.ValueCount * size; at += part) {
            switch (part) {
              case 1: packed[at] = field[at]; break;
              case 2: PutLE16(packed + at, GetBE16(field + at)); break;
              case 4: PutLE32(packed + at, GetBE32(field + at)); break;
              default: PutLE64(packed + at, GetBE64(field + at)); break;
            }
          }
          entry.ValueField = GetLE64(packed);
        }
      }
      std::sort(directory_.begin(), directory_.end(),
                [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.TagCode < b.TagCode; });
      return true;
    }
    --imageIndex;
    source.Skip(count * entrySize);
    source.Read(word, fieldSize);
    offset = getOffset(word);
    if (offset == 0) return false;
  }
}

bool TTIFFGraphic::FindTag(uint16_t tag, size_t& index) const {
  auto it = std::lower_bound(directory_.begin(), directory_.end(), tag,
                             [](const TDirectoryEntry& e, uint16_t t) { return e.TagCode < t; });
  if (it == directory_.end() || it->TagCode != tag) return false;
  index = static_cast<size_t>(it - directory_.begin());
  return true;
}

uint32_t TTIFFGraphic::TagValue(uint16_t tag, uint32_t defaultValue) const {
  uint32_t count;
  return TagValueAndCount(tag, count, defaultValue);
}

uint32_t TTIFFGraphic::TagValueAndCount(uint16_t tag, uint32_t& count, uint32_t defaultValue) const {
  size_t index;
  count = 0;
  if (!FindTag(tag, index)) return defaultValue;
  const TDirectoryEntry& e = directory_[index];
  constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
  count = static_cast<uint32_t>(std::min(e.ValueCount, kMost));
  if (e.ValueCount != 1) return static_cast<uint32_t>(e.ValueField);
  switch (e.ValueType) {
    case kByte: return e.ValueField & 0xFF;
    case kShort:
    case kSShort: return e.ValueField & 0xFFFF;
    case kLong:
    case kSLong: return static_cast<uint32_t>(e.ValueField);
    case kLong8:
    case kSLong8: return static_cast<uint32_t>(std::min(e.ValueField, kMost));
    default: return defaultValue;
  }
}

std::vector<uint8_t> TTIFFGraphic::TagData(TByteSource& source, const TDirectoryEntry& entry, bool& bigEndian) const {
  const uint64_t bytes = ValueBytes(entry);
  if (bytes <= (bigOffsets_ ? 8u : 4u)) {
    bigEndian = false;
    uint8_t field[8];
    PutLE64(field, entry.ValueField);
    return std::vector<uint8_t>(field, field + bytes);
  }
  bigEndian = (ImageProperties().Flags & ifBigEndian) != 0;
  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  if (entry.ValueField > fileBytes || bytes > fileBytes - entry.ValueField) source.RaiseReadError();
  source.Seek(tiffBase_ + static_cast<int64_t>(entry.ValueField));
  CheckWorkingMemory(bytes, kName);
  std::vector<uint8_t> data(bytes);
  source.Read(data.data(), data.size());
  return data;
}

namespace {

// Value i of the raw data of a tag, as an unsigned integer of its type's width.
uint64_t RawValue(const std::vector<uint8_t>& data, uint32_t size, size_t i, bool big) {
  const uint8_t* p = data.data() + i * size;
  switch (size) {
    case 1: return p[0];
    case 2: return big ? GetBE16(p) : GetLE16(p);
    case 4: return big ? GetBE32(p) : GetLE32(p);
    default: return big ? GetBE64(p) : GetLE64(p);
  }
}

float RealValue(const std::vector<uint8_t>& data, uint16_t type, size_t i, bool big, float zeroDenominator) {
  const uint32_t size = TypeSize(type);
  if (type == kRational || type == kSRational) {
    const uint8_t* p = data.data() + i * size;
    const uint32_t numerator = big ? GetBE32(p) : GetLE32(p);
    const uint32_t denominator = big ? GetBE32(p + 4) : GetLE32(p + 4);
    return denominator == 0 ? zeroDenominator : static_cast<float>(static_cast<double>(numerator) / denominator);
  }
  const uint64_t raw = RawValue(data, size, i, big);
  if (type == kFloat) return std::bit_cast<float>(static_cast<uint32_t>(raw));
  if (type == kDouble) return static_cast<float>(std::bit_cast<double>(raw));
  return static_cast<float>(raw);
}

}  // namespace

const TDirectoryEntry* TTIFFGraphic::TagValues(TByteSource& source, uint16_t tag, bool (*accepts)(uint16_t),
                                              bool single, std::vector<uint8_t>& data, bool& bigEndian) const {
  size_t index;
  if (!FindTag(tag, index)) return nullptr;
  const TDirectoryEntry& e = directory_[index];
  if (e.ValueCount == 0 || (single && e.ValueCount != 1) || !accepts(e.ValueType)) return nullptr;
  data = TagData(source, e, bigEndian);
  return &e;
}

void TTIFFGraphic::ReadTagBytes(TByteSource& source, uint16_t tag, TByteArray& bytes) const {
  bytes.Clear();
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsByteOrIntegerType, false, data, big);
  if (e == nullptr) return;
  bytes.SetLength(e->ValueCount);
  const uint32_t size = TypeSize(e->ValueType);
  for (size_t i = 0; i < e->ValueCount; ++i) bytes[i] = static_cast<uint8_t>(RawValue(data, size, i, big));
}

void TTIFFGraphic::ReadTagCardinals(TByteSource& source, uint16_t tag, TCardinalArray& values) const {
  values.Clear();
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsIntegerType, false, data, big);
  if (e == nullptr) return;
  values.SetLength(e->ValueCount);
  const uint32_t size = TypeSize(e->ValueType);
  constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < e->ValueCount; ++i)
    values[i] = static_cast<uint32_t>(std::min(RawValue(data, size, i, big), kMost));
}

void TTIFFGraphic::ReadTagOffsets(TByteSource& source, uint16_t tag, TOffsetArray& values) const {
  values.Clear();
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsIntegerType, false, data, big);
  if (e == nullptr) return;
  values.SetLength(e->ValueCount);
  const uint32_t size = TypeSize(e->ValueType);
  for (size_t i = 0; i < e->ValueCount; ++i) values[i] = RawValue(data, size, i, big);
}

void TTIFFGraphic::ReadTagFloats(TByteSource& source, uint16_t tag, TFloatArray& values) const {
  values.Clear();
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsNumberType, false, data, big);
  if (e == nullptr) return;
  values.SetLength(e->ValueCount);
  for (size_t i = 0; i < e->ValueCount; ++i) values[i] = RealValue(data, e->ValueType, i, big, 0.0f);
}

float TTIFFGraphic::ReadTagFloat(TByteSource& source, uint16_t tag, float defaultValue) const {
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsNumberType, true, data, big);
  return e == nullptr ? defaultValue : RealValue(data, e->ValueType, 0, big, defaultValue);
}

void TTIFFGraphic::SetUpColors() {
  const TImageProperties& p = ImageProperties();
  TColorManager& colors = ColorManager();
  TSampleFlags flags = (p.Flags & ifBigEndian) != 0 ? TSampleFlags::sfSwapBytes : TSampleFlags{};
  colors.SetSourceFlags(flags);
  colors.SetSourceBits(p.SampleBits);
  colors.SetTargetBits(colors.SourceBits() == 16 ? 8 : colors.SourceBits());
  const bool jpeg = p.CompressionKind == TCompressionKind::ckJPEG || p.CompressionKind == TCompressionKind::ckOldJPEG;
  colors.SetSourceScheme(jpeg ? TSampleScheme::ssBGR : p.Scheme);
  switch (colors.SourceScheme()) {
    case TSampleScheme::ssPalette:
      if (p.HasAlphaSamples) colors.SetSourceScheme(TSampleScheme::ssGreyAlpha);
      colors.SetTargetScheme(TSampleScheme::ssPalette);
      break;
    case TSampleScheme::ssRGB: colors.SetTargetScheme(TSampleScheme::ssBGR); break;
    case TSampleScheme::ssRGBA: colors.SetTargetScheme(TSampleScheme::ssBGRA); break;
    case TSampleScheme::ssCMY:
    case TSampleScheme::ssCMYK:
    case TSampleScheme::ssLab:
    case TSampleScheme::ssYCbCr: colors.SetTargetScheme(TSampleScheme::ssBGR); break;
    default: colors.SetTargetScheme(colors.SourceScheme()); break;
  }
  // The converters take as many samples as the scheme has, whatever the
  // count says: rows with fewer would be read past their end.
  if (p.SampleCount < SamplesOf(colors.SourceScheme())) throw EColorConversionError(strings::kSampleCountMismatch);
  colors.SetSourceSamples(p.SampleCount);
  colors.SetTargetSamples(colors.SourceScheme() == TSampleScheme::ssCMYK ? 3 : p.SampleCount);
  if (colors.SourceScheme() == TSampleScheme::ssLab) colors.SetSourceFlags(flags | TSampleFlags::sfLabScaledL);
  SetPixelFormat(colors.SourceScheme() == TSampleScheme::ssGreyAlpha ? TPixelFormat::pf8bit
                                                                      : colors.BitmapFormatFor(1));
}

void TTIFFGraphic::SetUpPalette(TByteSource& source) {
  const TImageProperties& p = ImageProperties();
  TColorManager& colors = ColorManager();
  switch (colors.TargetScheme()) {
    case TSampleScheme::ssPalette: {
      TCardinalArray values;
      size_t index;
      if (FindTag(kColorMap, index) && directory_[index].ValueCount > kColorMapCapacity)
        RaiseTIFFError("The TIFF colour map of " + std::to_string(directory_[index].ValueCount) +
                       " values is larger than the 768 values of 256 colours.");
      ReadTagCardinals(source, kColorMap, values);
      const auto count = static_cast<uint32_t>(values.Length());
      if (count == 0) break;
      // As the file stores them: the colour manager swaps the values of a big-endian file.
      const bool big = (p.Flags & ifBigEndian) != 0;
      auto* raw = reinterpret_cast<uint8_t*>(colorMapValues_.data());
      for (uint32_t i = 0; i < count; ++i) {
        if (big)
          PutBE16(raw + 2 * i, values[i]);
        else
          PutLE16(raw + 2 * i, values[i]);
      }
      const size_t plane = count / 3;
      const std::span<const uint8_t> planes[3] = {{raw, 2 * size_t{count}},
                                                  {raw + 2 * plane, 2 * (count - plane)},
                                                  {raw + 4 * plane, 2 * (count - 2 * plane)}};
      SetPalette(colors.MakePalette(std::span<const std::span<const uint8_t>>(planes), TPaletteLayout::plPlanar16x3,
                                    count, false));
      break;
    }
    case TSampleScheme::ssGrey:
    case TSampleScheme::ssGreyAlpha:
      SetPalette(colors.BuildGreyPalette((p.Flags & ifMinIsWhite) != 0));
      break;
    default:
      if (colors.SourceScheme() == TSampleScheme::ssYCbCr) {
        const float* weights = chromaCoefficients_.Data();
        colors.ConfigureYCbCr(std::span<const float>(weights, std::min<size_t>(chromaCoefficients_.Length(), 3)),
                              p.ChromaSubsampling[0], p.ChromaSubsampling[1]);
      }
      break;
  }
}

std::unique_ptr<TDecoder> TTIFFGraphic::CreateDecoder(TByteSource& source, const TBlockLayout& layout) {
  TImageProperties& p = Properties();
  const bool reverse = (p.Flags & ifBitsReversed) != 0;
  switch (p.CompressionKind) {
    case TCompressionKind::ckPackBits: return std::make_unique<TPackbitsRLEDecoder>();
    case TCompressionKind::ckLZW: return std::make_unique<TTIFFLZWDecoder>();
    case TCompressionKind::ckCCITTGroup3:
      return std::make_unique<TCCITTFax3Decoder>(TagValue(kT4Options, 0), reverse, false, layout.blockWidth);
    case TCompressionKind::ckCCITTHuffmanRLE:
    case TCompressionKind::ckCCITTHuffmanRLEW:
      return std::make_unique<TCCITTMHDecoder>(TagValue(kT4Options, 0), reverse,
                                               p.CompressionKind == TCompressionKind::ckCCITTHuffmanRLEW,
                                               layout.blockWidth);
    case TCompressionKind::ckDeflate:
      return std::make_unique<TLZ77Decoder>(TLZ77Decoder::kPartialFlush, true);
    case TCompressionKind::ckJPEG: {
      ReadTagBytes(source, kJPEGTables, p.JPEGTableBytes);
      // A tile is a picture of its own to the decoder: every tile has all its rows.
      TTIFFJPEGProperties& j = jpegProperties_;
      j = TTIFFJPEGProperties{};
      j.PixelWidth = layout.blockWidth;
      j.PixelHeight = layout.tiled ? p.TileSizeY : p.PixelHeight;
      j.RowsPerStrip = layout.tiled ? p.TileSizeY : p.StripRowCounts[0];
      j.RowBytes = static_cast<uint32_t>(layout.blockRowBytes);
      j.SampleCount = p.SampleCount;
      j.SampleBits = p.SampleBits;
      j.PlaneLayout = p.PlaneLayout;
      j.IsYCbCr = p.Scheme == TSampleScheme::ssYCbCr;
      if (j.IsYCbCr) {
        j.SubsamplingX = p.ChromaSubsampling[0];
        j.SubsamplingY = p.ChromaSubsampling[1];
      }
      j.JPEGTableBytes.assign(p.JPEGTableBytes.Data(), p.JPEGTableBytes.Data() + p.JPEGTableBytes.Length());
      return std::make_unique<TTIFFJPEGDecoder>(&jpegProperties_);
    }
    case TCompressionKind::ckThunderScan: return std::make_unique<TThunderDecoder>(layout.blockWidth);
    default: return nullptr;
  }
}

void TTIFFGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  TImageProperties& p = Properties();
  SetProgressRect({0, 0, 0, 1});
  const bool tiled = (p.Flags & ifTiled) != 0;
  // Some writers locate tiles with the strip tags: those stand in for the
  // tile tags a tiled picture lacks.
  size_t index;
  const uint16_t offsetsTag = tiled && FindTag(kTileOffsets, index) ? kTileOffsets : kStripOffsets;
  const uint16_t countsTag = tiled && FindTag(kTileByteCounts, index) ? kTileByteCounts : kStripByteCounts;
  // A list of offsets longer than the file could hold is refused before it is read.
  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  for (const uint16_t tag : {offsetsTag, countsTag}) {
    if (FindTag(tag, index) && ValueBytes(directory_[index]) > fileBytes)
      RaiseTIFFError("The TIFF file lists " + std::to_string(directory_[index].ValueCount) +
                     " strips or tiles, more than its " + std::to_string(fileBytes) + " bytes could hold.");
  }
  ReadTagOffsets(source, offsetsTag, blockOffsets_);
  ReadTagOffsets(source, countsTag, blockByteCounts_);
  fileEndsEarly_ = false;
  warnedOfEnd_ = false;

  if (!IsSupported(p.CompressionKind))
    RaiseFormatErrorFmt(strings::kImageNotSupported, {strings::kCompressionScheme, kInvalidName});
  SetUpColors();
  SetProgressRect({0, 0, static_cast<int32_t>(load.width), 1});
  SetUpPalette(source);
  const bool planar = p.PlaneLayout == 2 && p.SampleCount > 1;
  const uint64_t pixelBits = uint64_t{p.SampleBits} * (planar ? 1 : p.SampleCount);
  p.RowBytes = static_cast<uint32_t>((pixelBits * p.PixelWidth + 7) / 8);

  CheckPixelLimit(load.width, load.height, ShortName());
  // What the decode step will hold at once: a band of rows per plane, and
  // for tiles one tile, refused before the picture is allocated.
  const uint64_t rowsAtOnce = tiled ? p.TileSizeY : std::min<uint64_t>(p.StripRowCounts[0], p.PixelHeight);
  uint64_t working = uint64_t{p.RowBytes} * std::min<uint64_t>(rowsAtOnce, p.PixelHeight) * (planar ? p.SampleCount : 1);
  if (tiled) {
    const uint64_t tileBytes = (pixelBits * p.TileSizeX + 7) / 8 * p.TileSizeY;
    if (tileBytes > std::numeric_limits<int32_t>::max()) RaiseChunkLimit(kName, tileBytes);
    working += tileBytes;
  }
  // A picture turned a quarter round is copied once.
  if (orientation_ >= 5) working += uint64_t{load.height} * ((uint64_t{load.width} * BitsPerPixel() + 31) / 32 * 4);
  CheckWorkingMemory(working, kName);
  // Rows the strips reach are written whole, and the decode step clears the
  // rest; pixels of less than a byte leave bits of a row's last byte alone.
  const TPixelFormat format = PixelFormat();
  load.zeroed = format == TPixelFormat::pf1bit || format == TPixelFormat::pf4bit;
}

void TTIFFGraphic::WarnOfEnd() {
  if (warnedOfEnd_) return;
  warnedOfEnd_ = true;
  ShowWarning("Warning", "The TIFF file ends before the data of all its strips or tiles: the rows it holds are "
                         "kept, the rest is black.");
}

bool TTIFFGraphic::ReadBlock(TByteSource& source, const TBlockLayout& layout, TDecoder* decoder, uint32_t index,
                             uint32_t blockRows, uint8_t* target) {
  const uint64_t blockBytes = layout.blockRowBytes * blockRows;
  if (index >= blockOffsets_.Length()) {
    std::memset(target, 0, blockBytes);
    return true;
  }
  // A file cut off after some of its blocks keeps those; nothing after the
  // first block it ends before is read.
  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  if (fileEndsEarly_ || (blockBytes > 0 && blockOffsets_[index] >= fileBytes)) {
    if (!fileEndsEarly_) WarnOfEnd();
    fileEndsEarly_ = true;
    std::memset(target, 0, blockBytes);
    return false;
  }
  source.Seek(tiffBase_ + static_cast<int64_t>(std::min(blockOffsets_[index], fileBytes)));
  Properties().StripCursor = index;
  jpegProperties_.RowCursor = layout.tiled ? 0 : Properties().RowCursor;
  if (decoder == nullptr) {
    const size_t got = source.ReadSome(target, blockBytes);
    std::memset(target + got, 0, blockBytes - got);
    if (got < blockBytes) WarnOfEnd();
    if (layout.reverseBits) ReverseBits(target, got);
  } else {
    if (index >= blockByteCounts_.Length())
      RaiseTIFFError("A compressed strip or tile of the TIFF file has no byte count.");
    // The JPEG decoder tells of data that ends early itself.
    if (blockByteCounts_[index] > source.Remaining() && Properties().CompressionKind != TCompressionKind::ckJPEG)
      WarnOfEnd();
    const uint64_t count = std::min<uint64_t>(blockByteCounts_[index], source.Remaining());
    if (count > ReaderLimits().maxChunkBytes || count > std::numeric_limits<int32_t>::max())
      RaiseChunkLimit(kName, count);
    const uint8_t* in;
    uint64_t available = count;
    const bool copied = layout.reverseBits || layout.decoderWritesInput;
    if (copied) {
      // Bytes that are turned round are the reader's own copy.
      packed_.resize(count);
      source.Read(packed_.data(), count);
      if (layout.reverseBits) ReverseBits(packed_.data(), packed_.size());
      in = packed_.data();
    } else {
      // Decoded where the source holds them: no copy of the packed data.
      const std::span<const uint8_t> window = source.Window(count);
      in = window.data();
      available = std::min<uint64_t>(window.size(), count);
    }
    std::memset(target, 0, blockBytes);
    uint8_t* out = target;
    decoder->DecodeBlock(in, out, static_cast<int32_t>(available), static_cast<int32_t>(blockBytes));
    if (!copied) source.Consume(available);
  }
  if (!layout.predictor) return true;
  for (uint32_t r = 0; r < blockRows; ++r) {
    uint8_t* row = target + r * layout.blockRowBytes;
    if (layout.sampleBits == 8)
      UndoPredictor8(row, layout.blockWidth, layout.blockSamples);
    else if (layout.sampleBits == 16)
      UndoPredictor16(row, layout.blockWidth, layout.blockSamples, layout.bigEndian);
    else if (layout.blockRowBytes > 1)
      UndoPredictor1(row, layout.blockRowBytes - 1);
  }
  return true;
}

void TTIFFGraphic::DecodeImage(TImageLoad& load) {
  TByteSource& source = load.source;
  TImageProperties& p = Properties();
  const uint32_t width = p.PixelWidth, height = p.PixelHeight;

  TBlockLayout layout;
  layout.tiled = (p.Flags & ifTiled) != 0;
  const bool planar = p.PlaneLayout == 2 && p.SampleCount > 1;
  layout.planes = planar ? p.SampleCount : 1;
  layout.blockSamples = planar ? 1 : p.SampleCount;
  layout.sampleBits = p.SampleBits;
  const uint64_t pixelBits = uint64_t{p.SampleBits} * layout.blockSamples;
  layout.imageRowBytes = p.RowBytes;
  layout.blockWidth = layout.tiled ? p.TileSizeX : width;
  layout.blockRowBytes = (pixelBits * layout.blockWidth + 7) / 8;
  layout.bigEndian = (p.Flags & ifBigEndian) != 0;
  layout.predictor = p.CompressionKind != TCompressionKind::ckNone && p.PredictorCode == 2;
  layout.reverseBits = (p.Flags & ifBitsReversed) != 0 && !DecoderReversesBits(p.CompressionKind);
  layout.decoderWritesInput = (p.Flags & ifBitsReversed) != 0 && DecoderReversesBits(p.CompressionKind);
  if (layout.tiled) {
    layout.across = static_cast<uint32_t>((uint64_t{width} + p.TileSizeX - 1) / p.TileSizeX);
    layout.down = static_cast<uint32_t>((uint64_t{height} + p.TileSizeY - 1) / p.TileSizeY);
  } else {
    layout.down = static_cast<uint32_t>(blockOffsets_.Length() / layout.planes);
  }
  p.StripTotal = static_cast<uint32_t>(blockOffsets_.Length());

  const std::unique_ptr<TDecoder> decoder = CreateDecoder(source, layout);
  TDecodingSession session{decoder.get()};
  if (decoder) decoder->StartDecoding();

  // One band of picture rows per plane: a strip, or a row of tiles put side by side.
  const uint64_t bandCapacity = layout.tiled ? p.TileSizeY : std::min<uint64_t>(p.StripRowCounts[0], height);
  std::vector<std::vector<uint8_t>> bands(layout.planes);
  std::vector<uint8_t> tile;
  if (layout.tiled) tile.resize(layout.blockRowBytes * p.TileSizeY);
  std::vector<const void*> sources(layout.planes);
  TColorManager& colors = ColorManager();

  p.RowCursor = 0;
  for (uint32_t band = 0; band < layout.down && p.RowCursor < height; ++band) {
    const uint32_t firstRow = p.RowCursor;
    uint64_t declaredRows = bandCapacity;
    if (!layout.tiled) {
      const TCardinalArray& counts = p.StripRowCounts;
      declaredRows = counts[std::min<size_t>(band, counts.Length() - 1)];
    }
    const auto rows = static_cast<uint32_t>(std::min<uint64_t>(declaredRows, height - firstRow));
    if (rows == 0) continue;
    bool held = false, missing = false;  // blocks of the band the file holds, or ends before
    auto read = [&](uint32_t index, uint32_t blockRows, uint8_t* target) {
      const bool got = ReadBlock(source, layout, decoder.get(), index, blockRows, target);
      held = held || got;
      missing = missing || !got;
    };
    for (uint32_t plane = 0; plane < layout.planes; ++plane) {
      std::vector<uint8_t>& buffer = bands[plane];
      const uint64_t bandBytes = layout.imageRowBytes * rows;
      CheckWorkingMemory(bandBytes * layout.planes, kName);
      if (bandBytes > std::numeric_limits<int32_t>::max()) RaiseChunkLimit(kName, bandBytes);
      if (buffer.size() < bandBytes) buffer.resize(bandBytes);
      if (!layout.tiled) {
        read(plane * layout.down + band, rows, buffer.data());
      } else {
        const uint32_t tileRows = p.TileSizeY;
        for (uint32_t across = 0; across < layout.across; ++across) {
          const uint64_t index = (uint64_t{plane} * layout.down + band) * layout.across + across;
          p.RowCursor = firstRow;
          read(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)), tileRows, tile.data());
          // Clipped at the picture's right edge and bottom.
          const uint64_t x0 = uint64_t{across} * p.TileSizeX;
          const uint64_t pixels = std::min<uint64_t>(p.TileSizeX, width - x0);
          const uint64_t startBit = x0 * pixelBits;
          const uint64_t copyBits = pixels * pixelBits;
          for (uint32_t r = 0; r < rows; ++r) {
            const uint8_t* from = tile.data() + r * layout.blockRowBytes;
            uint8_t* to = buffer.data() + r * layout.imageRowBytes;
            if (startBit % 8 == 0)
              std::memcpy(to + startBit / 8, from, (copyBits + 7) / 8);
            else
              CopyBits(from, to, startBit, copyBits);
          }
        }
      }
      p.RowCursor = firstRow;
    }
    // Where the file ends, a strip's rows are gone; a row of tiles keeps the tiles it holds.
    if (layout.tiled ? !held : missing) break;
    for (uint32_t r = 0; r < rows; ++r) {
      for (uint32_t plane = 0; plane < layout.planes; ++plane)
        sources[plane] = bands[plane].data() + r * layout.imageRowBytes;
      colors.TransformRow(std::span<const void* const>(sources), ScanLine(static_cast<int32_t>(p.RowCursor)), width);
      ++p.RowCursor;
      RowProgress(p.RowCursor, height);
    }
    if (missing) break;
  }
  // Rows no strip reached stay black.
  for (uint32_t y = p.RowCursor; y < height; ++y) {
    std::memset(ScanLine(static_cast<int32_t>(y)), 0, RowStride());
  }
  if (colors.TargetScheme() == TSampleScheme::ssBGRA && p.HasAlphaSamples) SetHasAlpha(true);
  Orient(orientation_);
  blockOffsets_.Clear();
  blockByteCounts_.Clear();
  packed_ = {};
}

}  // namespace zembo
