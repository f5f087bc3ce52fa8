/*
 * Reads TIFF and BigTIFF pictures in three steps that share member state. ParseImageProperties
 * follows the directory chain to the requested image, keeps that directory's entries sorted by tag
 * in directory_, and turns the tags into picture properties. PrepareImage reads the strip or tile
 * offsets, refuses compressions, sample formats and layouts it cannot decode, and configures the
 * colour manager, either directly or through a sample normaliser; it also checks working memory.
 * DecodeImage cuts the data into bands (one strip, or one row of tiles, per plane) and decodes
 * each block through ReadBlock, which also undoes the predictor. It then converts every row into
 * the bitmap and applies the orientation last. Each step reads what the previous one stored, so
 * they run in that order.
 */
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
#include "compression/lzma.h"
#include "compression/lzw.h"
#include "compression/rle.h"
#include "compression/thunder.h"
#include "compression/tiff_jpeg.h"
#include "compression/zstd.h"
#include "graphic/graphic_strings.h"
#include "platform/byte_order.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/messages.h"
#include "platform/streams.h"

namespace zembo {

namespace {

// A classic header is the byte-order mark, the version and a 32-bit offset of the first directory.
// BigTIFF adds an offset size and a reserved word, and widens the offset to 64 bits, for 16 bytes
// in all.
constexpr size_t kHeaderSize = 8;
constexpr size_t kBigHeaderSize = 16;
constexpr uint16_t kVersion = 42;
constexpr uint16_t kBigVersion = 43;  // 64-bit offsets, counts and value fields
// Passed to CheckWorkingMemory and RaiseChunkLimit, so that their refusals name the format.
constexpr const char* kName = "TIFF";

// Tags.
constexpr uint16_t kImageWidth = 256;
constexpr uint16_t kImageLength = 257;
constexpr uint16_t kBitsPerSample = 258;
constexpr uint16_t kCompression = 259;
constexpr uint16_t kPhotometric = 262;
constexpr uint16_t kFillOrder = 266;
constexpr uint16_t kOrientation = 274;
// The tags are listed by name rather than in numeric order. Lookups go through FindTag on the
// sorted directory, so the order here does not matter.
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
constexpr uint16_t kReferenceBlackWhite = 532;
constexpr uint16_t kSampleFormat = 339;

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
  // No field type here has the values 14 or 15. Types 16 to 18 are the 64-bit integers and
  // directory offsets that only BigTIFF files use.
  kLong8 = 16,
  kSLong8 = 17,
  kIfd8 = 18,
};

// Bytes per value, by field type; types beyond the table have no values.
constexpr uint8_t kTypeSizes[19] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};

// An unknown type gives 0. ReadDirectory then takes the entry's field as an offset, and ValueBytes
// reports 0 bytes for it.
uint32_t TypeSize(uint16_t type) { return type < std::size(kTypeSizes) ? kTypeSizes[type] : 0; }

// Bytes of an entry's values, saturated: the count is the file's to choose.
uint64_t ValueBytes(const TDirectoryEntry& entry) {
  // The division guards the multiplication. For example, 2^62 values of an 8-byte type exceed
  // max/8, so the result saturates instead of wrapping to a small number. Later comparisons with
  // the file's size then refuse the entry.
  const uint32_t size = TypeSize(entry.ValueType);
  if (size != 0 && entry.ValueCount > std::numeric_limits<uint64_t>::max() / size)
    return std::numeric_limits<uint64_t>::max();
  return entry.ValueCount * size;
}

// These predicates are what TagValues is given to accept an entry: bytes or integers for
// ReadTagBytes, integers for offsets and cardinals, and any number for floats.
bool IsByteType(uint16_t type) { return type == kByte || type == kAscii || type == kSByte || type == kUndefined; }
bool IsIntegerType(uint16_t type) {
  return type == kByte || type == kShort || type == kSShort || type == kLong || type == kSLong || type == kLong8 ||
         type == kSLong8;
}
bool IsByteOrIntegerType(uint16_t type) { return IsByteType(type) || IsIntegerType(type); }
bool IsNumberType(uint16_t type) {
  return type == kRational || type == kSRational || type == kFloat || type == kDouble || IsIntegerType(type);
}

// Three 16-bit values (red, green and blue planes) for each of up to 65536 indices. ReadColorMap
// refuses a map with more values before reading it.
constexpr uint32_t kColorMapCapacity = 3 * 65536;

// Marked noreturn, so callers carry on after a failed check as if it had passed only when it did
// pass. Every refusal text gets the same load prefix.
[[noreturn]] void RaiseTIFFError(const std::string& what) { RaiseFormatError("Cannot load image. " + what); }

TCompressionKind CompressionKindOf(uint32_t value) {
  // Only the low 16 bits choose the kind, so a code read as a 32-bit value maps as its 16-bit form
  // would. Codes 8 and 32946 both select Deflate. A kind that comes back here is still refused
  // later unless IsSupported accepts it.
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
    case 34925: return TCompressionKind::ckLZMA;
    case 50000: return TCompressionKind::ckZSTD;
    default: return TCompressionKind::ckUnknown;
  }
}

// The names of the compressions files use that no decoder here reads: the
// refusal says what the file needs.
const char* UnsupportedCompressionName(uint32_t value) {
  // Only codes with a known name are listed; any other code gives nullptr, and the message then
  // carries only the number.
  switch (value) {
    case 6: return "old-style JPEG";
    case 9: return "JBIG (T.85)";
    case 10: return "JBIG (T.43)";
    case 32766: return "NeXT";
    case 32895: return "IT8 CT padding";
    case 32896: return "IT8 linework";
    case 32897: return "IT8 monochrome picture";
    case 32898: return "IT8 binary line art";
    case 32908: return "Pixar film";
    case 32909: return "PixarLog";
    case 32947: return "Kodak DCS";
    case 33003:
    case 33005:
    case 34712: return "JPEG 2000";
    case 34661: return "JBIG";
    case 34676: return "SGI LogLuv";
    case 34677: return "SGI Log24";
    case 34887: return "LERC";
    case 34892: return "lossy JPEG";
    case 34933: return "PNG";
    case 34934: return "JPEG XR";
    case 50001: return "WebP";
    case 50002:
    case 52546: return "JPEG XL";
    default: return nullptr;
  }
}

// Example: 34933 gives "TIFF compression 34933 (PNG) is not supported."; a code with no name, such
// as 40000, gives "TIFF compression 40000 is not supported."
std::string UnsupportedCompressionText(uint32_t value) {
  const char* name = UnsupportedCompressionName(value);
  return "TIFF compression " + std::to_string(value) + (name != nullptr ? std::string(" (") + name + ")" : "") +
         " is not supported.";
}

// This must match CreateDecoder. Every kind accepted here except ckNone gets a decoder there;
// ckNone gets nullptr and is copied raw by ReadBlock. PrepareImage refuses any other kind before a
// byte of pixel data is read.
bool IsSupported(TCompressionKind kind) {
  switch (kind) {
    case TCompressionKind::ckNone:
    case TCompressionKind::ckPackBits:
    case TCompressionKind::ckLZW:
    case TCompressionKind::ckCCITTGroup3:
    case TCompressionKind::ckCCITTGroup4:
    case TCompressionKind::ckCCITTHuffmanRLE:
    case TCompressionKind::ckCCITTHuffmanRLEW:
    case TCompressionKind::ckDeflate:
    case TCompressionKind::ckJPEG:
    case TCompressionKind::ckThunderScan:
    case TCompressionKind::ckZSTD:
    case TCompressionKind::ckLZMA:
      return true;
    default:
      return false;
  }
}

