#include "platform/jpeg_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/jpeg_session.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "support/reference_image.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::Compare;
using testing::ReadPng;
using testing::SamplePath;
using testing::ToRgba;

// The reference decodes were made with another build of libjpeg; IDCT and
// chroma upsampling may round differently between versions, so a pixel may
// differ by a few levels, but the picture as a whole must be the same.
constexpr int kMaxChannelTolerance = 4;
constexpr double kMeanTolerance = 0.5;

enum class Kind { grey, colour, fails };

struct SampleCase {
  const char* file;
  Kind kind;
  const char* message;  // for Kind::fails: the exact message
};

const SampleCase kSamples[] = {
    {"hopper_baseline_420.jpg", Kind::colour, nullptr},
    {"adobe_rgb_transform0.jpg", Kind::colour, nullptr},
    {"app14_ycck_but_3channels.jpg", Kind::colour, nullptr},
    {"cmyk_adobe_photoshop.jpg", Kind::colour, nullptr},
    {"dnl_marker.jpg", Kind::colour, nullptr},
    {"exif_orientation_6.jpg", Kind::colour, nullptr},  // stored orientation, not rotated
    {"extended_sof1_16bit_dqt.jpg", Kind::colour, nullptr},
    {"fill_bytes_between_segments.jpg", Kind::colour, nullptr},
    {"gray_restart_dri49.jpg", Kind::grey, nullptr},
    {"no_jfif_no_adobe.jpg", Kind::colour, nullptr},
    {"olympus_422_jfxx_thumb.jpg", Kind::colour, nullptr},
    {"progressive_420_ducky.jpg", Kind::colour, nullptr},
    {"progressive_444_14scans.jpg", Kind::colour, nullptr},
    {"truncated_progressive.jpg", Kind::fails, "JPEG error: Premature end of JPEG file"},
    {"lossless_sof3_16bit.jpg", Kind::fails, "JPEG error: Unsupported JPEG process: SOF type 0xc3"},
};

std::vector<uint8_t> SampleBytes(const std::string& name) {
  return ReadFileBytes(SamplePath("jpeg/" + name));
}

// A stream that hands out its bytes a few at a time, as a pipe or a slow
// file may, and does not show them as memory: the picture reads it in chunks
// of its own. It may claim more bytes than it holds, or fail a read.
class TPiecewiseStream : public TStream {
 public:
  explicit TPiecewiseStream(std::vector<uint8_t> bytes, int64_t piece = 1000)
      : bytes_(std::move(bytes)), piece_(piece) {}

  void ClaimSize(int64_t size) { claimedSize_ = size; }
  void FailReadsPast(int64_t offset) { failPast_ = offset; }