// Samples per pixel a row of the scheme holds.
unsigned SamplesOf(TSampleScheme scheme) {
  // Used by SetUpColors to refuse rows with fewer samples than the scheme's converter reads. Grey,
  // palette and unknown schemes count 1.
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
  // These four get the FillOrder flag in their constructors from CreateDecoder. DecodeImage sets
  // reverseBits for the other kinds and decoderWritesInput for these.
  return kind == TCompressionKind::ckCCITTGroup3 || kind == TCompressionKind::ckCCITTGroup4 ||
         kind == TCompressionKind::ckCCITTHuffmanRLE || kind == TCompressionKind::ckCCITTHuffmanRLEW;
}

// Built at compile time by moving bit b of each byte to bit 7 − b. For example, 0x01 becomes 0x80
// and 0x03 becomes 0xC0.
constexpr std::array<uint8_t, 256> kReversedBits = [] {
  std::array<uint8_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned r = 0;
    for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
    table[i] = static_cast<uint8_t>(r);
  }
  return table;
}();

// Works in place over count bytes; ReadBlock applies it to raw data or to its own copy of packed
// data.
void ReverseBits(uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes[i] = kReversedBits[bytes[i]];
}

// Horizontal differencing undone for one row of pixels of `samples`
// samples each. 8-bit samples go through the shared routines where one
// fits; 16-bit samples are added as 16-bit numbers in the file's byte order.
void UndoPredictor8(uint8_t* row, uint32_t pixels, uint32_t samples) {
  // The first pixel has no left neighbour, so fewer than two pixels leave nothing to undo, and the
  // shared routines are given the count of differenced pixels, pixels − 1. In the general case
  // each byte adds the one a pixel earlier. With two samples, [10, 200, 5, 1] becomes [10, 200,
  // 15, 201].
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

// Runs left to right, so each sample adds a neighbour that is already restored. The running sum
// rebuilds the row, reading and writing in the file's byte order.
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

// The same for 32- and 64-bit samples (integers, or the bit patterns of
// floats, as the writers difference them).
template <typename Word>
void UndoPredictorWide(uint8_t* row, uint32_t pixels, uint32_t samples, bool bigEndian) {
  if (pixels < 2) return;
  constexpr size_t kBytes = sizeof(Word);
  // get assembles a Word most significant byte first. For big-endian data it takes the bytes in
  // stored order, otherwise reversed: little-endian 01 00 00 00 reads as 1. put writes the value's
  // bytes back to the mirrored positions.
  auto get = [bigEndian](const uint8_t* p) {
    Word v = 0;
    for (size_t i = 0; i < kBytes; ++i) v = static_cast<Word>((v << 8) | p[bigEndian ? i : kBytes - 1 - i]);
    return v;
  };
  auto put = [bigEndian](uint8_t* p, Word v) {
    for (size_t i = 0; i < kBytes; ++i) p[bigEndian ? kBytes - 1 - i : i] = static_cast<uint8_t>(v >> (8 * i));
  };
  const size_t total = size_t{pixels} * samples;
  // Word is unsigned, so each sum wraps modulo 2^32 or 2^64, just as a difference taken in those
  // widths does.
  for (size_t i = samples; i < total; ++i)
    put(row + kBytes * i, static_cast<Word>(get(row + kBytes * i) + get(row + kBytes * (i - samples))));
}

// The floating-point predictor: the bytes of a row were split into planes,
// most significant bytes first, and then differenced byte by byte, a
// pixel's samples apart. Undone into samples in the file's byte order.
void UndoFloatPredictor(uint8_t* row, uint32_t pixels, uint32_t samples, uint32_t bytes, bool bigEndian,
                        std::vector<uint8_t>& scratch) {
  // First the whole byte stream is summed, `samples` bytes apart. Then scratch holds plane b (byte
  // b of every sample, most significant first) starting at b × count. Example: two 4-byte
  // little-endian samples. scratch[0] and scratch[1] are their top bytes and go to row[3] and
  // row[7].
  const size_t count = size_t{pixels} * samples;
  const size_t total = count * bytes;
  for (size_t i = samples; i < total; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - samples]);
  scratch.assign(row, row + total);
  for (size_t k = 0; k < count; ++k)
    for (uint32_t b = 0; b < bytes; ++b) row[k * bytes + (bigEndian ? b : bytes - 1 - b)] = scratch[b * count + k];
}

// Copies `bits` bits from the start of source to bit `targetBit` of target,
// most significant bit first: tile rows that start inside a byte of the row.
void CopyBits(const uint8_t* source, uint8_t* target, uint64_t targetBit, uint64_t bits) {
  // Copies bit by bit, setting or clearing each target bit. Example: targetBit 12 puts the first
  // source bit into byte 1 under mask 0x80 >> 4 = 0x08, leaving that byte's other bits as they
  // were.
  for (uint64_t i = 0; i < bits; ++i) {
    const unsigned bit = (source[i / 8] >> (7 - i % 8)) & 1u;
    const uint64_t t = targetBit + i;
    const auto mask = static_cast<uint8_t>(0x80u >> (t % 8));
    target[t / 8] = static_cast<uint8_t>(bit ? target[t / 8] | mask : target[t / 8] & ~mask);
  }
}

// Calls FinishDecoding however the load ends.
struct TDecodingSession {
  // Does not own the decoder. DecodeImage declares the session after the unique_ptr that owns it,
  // so the session is destroyed first, while the decoder still exists.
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
  // Bytes of one block row: a tile row, or a whole picture row for strips. For subsampled YCbCr it
  // is a row of data units, set from StoredRowBytes.
  uint64_t blockRowBytes = 0;
  uint64_t imageRowBytes = 0;    // one plane of a whole picture row
  uint32_t across = 1;           // tiles per picture row
  // For tiles this is ceil(height / tile height). For strips it is the offset count divided by the
  // planes, so plane p's strip b sits at index p × down + b.
  uint32_t down = 0;             // strips or tiles per plane, top to bottom
  bool bigEndian = false;
  bool predictor = false;
  bool floatPredictor = false;  // predictor 3
  bool reverseBits = false;
  bool decoderWritesInput = false;  // the fax decoders turn the bits of FillOrder 2 data round in place
};

const GraphicClass TTIFFGraphic::Class = ReaderClass<TTIFFGraphic>();

TTIFFGraphic::TTIFFGraphic(const TReaderTraits& traits) : TRasterGraphic(traits) {}
TTIFFGraphic::~TTIFFGraphic() = default;

// A classic header needs only its 8 bytes, with the first directory's offset below the bytes left
// in the stream. A BigTIFF header needs 16 bytes, offset size 8, the reserved word 0 and an offset
// inside the stream.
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