  int64_t Read(void* buffer, int64_t count) override {
    const auto held = static_cast<int64_t>(bytes_.size());
    const int64_t n = std::max<int64_t>(0, std::min({count, piece_, held - position_}));
    if (failPast_ >= 0 && position_ + n > failPast_) throw EReadError();
    if (n > 0) std::memcpy(buffer, bytes_.data() + position_, static_cast<size_t>(n));
    position_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    const int64_t base = origin == TSeekOrigin::soBeginning ? 0 : origin == TSeekOrigin::soCurrent ? position_ : Size();
    position_ = std::max<int64_t>(0, base + offset);
    return position_;
  }
  int64_t Size() override { return claimedSize_ >= 0 ? claimedSize_ : static_cast<int64_t>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
  int64_t piece_;
  int64_t position_ = 0;
  int64_t claimedSize_ = -1;
  int64_t failPast_ = -1;
};

// How the bytes reach the picture: from a stream that holds them in memory
// (decoded where they lie) or from one read piece by piece.
enum class Feed { memory, pieces };
constexpr Feed kFeeds[] = {Feed::memory, Feed::pieces};
const char* FeedName(Feed feed) { return feed == Feed::memory ? "memory stream" : "stream read in pieces"; }

std::unique_ptr<TStream> StreamOf(std::vector<uint8_t> bytes, Feed feed) {
  if (feed == Feed::memory) return std::make_unique<TMemoryStream>(std::move(bytes));
  return std::make_unique<TPiecewiseStream>(std::move(bytes));
}

std::string LoadError(std::vector<uint8_t> bytes, Feed feed = Feed::memory) {
  std::unique_ptr<TStream> streamHolder = StreamOf(std::move(bytes), feed);
  TStream& stream = *streamHolder;
  TJPEGImage jpeg;
  try {
    jpeg.LoadFromStream(stream);
  } catch (const EInvalidGraphic& e) {
    return e.Message();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  return "(loaded)";
}

TEST(JpegImage, SamplesMatchTheirReferencesOrFailCleanly) {
  for (const SampleCase& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    if (sample.kind == Kind::fails) {
      EXPECT_EQ(LoadError(SampleBytes(sample.file)), sample.message);
      continue;
    }
    TJPEGImage jpeg;
    jpeg.LoadFromFile(SamplePath(std::string("jpeg/") + sample.file));
    const TBitmap& bitmap = jpeg.Bitmap();
    if (sample.kind == Kind::grey) {
      EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf8bit);
      ASSERT_EQ(bitmap.Palette().size(), 256u);
      for (int i = 0; i < 256; ++i) {
        auto v = static_cast<uint8_t>(i);
        EXPECT_EQ(bitmap.Palette()[static_cast<size_t>(i)], (TPaletteEntry{v, v, v, 0}));
      }
    } else {
      EXPECT_EQ(bitmap.PixelFormat(), TPixelFormat::pf24bit);
    }
    auto expected = ReadPng(SamplePath(std::string("jpeg/") + sample.file + ".ref.png"));
    auto difference = Compare(ToRgba(bitmap), expected, false);
    ASSERT_TRUE(difference.sameSize) << jpeg.Width() << " x " << jpeg.Height() << " vs "
                                     << expected.width << " x " << expected.height;
    EXPECT_EQ(jpeg.Width(), expected.width);
    EXPECT_EQ(jpeg.Height(), expected.height);
    EXPECT_LE(difference.maxChannelDifference, kMaxChannelTolerance);
    EXPECT_LE(difference.meanDifference, kMeanTolerance);
  }
}

// A JPEG that ends right after its scan header: a frame of the given size
// and kind (0xC0 baseline, 0xC2 progressive), one grey component, no data.
std::vector<uint8_t> HeaderOnly(uint8_t sof, uint16_t width, uint16_t height) {
  const uint8_t spectralEnd = sof == 0xC2 ? 0 : 63;
  const std::vector<uint8_t> start = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  const std::vector<uint8_t> frame = {0xFF, sof, 0x00, 0x0B, 8, static_cast<uint8_t>(height >> 8),
                                      static_cast<uint8_t>(height), static_cast<uint8_t>(width >> 8),
                                      static_cast<uint8_t>(width), 1, 1, 0x11, 0};
  const std::vector<uint8_t> scan = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, 0, spectralEnd, 0, 0xFF, 0xD9};
  // Built from whole parts, in place: one copy of each.
  std::vector<uint8_t> d(start.size() + 64 + frame.size() + scan.size(), 1);
  std::copy(start.begin(), start.end(), d.begin());
  std::copy(frame.begin(), frame.end(), d.begin() + static_cast<ptrdiff_t>(start.size() + 64));
  std::copy(scan.begin(), scan.end(), d.end() - static_cast<ptrdiff_t>(scan.size()));
  return d;
}