// Every field a directory may set is reset first, so a second image of the file does not inherit
// the last one's YCbCr data or orientation. tiffBase_ records where the header starts; all file
// offsets are added to it, so a TIFF inside a larger stream is read from its own start.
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
  // A directory without width or length gives 0 through TagValue's default and is not an image.
  if (p.PixelWidth == 0 || p.PixelHeight == 0) return false;

  ReadTagCardinals(source, kRowsPerStrip, p.StripRowCounts);
  // RowsPerStrip absent, or 2^32 − 1, means one strip holding every row. A 480-row picture then
  // gets StripRowCounts {480}.
  if (p.StripRowCounts.Empty() || p.StripRowCounts[0] == 0xFFFFFFFF) {
    p.StripRowCounts.SetLength(1);
    p.StripRowCounts[0] = p.PixelHeight;
  }
  p.SampleCount = static_cast<uint8_t>(TagValue(kSamplesPerPixel, 1));
  TCardinalArray bits;
  ReadTagCardinals(source, kBitsPerSample, bits);
  // Only the first BitsPerSample value is kept, and every sample is taken to have that width. An
  // absent tag means 1 bit.
  sampleBits_ = bits.Empty() ? 1 : bits[0];
  p.SampleBits = static_cast<uint8_t>(sampleBits_);
  TCardinalArray formats;
  ReadTagCardinals(source, kSampleFormat, formats);
  sampleFormat_ = formats.Empty() ? 1 : formats[0];
  p.TileSizeX = TagValue(kTileWidth, 0);
  p.TileSizeY = TagValue(kTileLength, 0);
  if (p.TileSizeX > 0 && p.TileSizeY > 0) p.Flags |= ifTiled;
  photometric_ = TagValue(kPhotometric, 0);
  const auto photometric = static_cast<uint8_t>(photometric_);
  // Samples beyond the colour's own are extra; only the first can be alpha,
  // premultiplied (1) or straight (2). One of unspecified meaning (0, or no
  // ExtraSamples at all) is dropped: taken as alpha it would hide pictures.
  colourSamples_ = photometric == 2 || photometric == 6 || photometric == 8 ? 3 : photometric == 5 ? 4 : 1;
  TCardinalArray extra;
  ReadTagCardinals(source, kExtraSamples, extra);
  extraKind_ = p.SampleCount > colourSamples_ && !extra.Empty() ? extra[0] : 0;
  p.HasAlphaSamples = extraKind_ == 1 || extraKind_ == 2;
  p.PixelBits = static_cast<uint8_t>(p.SampleBits * p.SampleCount);
  // Data without a Compression tag is uncompressed; an explicit 0 is no known kind.
  p.CompressionKind = CompressionKindOf(TagValue(kCompression, 1));

  // Photometric 0 is grey where 0 is white. ifMinIsWhite makes SetUpPalette build an inverted grey
  // palette, and SetUpSamples sets the normaliser's whiteIsZero.
  switch (photometric) {
    case 0:
      p.Scheme = TSampleScheme::ssGrey;
      p.Flags |= ifMinIsWhite;
      break;
    case 1: p.Scheme = TSampleScheme::ssGrey; break;
    // Four or more samples count as RGBA whatever ExtraSamples says; SetUpColors targets plain BGR
    // when HasAlphaSamples is false.
    case 2: p.Scheme = p.SampleCount < 4 ? TSampleScheme::ssRGB : TSampleScheme::ssRGBA; break;
    case 3: p.Scheme = TSampleScheme::ssPalette; break;
    case 5: p.Scheme = TSampleScheme::ssCMYK; break;
    case 6: {
      p.Scheme = TSampleScheme::ssYCbCr;
      TByteArray subsampling;
      ReadTagBytes(source, kYCbCrSubSampling, subsampling);
      // Factors the file leaves out are the usual 2.
      p.ChromaSubsampling.SetLength(2);
      // A tag with one value keeps it for the horizontal factor: {4} gives 4 × 2, and no tag gives
      // 2 × 2.
      p.ChromaSubsampling[0] = subsampling.Length() > 0 ? subsampling[0] : 2;
      p.ChromaSubsampling[1] = subsampling.Length() > 1 ? subsampling[1] : 2;
      chromaPositioning_ = TagValue(kYCbCrPositioning, 1);
      ReadTagFloats(source, kYCbCrCoefficients, chromaCoefficients_);
      TFloatArray levels;
      ReadTagFloats(source, kReferenceBlackWhite, levels);
      // The defaults put luma on 0 to 255 and both chroma channels around 128. A
      // ReferenceBlackWhite tag with fewer than six values is ignored.
      referenceBlackWhite_ = {0, 255, 128, 255, 128, 255};
      if (levels.Length() >= 6)
        for (size_t i = 0; i < 6; ++i) referenceBlackWhite_[i] = levels[i];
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
  // Only 2 is treated as planar below, so 0 (no tag) and 1 both read as interleaved samples.
  p.PlaneLayout = TagValue(kPlanarConfiguration, 0);
  p.DpiX = ReadTagFloat(source, kXResolution, 0);
  p.DpiY = ReadTagFloat(source, kYResolution, 0);
  // Unit 3 is centimetres: dots per centimetre times 2.54 gives dots per inch, so 118.11 becomes
  // 300. Units 1 and 2 leave the values as read.
  if (TagValue(kResolutionUnit, 2) == 3) {
    p.DpiX *= 2.54f;
    p.DpiY *= 2.54f;
  }
  // The default is 0, so an absent tag and 1 both mean no predictor; the checks elsewhere test for
  // 2 and 3.
  p.PredictorCode = TagValue(kPredictor, 0);
  if (TagValue(kFillOrder, 1) == 2) p.Flags |= ifBitsReversed;
  orientation_ = TagValue(kOrientation, 1);
  if (orientation_ < 1 || orientation_ > 8) orientation_ = 1;
  return true;
}

// Reads the header at the source's position, then skips imageIndex directories along the chain.
// Only the directory it stops at is decoded. It returns false on a bad header, an offset outside
// the file, a chain that loops, or a chain that ends before the requested image.
bool TTIFFGraphic::ReadDirectory(TByteSource& source, uint32_t imageIndex) {
  uint8_t header[kBigHeaderSize];
  if (source.ReadSome(header, kHeaderSize) != kHeaderSize) return false;
  TImageProperties& p = Properties();
  const bool big = header[0] == 'M' && header[1] == 'M';
  if (!big && !(header[0] == 'I' && header[1] == 'I')) return false;
  // Every later read of a value from the file depends on this flag, including the colour manager's
  // byte swapping in SetUpColors.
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
  // Saturated: a BigTIFF offset past 4 GiB shows as the largest 32-bit value.
  p.FirstDirectory = static_cast<uint32_t>(std::min<uint64_t>(offset, std::numeric_limits<uint32_t>::max()));
  // Entry count, entry, value field and next-directory offset sizes.
  const size_t countSize = bigOffsets_ ? 8 : 2;
  const size_t entrySize = bigOffsets_ ? 20 : 12;
  const size_t fieldSize = bigOffsets_ ? 8 : 4;
  auto getOffset = [&](const uint8_t* b) { return bigOffsets_ ? get64(b) : uint64_t{get32(b)}; };

  // The bytes from the TIFF header to the end of the source; all offsets are compared with this.
  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  // A chain that comes back to a directory it has passed would never end.
  std::set<uint64_t> visited;
  uint8_t word[8];
  for (;;) {
    // An offset too close to the end to hold the entry count, or one already passed, ends the
    // search with false.
    if (offset > fileBytes - countSize || !visited.insert(offset).second) return false;
    source.Seek(tiffBase_ + static_cast<int64_t>(offset));
    source.Read(word, countSize);
    const uint64_t count = bigOffsets_ ? get64(word) : get16(word);
    // Entries the file cannot hold are its read error, before anything is allocated for them.
    if (count > (fileBytes - offset - countSize) / entrySize) source.RaiseReadError();
    if (imageIndex == 0) {
      // Both the raw entries and the decoded TDirectoryEntry records are counted before either is
      // allocated.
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
        // Values that do not fit, or an unknown type of size 0, leave an offset in the field. In a
        // classic file three shorts (6 bytes) are an offset, while two shorts fit.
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
      // Sorted for the binary search in FindTag. A tag listed twice is found once, as whichever
      // copy the unstable sort put first.
      std::sort(directory_.begin(), directory_.end(),
                [](const TDirectoryEntry& a, const TDirectoryEntry& b) { return a.TagCode < b.TagCode; });
      return true;
    }
    // Skipping a directory means passing its entries and reading the next offset. An offset of 0
    // ends the chain before the requested image.
    --imageIndex;
    source.Skip(count * entrySize);
    source.Read(word, fieldSize);
    offset = getOffset(word);
    if (offset == 0) return false;
  }
}

// lower_bound needs the order ReadDirectory sorted into; index is set only when the function
// returns true.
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

// count saturates at 2^32 − 1. A single value is masked to its type's width, so ImageWidth stored
// as a SHORT of 640 gives 640. A single rational or float gives defaultValue. For several values
// the field's low 32 bits are returned as they stand, which is an offset or packed values.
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

// Values that fit in the field come from ValueField as little-endian bytes, since ReadDirectory
// packed them that way, so bigEndian is false. Otherwise they are read from the file in its own
// byte order, and bigEndian tells RawValue which order that is.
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
  // Compared by subtraction, so a large offset plus a large size cannot wrap past the file's end
  // and pass.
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

// zeroDenominator is what a rational with denominator 0 yields: ReadTagFloats passes 0 and
// ReadTagFloat its default. Example: 300/1 gives 300, and x/0 gives the fallback.
float RealValue(const std::vector<uint8_t>& data, uint16_t type, size_t i, bool big, float zeroDenominator) {
  const uint32_t size = TypeSize(type);
  if (type == kRational || type == kSRational) {
    const uint8_t* p = data.data() + i * size;
    const uint32_t numerator = big ? GetBE32(p) : GetLE32(p);
    const uint32_t denominator = big ? GetBE32(p + 4) : GetLE32(p + 4);
    return denominator == 0 ? zeroDenominator : static_cast<float>(static_cast<double>(numerator) / denominator);
  }
  const uint64_t raw = RawValue(data, size, i, big);
  // FLOAT and DOUBLE are reinterpreted from their raw bits; integers are converted by value.
  if (type == kFloat) return std::bit_cast<float>(static_cast<uint32_t>(raw));
  if (type == kDouble) return static_cast<float>(std::bit_cast<double>(raw));
  return static_cast<float>(raw);
}

}  // namespace

// Returns null, leaving data untouched, when the tag is absent, has no values, has a type the
// predicate refuses, or has several values where single is requested.
const TDirectoryEntry* TTIFFGraphic::TagValues(TByteSource& source, uint16_t tag, bool (*accepts)(uint16_t),
                                              bool single, std::vector<uint8_t>& data, bool& bigEndian) const {
  size_t index;
  if (!FindTag(tag, index)) return nullptr;
  const TDirectoryEntry& e = directory_[index];
  if (e.ValueCount == 0 || (single && e.ValueCount != 1) || !accepts(e.ValueType)) return nullptr;
  data = TagData(source, e, bigEndian);
  return &e;
}

// Each value is cut to its low byte; an absent or refused tag leaves bytes empty.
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

// Values wider than 32 bits saturate, so a BigTIFF count past 4 GiB reads as the largest cardinal
// rather than a wrapped small one.
void TTIFFGraphic::ReadTagCardinals(TByteSource& source, uint16_t tag, TCardinalArray& values) const {
  TOffsetArray wide;
  ReadTagOffsets(source, tag, wide);
  values.Clear();
  if (wide.Empty()) return;
  values.SetLength(wide.Length());
  constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
  for (size_t i = 0; i < wide.Length(); ++i) values[i] = static_cast<uint32_t>(std::min(wide[i], kMost));
}

// Values are kept at full 64-bit width for strip and tile offsets and byte counts.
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

// Takes the tag only with exactly one value; otherwise, and for a zero denominator, defaultValue
// is returned.
float TTIFFGraphic::ReadTagFloat(TByteSource& source, uint16_t tag, float defaultValue) const {
  std::vector<uint8_t> data;
  bool big;
  const TDirectoryEntry* e = TagValues(source, tag, IsNumberType, true, data, big);
  return e == nullptr ? defaultValue : RealValue(data, e->ValueType, 0, big, defaultValue);
}

// Decides whether rows go straight to the colour manager or first through the sample normaliser
// (normalise_), and refuses what neither can read. Both results are reset first, so a refusal
// part-way leaves them cleared.
void TTIFFGraphic::SetUpSamples() {
  const TImageProperties& p = ImageProperties();
  normalise_ = false;
  sampleLayout_ = TSampleLayout{};
  const uint32_t bits = sampleBits_;
  const std::string depth = std::to_string(bits) + "-bit";
  const bool floating = sampleFormat_ == 3;
  if (sampleFormat_ == 2) RaiseTIFFError("TIFF files with signed integer samples are not supported.");
  if (sampleFormat_ == 5 || sampleFormat_ == 6) RaiseTIFFError("TIFF files with complex samples are not supported.");
  // Format 1 is unsigned integers, 3 floating point; 4 passes too and takes the integer path,
  // since floating is false.
  if (sampleFormat_ != 1 && sampleFormat_ != 3 && sampleFormat_ != 4)
    RaiseTIFFError("TIFF sample format " + std::to_string(sampleFormat_) + " is not supported.");
  if (floating && bits != 16 && bits != 24 && bits != 32 && bits != 64)
    RaiseTIFFError("TIFF files with " + depth + " floating-point samples are not supported.");
  // Integers from 1 to 32 bits pass here; depths such as 12 are read through the normaliser below.
  if (!floating && (bits == 0 || bits > 32))
    RaiseTIFFError("TIFF files with " + depth + " samples are not supported.");
  if (p.Scheme == TSampleScheme::ssNone)
    RaiseTIFFError("TIFF files with photometric interpretation " + std::to_string(photometric_) +
                   " are not supported.");
  // The converters take as many samples as the scheme has, whatever the
  // count says: rows with fewer would be read past their end.
  if (p.SampleCount < colourSamples_) throw EColorConversionError(strings::kSampleCountMismatch);

  const bool alpha = p.HasAlphaSamples;
  const bool extras = p.SampleCount > colourSamples_;
  const bool wholeBytes = bits == 8 || bits == 16;
  // A predictor counts only on compressed data, the same test DecodeImage uses, so an uncompressed
  // file with a Predictor tag is read unchanged.
  const bool predicted = p.CompressionKind != TCompressionKind::ckNone && p.PredictorCode >= 2;
  if (predicted && p.PredictorCode == 2 && bits != 8 && bits != 16 && bits != 32 && bits != 64)
    RaiseTIFFError("TIFF files with the horizontal predictor on " + depth + " samples are not supported.");
  if (predicted && p.PredictorCode == 3 && !floating)
    RaiseTIFFError("TIFF files with the floating-point predictor on integer samples are not supported.");

  // What the colour manager reads straight from the decoded rows.
  switch (p.Scheme) {
    // The normaliser is used wherever the colour manager cannot read rows as stored. Examples:
    // 12-bit grey normalises; 8-bit RGB with straight alpha does not, while premultiplied alpha
    // (extraKind_ 1) does.
    case TSampleScheme::ssGrey:
      normalise_ = floating || extras || (bits != 1 && bits != 4 && bits != 8 && bits != 16);
      break;
    case TSampleScheme::ssPalette:
      normalise_ = floating || extras || (bits != 1 && bits != 4 && bits != 8);
      break;
    case TSampleScheme::ssRGB:
    case TSampleScheme::ssRGBA:
      normalise_ = floating || !wholeBytes || p.SampleCount > 4 || extraKind_ == 1;
      break;
    case TSampleScheme::ssCMYK:
      normalise_ = floating || !wholeBytes || extras;
      break;
    case TSampleScheme::ssLab:
      if (floating || !wholeBytes)
        RaiseTIFFError("TIFF files with " + depth + " CIE L*a*b* samples are not supported.");
      if (extras) RaiseTIFFError("TIFF files with CIE L*a*b* and extra samples are not supported.");
      break;
    case TSampleScheme::ssYCbCr:
      if (floating || bits != 8) RaiseTIFFError("TIFF files with " + depth + " YCbCr samples are not supported.");
      if (extras) RaiseTIFFError("TIFF files with YCbCr and extra samples are not supported.");
      normalise_ = true;
      break;
    default: break;
  }
  // Rows read directly need no sample layout; it stays as reset above.
  if (!normalise_) return;

  TSampleLayout& l = sampleLayout_;
  l.bits = bits;
  l.floating = floating;
  l.bigEndian = (p.Flags & ifBigEndian) != 0;
  l.samples = p.SampleCount;
  l.colourSamples = colourSamples_;
  // Alpha is the sample right after the colours, as ParseImageProperties decided; -1 means none.
  l.alphaSample = alpha ? static_cast<int32_t>(colourSamples_) : -1;
  l.associatedAlpha = extraKind_ == 1;
  l.planar = p.PlaneLayout == 2 && p.SampleCount > 1;
  l.whiteIsZero = (p.Flags & ifMinIsWhite) != 0;
  switch (p.Scheme) {
    case TSampleScheme::ssGrey: l.output = alpha ? TNormalisedSamples::nsRGB : TNormalisedSamples::nsGrey; break;
    case TSampleScheme::ssPalette:
      if (floating) RaiseTIFFError("TIFF palette files with floating-point indices are not supported.");
      if (bits > 16) RaiseTIFFError("TIFF palette files with " + depth + " indices are not supported.");
      // Indices up to 8 bits without alpha stay indexed. Wider indices, or alpha, are looked up
      // into RGB through the colourMap SetUpPalette fills.
      l.output = alpha || bits > 8 ? TNormalisedSamples::nsRGB : TNormalisedSamples::nsIndex;
      break;
    case TSampleScheme::ssCMYK: l.output = TNormalisedSamples::nsCMYK; break;
    case TSampleScheme::ssYCbCr: {
      l.output = TNormalisedSamples::nsYCbCr;
      l.subsamplingX = p.ChromaSubsampling[0];
      l.subsamplingY = p.ChromaSubsampling[1];
      // Only factors 1, 2 and 4 pass, for example 2 × 2 or 4 × 1; a factor of 3 is refused.
      auto valid = [](uint32_t f) { return f == 1 || f == 2 || f == 4; };
      if (!valid(l.subsamplingX) || !valid(l.subsamplingY))
        RaiseTIFFError("TIFF YCbCr subsampling " + std::to_string(l.subsamplingX) + " x " +
                       std::to_string(l.subsamplingY) + " is not supported.");
      // Subsampled data comes in interleaved units, which the normaliser reads only without planes
      // or predictor.
      if (l.subsamplingX * l.subsamplingY > 1) {
        if (l.planar) RaiseTIFFError("TIFF files with subsampled YCbCr in planes are not supported.");
        if (predicted) RaiseTIFFError("TIFF files with subsampled YCbCr and a predictor are not supported.");
      }
      l.referenceBlackWhite = referenceBlackWhite_;
      break;
    }
    default: l.output = TNormalisedSamples::nsRGB; break;
  }
}