// Position of the marker segment with the given code, found by walking the
// segments from the start (markers inside an embedded thumbnail don't count).
size_t FindSegment(const std::vector<uint8_t>& d, uint8_t code) {
  size_t i = 2;
  while (i + 4 <= d.size() && d[i] == 0xFF) {
    if (d[i + 1] == code) return i;
    if (d[i + 1] == 0xDA) break;
    i += 2 + (size_t{d[i + 2]} << 8 | d[i + 3]);
  }
  ADD_FAILURE() << "segment not found";
  return d.size();
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

struct DamageCase {
  const char* name;
  Patch patch;  // applied to hopper_baseline_420.jpg (or replacing it)
  const char* message;
};

const DamageCase kDamage[] = {
    {"empty", [](auto& d) { d.clear(); }, "JPEG error: Empty input file"},
    {"start of image only", [](auto& d) { d.resize(2); }, "JPEG error: Premature end of JPEG file"},
    {"not a JPEG", [](auto& d) { d.assign({'G', 'I', 'F', '8'}); },
     "JPEG error: Not a JPEG file: starts with 0x47 0x49"},
    {"cut in the middle of the scan", [](auto& d) { d.resize(d.size() / 2); },
     "JPEG error: Premature end of JPEG file"},
    {"12-bit samples", [](auto& d) { d[FindSegment(d, 0xC0) + 4] = 12; },
     "JPEG error: Unsupported JPEG data precision 12"},
    // Refused on the header alone: decoding would have complained about the
    // missing data instead, after allocating for the whole picture.
    {"65000 x 65000, no data", [](auto& d) { d = HeaderOnly(0xC0, 65000, 65000); },
     "Cannot load image. The JPEG picture of 65000 x 65000 pixels is larger than the limit of 268435456 pixels."},
    {"just over 2^28 pixels, progressive", [](auto& d) { d = HeaderOnly(0xC2, 16385, 16384); },
     "Cannot load image. The JPEG picture of 16385 x 16384 pixels is larger than the limit of 268435456 pixels."},
    // Within the pixel limit, but its coefficients alone would take 512 MiB.
    {"16384 x 16384 progressive, no data", [](auto& d) { d = HeaderOnly(0xC2, 16384, 16384); },
     "JPEG error: The image needs more working memory than its file can fill"},
};

// A progressive file keeps every coefficient until its last scan: 128 bytes
// for each 8 x 8 block, counted against the working-memory limit before
// anything is allocated for them.
TEST(JpegImage, ProgressiveCoefficientsBeyondTheWorkingLimitAreRefusedNamingIt) {
  const std::vector<uint8_t> progressive = HeaderOnly(0xC2, 1024, 1024);
  const uint64_t coefficientBytes = 128 * 128 * 128;
  TReaderLimits limits;
  limits.maxWorkingBytes = coefficientBytes - 1;
  {
    TScopedReaderLimits scoped(limits);
    EXPECT_EQ(LoadError(progressive),
              "Cannot load image. The JPEG file needs 2097152 bytes of working memory; the limit is 2097151 bytes.");
    // A file of one scan needs no coefficient buffer: it fails only for its missing data.
    EXPECT_EQ(LoadError(HeaderOnly(0xC0, 1024, 1024)).find("working memory"), std::string::npos);
  }
  limits.maxWorkingBytes = coefficientBytes;
  TScopedReaderLimits scoped(limits);
  EXPECT_EQ(LoadError(progressive).find("working memory; the limit"), std::string::npos);
}

TEST(JpegImage, DamagedDataFailsWithLibjpegsMessage) {
  for (Feed feed : kFeeds) {
    for (const DamageCase& c : kDamage) {
      SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed));
      std::vector<uint8_t> bytes = SampleBytes("hopper_baseline_420.jpg");
      c.patch(bytes);
      EXPECT_EQ(LoadError(bytes, feed), c.message);
    }
  }
}