// The normaliser always hands over 8-bit samples. Grey and index rows stay as they are; every
// other output is converted to BGR, or BGRA with alpha.
void TTIFFGraphic::SetUpNormalisedColors() {
  TColorManager& colors = ColorManager();
  const TSampleLayout& l = sampleLayout_;
  const bool alpha = l.alphaSample >= 0;
  // Alpha is written into the bitmap after the colours.
  const TRowFormat colours{alpha ? TSampleScheme::ssBGRA : TSampleScheme::ssBGR, 8, alpha ? 4u : 3u};
  switch (l.output) {
    case TNormalisedSamples::nsGrey:
      colors.Configure({TSampleScheme::ssGrey, 8, 1}, {TSampleScheme::ssGrey, 8, 1});
      break;
    case TNormalisedSamples::nsIndex:
      colors.Configure({TSampleScheme::ssPalette, 8, 1}, {TSampleScheme::ssPalette, 8, 1});
      break;
    case TNormalisedSamples::nsCMYK: colors.Configure({TSampleScheme::ssCMYK, 8, 4}, colours); break;
    case TNormalisedSamples::nsYCbCr: colors.Configure({TSampleScheme::ssYCbCr, 8, 3}, colours); break;
    default: colors.Configure({TSampleScheme::ssRGB, 8, 3}, colours); break;
  }
  SetPixelFormat(colors.BitmapFormatFor(1));
}

// Big-endian files have their 16-bit samples swapped by the colour manager. With JPEG,
// SetUpSamples is not run and its output layout is configured instead.
void TTIFFGraphic::SetUpColors() {
  const TImageProperties& p = ImageProperties();
  TColorManager& colors = ColorManager();
  TSampleFlags flags = (p.Flags & ifBigEndian) != 0 ? TSampleFlags::sfSwapBytes : TSampleFlags{};
  colors.SetSourceFlags(flags);
  const bool jpeg = p.CompressionKind == TCompressionKind::ckJPEG || p.CompressionKind == TCompressionKind::ckOldJPEG;
  if (!jpeg) {
    SetUpSamples();
    if (normalise_) {
      SetUpNormalisedColors();
      return;
    }
  } else {
    normalise_ = false;
  }
  // The JPEG decoder turns YCbCr and RGB into blue, green, red rows; the
  // other images it gives as stored.
  const bool jpegBGR = p.CompressionKind == TCompressionKind::ckJPEG &&
                       TTIFFJPEGDecoder::GivesBlueGreenRed(TagValue(kPhotometric, 0), p.SampleCount, p.PlaneLayout);
  // YCbCr and RGB data leave the JPEG decoder as BGR, so the converter reads them as BGR.
  const TSampleScheme scheme = jpegBGR ? TSampleScheme::ssBGR : p.Scheme;
  TSampleScheme target;
  switch (scheme) {
    case TSampleScheme::ssPalette: target = TSampleScheme::ssPalette; break;
    case TSampleScheme::ssRGB: target = TSampleScheme::ssBGR; break;
    // A fourth sample that is not alpha is dropped.
    case TSampleScheme::ssRGBA: target = p.HasAlphaSamples ? TSampleScheme::ssBGRA : TSampleScheme::ssBGR; break;
    case TSampleScheme::ssCMY:
    case TSampleScheme::ssCMYK:
    case TSampleScheme::ssLab:
    case TSampleScheme::ssYCbCr: target = TSampleScheme::ssBGR; break;
    default: target = scheme; break;
  }
  // Lab's L* is stored as 0..255.
  if (scheme == TSampleScheme::ssLab) flags |= TSampleFlags::sfLabScaledL;
  // 16-bit samples become 8-bit ones; BGR and CMYK targets hold 3 samples. Example: 16-bit RGB of
  // 3 samples converts from RGB 16 × 3 to BGR 8 × 3.
  colors.Configure({scheme, p.SampleBits, p.SampleCount, flags},
                   {target, p.SampleBits == 16 ? 8u : p.SampleBits,
                    scheme == TSampleScheme::ssCMYK || target == TSampleScheme::ssBGR ? 3u : p.SampleCount});
  // The converters take as many samples as the scheme has, whatever the
  // count says: rows with fewer would be read past their end. A depth the
  // colour manager refuses is reported first.
  if (p.SampleCount < SamplesOf(scheme)) throw EColorConversionError(strings::kSampleCountMismatch);
  SetPixelFormat(colors.BitmapFormatFor(1));
}

// The count is checked before reading, so an oversized map is refused with a message instead of an
// allocation.
void TTIFFGraphic::ReadColorMap(TByteSource& source, TCardinalArray& values) const {
  size_t index;
  if (FindTag(kColorMap, index) && directory_[index].ValueCount > kColorMapCapacity)
    RaiseTIFFError("The TIFF colour map of " + std::to_string(directory_[index].ValueCount) +
                   " values is larger than the 196608 values of 65536 colours.");
  ReadTagCardinals(source, kColorMap, values);
}