TEST(JpegImage, LostRestartMarkerFailsAsCorrupt) {
  std::vector<uint8_t> bytes = SampleBytes("gray_restart_dri49.jpg");
  size_t scan = FindSegment(bytes, 0xDA);
  size_t restart = scan;
  while (restart + 1 < bytes.size() && !(bytes[restart] == 0xFF && bytes[restart + 1] == 0xD0)) ++restart;
  ASSERT_LT(restart + 1, bytes.size());
  bytes.erase(bytes.begin() + static_cast<ptrdiff_t>(restart), bytes.begin() + static_cast<ptrdiff_t>(restart + 2));
  EXPECT_EQ(LoadError(bytes), "JPEG error: Corrupt JPEG data: found marker 0xd1 instead of RST0");
}

TEST(JpegImage, SmallHeaderOnlyImageFailsOnItsMissingData) {
  // Below the size limit the same kind of file is decoded and fails because
  // its data is missing; so the limit is what refused the large ones.
  EXPECT_EQ(LoadError(HeaderOnly(0xC0, 64, 64)), "JPEG error: Corrupt JPEG data: premature end of data segment");
}

// A picture of soft gradients, coded by libjpeg: Huffman or arithmetic
// coding of the same coefficients, so both decode to the same pixels.
std::vector<uint8_t> Encode(int width, int height, int components, bool arithmetic, bool progressive = false,
                            bool noisy = false) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = static_cast<JDIMENSION>(width);
  c.image_height = static_cast<JDIMENSION>(height);
  c.input_components = components;
  c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(&c);
  c.arith_code = arithmetic ? TRUE : FALSE;
  if (progressive) jpeg_simple_progression(&c);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(width * components));
  uint32_t noise = 1;
  while (c.next_scanline < c.image_height) {
    for (size_t i = 0; i < row.size(); ++i) {
      noise = noise * 1103515245u + 12345u;
      row[i] = static_cast<uint8_t>(i / 7 + c.next_scanline / 3 + i % 3 * 40 + (noisy ? noise >> 24 : 0));
    }
    JSAMPROW rows = row.data();
    jpeg_write_scanlines(&c, &rows, 1);
  }
  jpeg_finish_compress(&c);
  std::vector<uint8_t> bytes(buffer, buffer + size);
  jpeg_destroy_compress(&c);
  std::free(buffer);
  return bytes;
}

// A file of one scan whose data cannot fill its picture is decoded before the
// picture is allocated, so a tiny file claiming the largest size fails on its
// missing data without taking the picture's memory (256 MiB for these grey
// ones, 768 MiB in colour); files of several scans are read whole before it.
// The messages are the ones a small picture gives.
TEST(JpegImage, TinyFileClaimingAHugePictureFailsBeforeAllocatingIt) {
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* message;
  } cases[] = {
      {"baseline, header only", HeaderOnly(0xC0, 16384, 16384),
       "JPEG error: Corrupt JPEG data: premature end of data segment"},
      {"baseline, no end of image",
       [] {
         auto d = HeaderOnly(0xC0, 16384, 16384);
         d.resize(d.size() - 2);
         return d;
       }(),
       "JPEG error: Premature end of JPEG file"},
      {"progressive, header only", HeaderOnly(0xC2, 8192, 8192), "JPEG error: Huffman table 0x00 was not defined"},
  };
  // The start of a real picture, cut short, the same.
  std::vector<uint8_t> arithmetic = Encode(2000, 800, 3, true);
  arithmetic.resize(arithmetic.size() / 3);
  for (Feed feed : kFeeds) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", " + FeedName(feed));
      ResetLargestPixelBuffer();
      EXPECT_EQ(LoadError(c.bytes, feed), c.message);
      EXPECT_EQ(LargestPixelBuffer(), 0u);
    }
    SCOPED_TRACE(FeedName(feed));
    ResetLargestPixelBuffer();
    EXPECT_EQ(LoadError(arithmetic, feed), "JPEG error: Premature end of JPEG file");
    EXPECT_EQ(LargestPixelBuffer(), 0u);
  }
}

// Arithmetic coding may hold a whole picture in less data than the least a
// Huffman scan needs, so such a file is decoded in bands first, and must come
// out as its Huffman twin does directly (several bands here).
TEST(JpegImage, ArithmeticCodedPictureDecodesAsItsHuffmanTwin) {
  for (int components : {1, 3}) {
    SCOPED_TRACE(components);
    TJPEGImage huffman, arithmetic;
    TMemoryStream huffmanBytes(Encode(1024, 1100, components, false));
    TMemoryStream arithmeticBytes(Encode(1024, 1100, components, true));
    huffman.LoadFromStream(huffmanBytes);
    arithmetic.LoadFromStream(arithmeticBytes);
    ASSERT_EQ(arithmetic.Width(), 1024);
    ASSERT_EQ(arithmetic.Height(), 1100);
    EXPECT_EQ(arithmetic.Bitmap().PixelFormat(), huffman.Bitmap().PixelFormat());
    const size_t rowBytes = 1024u * static_cast<size_t>(components);
    for (int32_t y = 0; y < 1100; ++y)
      ASSERT_EQ(std::memcmp(arithmetic.Bitmap().ScanLine(y), huffman.Bitmap().ScanLine(y), rowBytes), 0) << "row " << y;
  }
}

TEST(JpegImage, KeepsTheBytesFromTheStreamPosition) {
  std::vector<uint8_t> jpegBytes = SampleBytes("gray_restart_dri49.jpg");
  std::vector<uint8_t> bytes = {'x', 'y'};
  bytes.insert(bytes.end(), jpegBytes.begin(), jpegBytes.end());
  TMemoryStream stream(bytes);
  stream.SetPosition(2);
  TJPEGImage jpeg;
  jpeg.LoadFromStream(stream);
  EXPECT_EQ(jpeg.Width(), 386);
  TMemoryStream saved;
  jpeg.SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), jpegBytes);

  TBitmap bitmap;
  EXPECT_TRUE(jpeg.AssignTo(bitmap));
  EXPECT_TRUE(bitmap.SharesImageWith(jpeg.Bitmap()));
}

TEST(JpegImage, FailedLoadKeepsThePreviousPicture) {
  TJPEGImage jpeg;
  TMemoryStream good(SampleBytes("hopper_baseline_420.jpg"));
  jpeg.LoadFromStream(good);
  auto before = ToRgba(jpeg.Bitmap());
  TMemoryStream bad(SampleBytes("truncated_progressive.jpg"));
  EXPECT_THROW(jpeg.LoadFromStream(bad), EInvalidGraphic);
  EXPECT_EQ(jpeg.Width(), 128);
  EXPECT_EQ(Compare(ToRgba(jpeg.Bitmap()), before, false).maxChannelDifference, 0);
  TMemoryStream saved;
  jpeg.SaveToStream(saved);
  EXPECT_EQ(saved.Bytes(), SampleBytes("hopper_baseline_420.jpg"));
}