void TTIFFGraphic::SetUpPalette(TByteSource& source) {
  const TImageProperties& p = ImageProperties();
  TColorManager& colors = ColorManager();
  // A palette read through the normaliser keeps its raw 16-bit values in sampleLayout_.colourMap
  // for the colour-by-colour lookup.
  if (p.Scheme == TSampleScheme::ssPalette && normalise_ && sampleLayout_.output == TNormalisedSamples::nsRGB) {
    // Looked up colour by colour: up to 65536 entries.
    TCardinalArray values;
    ReadColorMap(source, values);
    sampleLayout_.colourMap.resize(values.Length());
    for (size_t i = 0; i < values.Length(); ++i) sampleLayout_.colourMap[i] = static_cast<uint16_t>(values[i]);
    return;
  }
  switch (colors.TargetScheme()) {
    case TSampleScheme::ssPalette: {
      TCardinalArray values;
      ReadColorMap(source, values);
      const auto count = static_cast<uint32_t>(values.Length());
      // A missing or empty map leaves the palette as it is.
      if (count == 0) break;
      // As the file stores them: the colour manager swaps the values of a big-endian file.
      const bool big = (p.Flags & ifBigEndian) != 0;
      colorMapValues_.assign(count, 0);
      auto* raw = reinterpret_cast<uint8_t*>(colorMapValues_.data());
      for (uint32_t i = 0; i < count; ++i) {
        if (big)
          PutBE16(raw + 2 * i, values[i]);
        else
          PutLE16(raw + 2 * i, values[i]);
      }
      // The map is three equal planes: red, green, then blue. With 768 values, plane is 256, so
      // green starts at byte 512 and blue at byte 1024.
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
        // Rows reach the colour manager at full resolution.
        const float* weights = chromaCoefficients_.Data();
        colors.ConfigureYCbCr(std::span<const float>(weights, std::min<size_t>(chromaCoefficients_.Length(), 3)), 1,
                              1);
      }
      break;
  }
}

// Returns nullptr for uncompressed data, which ReadBlock then copies raw. The fax decoders get the
// FillOrder flag and the block width. The JPEG decoder gets a pointer to jpegProperties_, so that
// member must outlive it, and ReadBlock updates RowCursor through it.
std::unique_ptr<TDecoder> TTIFFGraphic::CreateDecoder(TByteSource& source, const TBlockLayout& layout) {
  TImageProperties& p = Properties();
  const bool reverse = (p.Flags & ifBitsReversed) != 0;
  switch (p.CompressionKind) {
    case TCompressionKind::ckPackBits: return std::make_unique<TPackbitsRLEDecoder>();
    case TCompressionKind::ckLZW: return std::make_unique<TTIFFLZWDecoder>();
    case TCompressionKind::ckCCITTGroup3:
      return std::make_unique<TCCITTFax3Decoder>(TagValue(kT4Options, 0), reverse, false, layout.blockWidth);
    case TCompressionKind::ckCCITTGroup4: {
      constexpr uint16_t kT6Options = 293;
      return std::make_unique<TCCITTFax4Decoder>(TagValue(kT6Options, 0), reverse, layout.blockWidth);
    }
    case TCompressionKind::ckCCITTHuffmanRLE:
    case TCompressionKind::ckCCITTHuffmanRLEW:
      return std::make_unique<TCCITTMHDecoder>(TagValue(kT4Options, 0), reverse,
                                               p.CompressionKind == TCompressionKind::ckCCITTHuffmanRLEW,
                                               layout.blockWidth);
    case TCompressionKind::ckDeflate:
      // Used for both Deflate codes that CompressionKindOf maps to this kind.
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
      j.Photometric = TagValue(kPhotometric, 0);
      if (p.Scheme == TSampleScheme::ssYCbCr) {
        j.SubsamplingX = p.ChromaSubsampling[0];
        j.SubsamplingY = p.ChromaSubsampling[1];
      }
      j.JPEGTableBytes.assign(p.JPEGTableBytes.Data(), p.JPEGTableBytes.Data() + p.JPEGTableBytes.Length());
      return std::make_unique<TTIFFJPEGDecoder>(&jpegProperties_);
    }
    case TCompressionKind::ckThunderScan: return std::make_unique<TThunderDecoder>(layout.blockWidth);
    case TCompressionKind::ckZSTD: return std::make_unique<TZstdDecoder>();
    case TCompressionKind::ckLZMA: return std::make_unique<TLZMADecoder>();
    default: return nullptr;
  }
}

// Runs before the bitmap is allocated: it refuses unsupported files, configures colours and the
// palette, and checks the memory the decode step will need.
void TTIFFGraphic::PrepareImage(TImageLoad& load) {
  TByteSource& source = load.source;
  TImageProperties& p = Properties();
  SetProgressRect({0, 0, 0, 1});
  const bool tiled = (p.Flags & ifTiled) != 0;
  // Some writers locate tiles with the strip tags: those stand in for the
  // tile tags a tiled picture lacks.
  size_t index;
  // A tiled picture without tile tags has its tiles located through the strip tags.
  const uint16_t offsetsTag = tiled && FindTag(kTileOffsets, index) ? kTileOffsets : kStripOffsets;
  const uint16_t countsTag = tiled && FindTag(kTileByteCounts, index) ? kTileByteCounts : kStripByteCounts;
  // A list of offsets longer than the file could hold is refused before it is read.
  const uint64_t fileBytes = static_cast<uint64_t>(source.Position() - tiffBase_) + source.Remaining();
  // Example: 1,000,000 LONG offsets need 4,000,000 bytes, so a 100 KB file listing them is refused
  // before anything is allocated for the list.
  for (const uint16_t tag : {offsetsTag, countsTag}) {
    if (FindTag(tag, index) && ValueBytes(directory_[index]) > fileBytes)
      RaiseTIFFError("The TIFF file lists " + std::to_string(directory_[index].ValueCount) +
                     " strips or tiles, more than its " + std::to_string(fileBytes) + " bytes could hold.");
  }
  ReadTagOffsets(source, offsetsTag, blockOffsets_);
  ReadTagOffsets(source, countsTag, blockByteCounts_);
  fileEndsEarly_ = false;
  warnedOfEnd_ = false;

  // Refused with the tag's own number and, where known, its name.
  if (!IsSupported(p.CompressionKind)) RaiseTIFFError(UnsupportedCompressionText(TagValue(kCompression, 0)));
  // Each plane of such a file is a JPEG picture of its own at a different
  // size; the decoder takes a plane only at the picture's full size.
  if (p.CompressionKind == TCompressionKind::ckJPEG && p.Scheme == TSampleScheme::ssYCbCr && p.PlaneLayout == 2 &&
      p.SampleCount > 1)
    RaiseTIFFError("TIFF files with YCbCr JPEG data stored in separate planes are not supported.");
  // Must come before SetUpPalette, which depends on normalise_, the sample layout and the colour
  // manager's target scheme.
  SetUpColors();
  SetProgressRect({0, 0, static_cast<int32_t>(load.width), 1});
  SetUpPalette(source);
  const bool planar = p.PlaneLayout == 2 && p.SampleCount > 1;
  const uint64_t pixelBits = uint64_t{p.SampleBits} * (planar ? 1 : p.SampleCount);
  // Example: three interleaved 8-bit samples at width 101 take 303 bytes; one 1-bit plane of width
  // 10 takes 2.
  p.RowBytes = static_cast<uint32_t>((pixelBits * p.PixelWidth + 7) / 8);

  // What the decode step will hold at once: a band of rows per plane, and
  // for tiles one tile, refused before the picture is allocated.
  const uint64_t rowsAtOnce = tiled ? p.TileSizeY : std::min<uint64_t>(p.StripRowCounts[0], p.PixelHeight);
  // One band holds at most one strip's rows, and a planar picture has a band per plane.
  uint64_t working = uint64_t{p.RowBytes} * std::min<uint64_t>(rowsAtOnce, p.PixelHeight) * (planar ? p.SampleCount : 1);
  if (tiled) {
    const uint64_t tileBytes = (pixelBits * p.TileSizeX + 7) / 8 * p.TileSizeY;
    // A tile is decoded into one buffer, and larger than int32 is refused through RaiseChunkLimit.
    if (tileBytes > std::numeric_limits<int32_t>::max()) RaiseChunkLimit(kName, tileBytes);
    working += tileBytes;
  }
  // The normaliser's rows of 8-bit colour and alpha.
  if (normalise_) working += TSampleNormaliser::BufferBytes(sampleLayout_, load.width);
  // A picture turned a quarter round is copied once.
  if (orientation_ >= 5) working += uint64_t{load.height} * ((uint64_t{load.width} * BitsPerPixel() + 31) / 32 * 4);
  // The estimate adds bands, tile, normaliser rows and, for orientations 5 to 8, a turned copy of
  // 32-bit-padded rows.
  CheckWorkingMemory(working, kName);
  // Rows the strips reach are written whole, and the decode step clears the
  // rest and the last byte of rows whose pixels end inside one.
  load.zeroed = false;
}

// Shown at most once per load; PrepareImage resets warnedOfEnd_ and fileEndsEarly_.
void TTIFFGraphic::WarnOfEnd() {
  if (warnedOfEnd_) return;
  warnedOfEnd_ = true;
  ShowWarning("Warning", "The TIFF file ends before the data of all its strips or tiles: the rows it holds are "
                         "kept, the rest is black.");
}

// Returns false only when the file ends before the block, leaving it zeroed. A block beyond the
// offset list also comes back zeroed, but counts as read.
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
  // Once one block lies past the end, every later block is zeroed without reading, and the warning
  // is not repeated.
  if (fileEndsEarly_ || (blockBytes > 0 && blockOffsets_[index] >= fileBytes)) {
    if (!fileEndsEarly_) WarnOfEnd();
    fileEndsEarly_ = true;
    std::memset(target, 0, blockBytes);
    return false;
  }
  source.Seek(tiffBase_ + static_cast<int64_t>(std::min(blockOffsets_[index], fileBytes)));
  // The cursors tell the decoders which block and row they are on. A tile starts at its own row 0,
  // being a picture of its own to the JPEG decoder.
  Properties().StripCursor = index;
  jpegProperties_.RowCursor = layout.tiled ? 0 : Properties().RowCursor;
  if (decoder == nullptr) {
    // A short read keeps what arrived and zeroes the rest; only the bytes read are turned round.
    const size_t got = source.ReadSome(target, blockBytes);
    std::memset(target + got, 0, blockBytes - got);
    if (got < blockBytes) WarnOfEnd();
    if (layout.reverseBits) ReverseBits(target, got);
  } else {
    // Uncompressed blocks are sized by layout; a compressed one cannot be decoded without a byte
    // count.
    if (index >= blockByteCounts_.Length())
      RaiseTIFFError("A compressed strip or tile of the TIFF file has no byte count.");
    // The JPEG decoder tells of data that ends early itself.
    if (blockByteCounts_[index] > source.Remaining() && Properties().CompressionKind != TCompressionKind::ckJPEG)
      WarnOfEnd();
    // Clipped to what the source holds, so a cut-off file decodes its remaining bytes.
    const uint64_t count = std::min<uint64_t>(blockByteCounts_[index], source.Remaining());
    if (count > ReaderLimits().maxChunkBytes || count > std::numeric_limits<int32_t>::max())
      RaiseChunkLimit(kName, count);
    const uint8_t* in;
    uint64_t available = count;
    // A block the source has not read ahead is read straight into the
    // reader's own buffer: taking it through the source's window would move
    // the bytes it holds and read behind them, once more per block.
    const bool copied = layout.reverseBits || layout.decoderWritesInput || source.Buffered() < count;
    if (copied) {
      // Bytes that are turned round are the reader's own copy.
      if (packed_.size() < count) packed_.resize(count);
      source.Read(packed_.data(), count);
      if (layout.reverseBits) ReverseBits(packed_.data(), count);
      in = packed_.data();
    } else {
      // Decoded where the source holds them: no copy of the packed data.
      const std::span<const uint8_t> window = source.Window(count);
      in = window.data();
      available = std::min<uint64_t>(window.size(), count);
    }
    // Output the data does not reach reads as zero. The fax decoders clear
    // their whole output themselves, and the Deflate and PackBits decoders
    // say how much they wrote, so only the rest is cleared; a strip is then
    // written once, not cleared first and written again.
    const TCompressionKind kind = Properties().CompressionKind;
    const bool clearsItself = kind == TCompressionKind::ckCCITTGroup3 || kind == TCompressionKind::ckCCITTGroup4 ||
                              kind == TCompressionKind::ckCCITTHuffmanRLE ||
                              kind == TCompressionKind::ckCCITTHuffmanRLEW;
    const bool tellsWritten = kind == TCompressionKind::ckDeflate || kind == TCompressionKind::ckPackBits;
    if (!clearsItself && !tellsWritten) std::memset(target, 0, blockBytes);
    uint8_t* out = target;
    // Both lengths fit in int32: count is checked above, and the band size is checked before
    // ReadBlock.
    decoder->DecodeBlock(in, out, static_cast<int32_t>(available), static_cast<int32_t>(blockBytes));
    if (tellsWritten) {
      // The inflater moves out past what it wrote; PackBits leaves it and keeps the count.
      const size_t written = kind == TCompressionKind::ckDeflate
                                 ? static_cast<size_t>(out - target)
                                 : static_cast<const TPackbitsRLEDecoder*>(decoder)->OutputUsed();
      std::memset(target + std::min<uint64_t>(written, blockBytes), 0, blockBytes - std::min<uint64_t>(written, blockBytes));
    }
    // Only the window path still has to move the source past the block; the copied path advanced
    // it by reading.
    if (!copied) source.Consume(available);
  }
  // The predictor is undone row by row after decompression, within the block's own width. Example:
  // interleaved 8-bit RGB goes through UndoPredictor8 with 3 samples.
  if (!layout.predictor) return true;
  for (uint32_t r = 0; r < blockRows; ++r) {
    uint8_t* row = target + r * layout.blockRowBytes;
    if (layout.floatPredictor)
      UndoFloatPredictor(row, layout.blockWidth, layout.blockSamples, layout.sampleBits / 8, layout.bigEndian,
                         predictorScratch_);
    else if (layout.sampleBits == 8)
      UndoPredictor8(row, layout.blockWidth, layout.blockSamples);
    else if (layout.sampleBits == 16)
      UndoPredictor16(row, layout.blockWidth, layout.blockSamples, layout.bigEndian);
    else if (layout.sampleBits == 32)
      UndoPredictorWide<uint32_t>(row, layout.blockWidth, layout.blockSamples, layout.bigEndian);
    else if (layout.sampleBits == 64)
      UndoPredictorWide<uint64_t>(row, layout.blockWidth, layout.blockSamples, layout.bigEndian);
    else if (layout.blockRowBytes > 1)
      UndoPredictor1(row, layout.blockRowBytes - 1);
  }
  return true;
}