// Whatever stream the data comes from, and in whatever pieces its reads
// return it, the picture is the same, it keeps the bytes from the position
// to the end (past the end-of-image marker too), and the stream is left at
// its end. The files span several of the reader's 64 KiB chunks.
TEST(JpegImage, EveryKindOfStreamGivesTheSamePictureBytesAndPosition) {
  for (bool progressive : {false, true}) {
    SCOPED_TRACE(progressive ? "progressive" : "baseline");
    const std::vector<uint8_t> jpegBytes = Encode(700, 500, 3, false, progressive, true);
    ASSERT_GT(jpegBytes.size(), 2u * 64 * 1024);
    std::vector<uint8_t> kept = jpegBytes;
    kept.insert(kept.end(), {'t', 'a', 'i', 'l'});
    std::vector<uint8_t> framed = {'x', 'y'};
    framed.insert(framed.end(), kept.begin(), kept.end());

    testing::ScratchDirectory directory("zembo-jpeg");
    TFileStream file(directory.Write("framed.jpg", framed), fmOpenRead);
    TMemoryStream memory(framed);
    TPiecewiseStream pieces(framed), bytes(framed, 1);
    const struct {
      const char* name;
      TStream& stream;
    } streams[] = {{"memory", memory}, {"file", file}, {"pieces of 1000 bytes", pieces}, {"single bytes", bytes}};

    TJPEGImage reference;
    for (const auto& s : streams) {
      SCOPED_TRACE(s.name);
      s.stream.SetPosition(2);
      TJPEGImage jpeg;
      jpeg.LoadFromStream(s.stream);
      EXPECT_EQ(s.stream.Position(), s.stream.Size());
      TMemoryStream saved;
      jpeg.SaveToStream(saved);
      EXPECT_EQ(saved.Bytes(), kept);
      ASSERT_EQ(jpeg.Width(), 700);
      ASSERT_EQ(jpeg.Height(), 500);
      if (reference.Empty()) {
        reference.Assign(jpeg);
        continue;
      }
      for (int32_t y = 0; y < 500; ++y)
        ASSERT_EQ(std::memcmp(jpeg.Bitmap().ScanLine(y), reference.Bitmap().ScanLine(y), 700 * 3), 0) << "row " << y;
    }

    // The bytes kept from a memory stream are its own, shared, and stay as
    // they were when the stream is written to after the load.
    memory.SetPosition(2);
    TJPEGImage fromMemory;
    fromMemory.LoadFromStream(memory);
    memory.SetPosition(2);
    memory.WriteBuffer("zz", 2);
    TMemoryStream saved;
    fromMemory.SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), kept);

    // A failed load leaves the stream at its end as well.
    std::vector<uint8_t> cut(jpegBytes.begin(), jpegBytes.begin() + static_cast<ptrdiff_t>(jpegBytes.size() / 2));
    for (Feed feed : kFeeds) {
      SCOPED_TRACE(FeedName(feed));
      std::unique_ptr<TStream> stream = StreamOf(cut, feed);
      TJPEGImage jpeg;
      EXPECT_THROW(jpeg.LoadFromStream(*stream), EInvalidGraphic);
      EXPECT_EQ(stream->Position(), stream->Size());
    }
  }
}

// A stream that says it is longer than it is ends the data where its reads
// stop, as a file cut short does; a read that throws fails the load with
// the stream's own error, whether libjpeg or the picture was reading.
TEST(JpegImage, StreamThatEndsEarlyOrFailsEndsTheLoadCleanly) {
  const std::vector<uint8_t> jpegBytes = Encode(300, 200, 3, false, false, true);
  const auto size = static_cast<int64_t>(jpegBytes.size());
  const struct {
    const char* name;
    int64_t held;       // bytes the stream holds
    int64_t claimed;    // bytes its Size claims (-1: those it holds)
    int64_t failPast;   // reads beyond this offset throw (-1: none do)
    const char* message;
  } cases[] = {
      {"claims more, holds the whole picture", size, size + 5000, -1, "(loaded)"},
      {"claims more, holds half", size / 2, size, -1, "JPEG error: Premature end of JPEG file"},
      {"read fails within the picture", size, -1, size / 2, "EReadError: Stream read error"},
      {"read fails past the end of the picture", size + 10, -1, size + 5, "EReadError: Stream read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> held = jpegBytes;
    held.resize(static_cast<size_t>(c.held));
    TPiecewiseStream stream(held);
    if (c.claimed >= 0) stream.ClaimSize(c.claimed);
    if (c.failPast >= 0) stream.FailReadsPast(c.failPast);
    TJPEGImage jpeg;
    std::string outcome = "(loaded)";
    try {
      jpeg.LoadFromStream(stream);
    } catch (const EInvalidGraphic& e) {
      outcome = e.Message();
    } catch (const Exception& e) {
      outcome = std::string(e.ClassName()) + ": " + e.Message();
    }
    EXPECT_EQ(outcome, c.message);
    if (outcome != "(loaded)") continue;
    TMemoryStream saved;
    jpeg.SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), held);
  }
}

}  // namespace
}  // namespace zembo