// Reads every band into per-plane buffers, converts each of its rows into the bitmap, then zeroes
// the rows no data reached and applies the orientation.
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
  // Predictor 3 is undone only for floating samples on the normaliser path; otherwise it is left
  // as stored.
  layout.predictor = p.CompressionKind != TCompressionKind::ckNone &&
                     (p.PredictorCode == 2 || (p.PredictorCode == 3 && normalise_ && sampleLayout_.floating));
  layout.floatPredictor = layout.predictor && p.PredictorCode == 3;
  // Subsampled YCbCr is stored in rows of data units, each covering
  // `unitRows` picture rows and `unitWidth` pixels.
  const bool units = normalise_ && sampleLayout_.output == TNormalisedSamples::nsYCbCr &&
                     sampleLayout_.subsamplingX * sampleLayout_.subsamplingY > 1;
  const uint32_t unitWidth = units ? sampleLayout_.subsamplingX : 1;
  const uint32_t unitRows = units ? sampleLayout_.subsamplingY : 1;
  // A unit is its luma samples plus one Cb and one Cr byte. A 2 × 2 unit holds (4 + 2) × 8 = 48
  // bits and covers two pixels across.
  const uint64_t unitBits = units ? uint64_t{unitWidth * unitRows + 2} * 8 : pixelBits;
  if (units) {
    layout.blockRowBytes = TSampleNormaliser::StoredRowBytes(sampleLayout_, layout.blockWidth);
    layout.imageRowBytes = TSampleNormaliser::StoredRowBytes(sampleLayout_, width);
  }
  layout.reverseBits = (p.Flags & ifBitsReversed) != 0 && !DecoderReversesBits(p.CompressionKind);
  layout.decoderWritesInput = (p.Flags & ifBitsReversed) != 0 && DecoderReversesBits(p.CompressionKind);
  if (layout.tiled) {
    // Rounded up: width 1000 with 256-pixel tiles gives 4 tiles across, the last one partly
    // outside the picture.
    layout.across = static_cast<uint32_t>((uint64_t{width} + p.TileSizeX - 1) / p.TileSizeX);
    layout.down = static_cast<uint32_t>((uint64_t{height} + p.TileSizeY - 1) / p.TileSizeY);
  } else {
    // Example: planar RGB with 30 offsets gives 10 strips per plane.
    layout.down = static_cast<uint32_t>(blockOffsets_.Length() / layout.planes);
  }
  p.StripTotal = static_cast<uint32_t>(blockOffsets_.Length());

  const std::unique_ptr<TDecoder> decoder = CreateDecoder(source, layout);
  // Declared after the decoder so that it is destroyed first, calling FinishDecoding while the
  // decoder still exists.
  TDecodingSession session{decoder.get()};
  if (decoder) decoder->StartDecoding();

  // One band of picture rows per plane: a strip, or a row of tiles put side by side.
  const uint64_t bandCapacity = layout.tiled ? p.TileSizeY : std::min<uint64_t>(p.StripRowCounts[0], height);
  std::vector<std::vector<uint8_t>> bands(layout.planes);
  std::vector<uint8_t> tile;
  if (layout.tiled) tile.resize(layout.blockRowBytes * p.TileSizeY);
  std::vector<const void*> sources(layout.planes);
  std::vector<const uint8_t*> planeRows(layout.planes);
  TColorManager& colors = ColorManager();
  std::unique_ptr<TSampleNormaliser> normaliser;
  if (normalise_) normaliser = std::make_unique<TSampleNormaliser>(sampleLayout_, width);

  // Rows whose pixels end inside a byte: that byte's offset.
  const uint64_t rowBits = uint64_t{width} * BitsPerPixel();
  const bool partialByte = rowBits % 8 != 0;
  const auto lastByte = static_cast<size_t>(rowBits / 8);

  p.RowCursor = 0;
  // Stops when every row is filled or the bands run out; leftover rows are zeroed after the loop.
  for (uint32_t band = 0; band < layout.down && p.RowCursor < height; ++band) {
    const uint32_t firstRow = p.RowCursor;
    uint64_t declaredRows = bandCapacity;
    if (!layout.tiled) {
      const TCardinalArray& counts = p.StripRowCounts;
      // Later strips reuse the last listed count, which is usually the only one.
      declaredRows = counts[std::min<size_t>(band, counts.Length() - 1)];
    }
    const auto rows = static_cast<uint32_t>(std::min<uint64_t>(declaredRows, height - firstRow));
    if (rows == 0) continue;
    // Rows are counted in data units: 15 rows with 2-row units need 8 stored rows.
    const uint32_t storedRows = (rows + unitRows - 1) / unitRows;
    bool held = false, missing = false;  // blocks of the band the file holds, or ends before
    // held records that some block of the band was read, missing that some block lay past the
    // file's end.
    auto read = [&](uint32_t index, uint32_t blockRows, uint8_t* target) {
      const bool got = ReadBlock(source, layout, decoder.get(), index, blockRows, target);
      held = held || got;
      missing = missing || !got;
    };
    for (uint32_t plane = 0; plane < layout.planes; ++plane) {
      std::vector<uint8_t>& buffer = bands[plane];
      const uint64_t bandBytes = layout.imageRowBytes * storedRows;
      CheckWorkingMemory(bandBytes * layout.planes, kName);
      if (bandBytes > std::numeric_limits<int32_t>::max()) RaiseChunkLimit(kName, bandBytes);
      if (buffer.size() < bandBytes) buffer.resize(bandBytes);
      if (!layout.tiled) {
        read(plane * layout.down + band, storedRows, buffer.data());
      } else {
        const uint32_t tileRows = (p.TileSizeY + unitRows - 1) / unitRows;
        for (uint32_t across = 0; across < layout.across; ++across) {
          // Tiles run plane by plane, then row of tiles, then across. With 4 across and 3 down,
          // plane 1, band 2, tile 3 is (1 × 3 + 2) × 4 + 3 = 23.
          const uint64_t index = (uint64_t{plane} * layout.down + band) * layout.across + across;
          // Reset for each tile so that ReadBlock hands the JPEG decoder the band's first row
          // every time.
          p.RowCursor = firstRow;
          read(static_cast<uint32_t>(std::min<uint64_t>(index, UINT32_MAX)), tileRows, tile.data());
          // Clipped at the picture's right edge and bottom.
          const uint64_t x0 = uint64_t{across} * p.TileSizeX;
          // Example: width 1000 with 256-pixel tiles puts tile 3 at x0 768, with 232 pixels left
          // inside the picture.
          const uint64_t pixels = std::min<uint64_t>(p.TileSizeX, width - x0);
          // Example: 4-bit grey in tiles 3 pixels wide places tile 1 at bit 12, inside a byte, so
          // CopyBits is used instead of memcpy.
          const uint64_t startBit = x0 / unitWidth * unitBits;
          const uint64_t copyBits = (pixels + unitWidth - 1) / unitWidth * unitBits;
          // Only the band's stored rows are copied; tile rows below the picture's bottom are
          // dropped.
          for (uint32_t r = 0; r < storedRows; ++r) {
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
      auto* line = static_cast<uint8_t*>(ScanLine(static_cast<int32_t>(p.RowCursor)));
      // Pixels of less than a byte leave the other bits of a row's last byte alone.
      if (partialByte) line[lastByte] = 0;
      if (normaliser) {
        for (uint32_t plane = 0; plane < layout.planes; ++plane)
          planeRows[plane] = bands[plane].data() + r / unitRows * layout.imageRowBytes;
        normaliser->Convert(std::span<const uint8_t* const>(planeRows), r % unitRows);
        colors.TransformRow(normaliser->Colour(), line, width);
        if (normaliser->HasAlpha()) {
          const uint8_t* alpha = normaliser->Alpha();
          // Alpha goes into the fourth byte of each BGRA pixel, after the colours are written.
          for (uint32_t x = 0; x < width; ++x) line[4 * size_t{x} + 3] = alpha[x];
        }
      } else {
        for (uint32_t plane = 0; plane < layout.planes; ++plane)
          sources[plane] = bands[plane].data() + r * layout.imageRowBytes;
        // Each plane's row is handed to the converter, which combines the planes into one bitmap
        // row.
        colors.TransformRow(std::span<const void* const>(sources), line, width);
      }
      ++p.RowCursor;
      RowProgress(p.RowCursor, height);
    }
    // Strips already stopped at the check above; for tiles, the rows of a partly read band are
    // kept before stopping.
    if (missing) break;
  }
  // Rows no strip reached stay black.
  for (uint32_t y = p.RowCursor; y < height; ++y) {
    // Needed because PrepareImage sets load.zeroed to false, so the bitmap may hold anything in
    // rows never written.
    std::memset(ScanLine(static_cast<int32_t>(y)), 0, RowStride());
  }
  if (colors.TargetScheme() == TSampleScheme::ssBGRA && p.HasAlphaSamples) SetHasAlpha(true);
  // Applied only after every row is in place, since a quarter turn copies the whole picture.
  Orient(orientation_);
  // The offsets and the packed buffer are freed once the load is complete.
  blockOffsets_.Clear();
  blockByteCounts_.Clear();
  packed_ = {};
}

}  // namespace zembo
