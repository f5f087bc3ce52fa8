/*
 * Tests how TIcon loads icon and cursor data, builds its picture and refuses bad input. Helpers
 * write the directory and each entry's DIB byte by byte, so every test sets the exact layout,
 * sizes and offsets the loader sees. Real sample files are loaded and compared exactly with
 * reference PNG decodes. Smaller tests cover which entry is chosen, alpha taken from the entry or
 * the AND mask, damaged files that must throw EInvalidGraphic with an exact message and leave the
 * icon empty, and the reader's chunk-size limit. The last tests cover drawing, saving, Assign and
 * the clipboard.
 */
#include "platform/icon.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/reference_image.h"

namespace zembo {
namespace {

using testing::Compare;
using testing::ReadPng;
using testing::SamplePath;
using testing::ToRgba;
using testing::Bytes;
using testing::Put16;
using testing::Put32;

// An icon entry's DIB: the header's height counts colour and mask rows; the
// rows (colour, then mask) are given as stored, bottom row first.
Bytes EntryDib(int32_t width, int32_t height, uint16_t bitCount, const Bytes& palette,
               const Bytes& colourRows, const Bytes& maskRows) {
  Bytes b;
  // 40 is the size of the header itself; every field after it is a 32- or 16-bit value in the
  // fixed header order.
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height * 2));
  Put16(b, 1);
  Put16(b, bitCount);
  // No compression; the image size and both resolutions are left 0.
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  Put32(b, 0);
  // Each palette entry takes 4 bytes, so {0,0,0,0,9,9,9,0} declares 2 colours.
  Put32(b, static_cast<uint32_t>(palette.size() / 4));
  Put32(b, 0);
  // Palette, colour rows and mask rows follow the header directly, with no gaps.
  b.insert(b.end(), palette.begin(), palette.end());
  b.insert(b.end(), colourRows.begin(), colourRows.end());
  b.insert(b.end(), maskRows.begin(), maskRows.end());
  return b;
}

// A 1 x 1 24-bit entry of one colour, opaque unless masked.
Bytes Pixel24(uint8_t r, uint8_t g, uint8_t b, bool masked = false) {
  // A 24-bit row of one pixel is 3 bytes plus one pad byte to reach 4. The 1-bit mask row is
  // padded to 4 bytes as well, and 0x80 sets the leftmost pixel's bit.
  return EntryDib(1, 1, 24, {}, {b, g, r, 0}, {static_cast<uint8_t>(masked ? 0x80 : 0), 0, 0, 0});
}

// Width, height and bit count as the directory states them; the tests make these differ from the
// DIB's own header on purpose.
struct DirEntry {
  uint8_t width, height;
  uint16_t bitCount;
  Bytes data;
};

// Directory and entries laid out one after another.
Bytes IconFile(const std::vector<DirEntry>& entries, uint16_t type = 1) {
  Bytes b;
  Put16(b, 0);
  Put16(b, type);
  Put16(b, static_cast<uint16_t>(entries.size()));
  // Entry data starts right after the 6-byte header and the 16-byte directory entries: for one
  // entry, at 22.
  size_t offset = 6 + 16 * entries.size();
  for (const DirEntry& e : entries) {
    // Width and height bytes, then a colour count and a reserved byte, both 0.
    b.insert(b.end(), {e.width, e.height, 0, 0});
    Put16(b, 1);
    Put16(b, e.bitCount);
    Put32(b, static_cast<uint32_t>(e.data.size()));
    Put32(b, static_cast<uint32_t>(offset));
    offset += e.data.size();
  }
  for (const DirEntry& e : entries) b.insert(b.end(), e.data.begin(), e.data.end());
  return b;
}

void Load(const Bytes& bytes, TIcon& icon) {
  TMemoryStream stream(bytes);
  icon.LoadFromStream(stream);
}

// The PNG signature, then an IHDR chunk of length 13 whose big-endian width and height are 64.
// Nothing after the header fields is a real image.
const Bytes kPngStart = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R',
                         0, 0, 0, 64, 0, 0, 0, 64, 8, 6, 0, 0, 0, 0, 0, 0};

// --- the real-world samples against the peers' decodes -----------------------

struct Sample {
  // Printed with a pixel mismatch so the failure says what the sample exercises.
  const char* file;
  int width, height;
  const char* note;
};

// Test names and failure messages show the file, not the struct's bytes.
void PrintTo(const Sample& sample, std::ostream* out) { *out << sample.file; }

const Sample kSamples[] = {
    {"black_and_white_1bit.ico", 16, 16, ""},
    {"favicon_4bit.ico", 32, 32, "AND mask"},
    {"rgb24_andmask.ico", 32, 32, "AND mask"},
    {"joypad_8_32bit.ico", 48, 48, "largest, deepest of 8 entries: 32-bit alpha"},
    {"python_32bit_alpha.ico", 48, 48, "32-bit alpha"},
    {"hopper_256_24bit_dib.ico", 256, 256, "directory size byte 0 is 256"},
    {"hand.cur", 32, 32, "cursor: hot spot where icons keep the bit count"},
};

class IconSample : public ::testing::TestWithParam<Sample> {};

// Every sample must come out as a 32-bit picture with alpha that matches its reference PNG with no
// channel difference at all.
TEST_P(IconSample, MatchesReferenceWithAlpha) {
  const Sample& s = GetParam();
  TIcon icon;
  TFileStream stream(SamplePath(std::string("ico/") + s.file), fmOpenRead);
  ASSERT_NO_THROW(icon.LoadFromStream(stream));
  EXPECT_EQ(icon.Width(), s.width);
  EXPECT_EQ(icon.Height(), s.height);
  EXPECT_EQ(icon.Image().PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_TRUE(icon.Image().HasAlpha());
  auto diff = Compare(ToRgba(icon.Image()),
                      ReadPng(SamplePath(std::string("ico/") + s.file + ".ref.png")), true);
  // Asserted so that a picture of the wrong size is never compared channel by channel.
  ASSERT_TRUE(diff.sameSize);
  EXPECT_EQ(diff.maxChannelDifference, 0) << s.note;
}

INSTANTIATE_TEST_SUITE_P(Samples, IconSample, ::testing::ValuesIn(kSamples),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // "hand.cur" becomes "hand_cur".
                           std::string name = info.param.file;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

TEST(IconSample, LargestEntryPngFailsCleanly) {
  TIcon icon;
  // A valid 1 x 1 icon is loaded first so the test can check that the later failure leaves it in
  // place.
  Load(IconFile({{1, 1, 24, Pixel24(1, 2, 3)}}), icon);
  TFileStream stream(SamplePath("ico/oiio_10_images.ico"), fmOpenRead);
  try {
    icon.LoadFromStream(stream);
    FAIL() << "accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "PNG compressed icons are not supported");
  }
  EXPECT_EQ(icon.Width(), 1);  // the icon loaded before is kept
}

TEST(IconSample, PngEntryWithHugeDeclaredSizeIsComparedSafely) {
  // Two PNG entries whose headers claim sizes near 2^32: choosing between
  // them must not overflow, and the choice still fails cleanly.
  auto png = [](uint32_t width, uint32_t height) {
    // Signature and IHDR length and type, then width and height in big-endian order, as PNG stores
    // them.
    Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'};
    testing::Put32BE(b, width);
    testing::Put32BE(b, height);
    b.insert(b.end(), {8, 6, 0, 0, 0});
    return b;
  };
  TIcon icon;
  try {
    Load(IconFile({{0, 0, 32, png(0xFB000000u, 0xDE000000u)}, {0, 0, 32, png(0xFFFFFFFFu, 0xFFFFFFFFu)}}),
         icon);
    FAIL() << "accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "PNG compressed icons are not supported");
  }
}

// --- choosing the entry --------------------------------------------------------

TEST(IconChoice, LargestThenDeepestWithDibSizesFirst) {
  // Each 2-pixel 24-bit row is 6 bytes padded to 8, so two rows take 16 bytes. The 8 zero mask
  // bytes are two padded rows that leave every pixel opaque.
  const Bytes twoByTwo = EntryDib(2, 2, 24, {}, Bytes(16, 0x40), Bytes(8, 0));
  struct Case {
    const char* name;
    std::vector<DirEntry> entries;
    int width;
    TRGBA topLeft;
  } cases[] = {
      {"the deepest of equal sizes", {{1, 1, 1, EntryDib(1, 1, 1, {0, 0, 0, 0, 9, 9, 9, 0}, {0x80, 0, 0, 0}, Bytes(4, 0))},
                                      {1, 1, 24, Pixel24(200, 100, 50)}},
       1, {200, 100, 50, 255}},
      {"the DIB header's size over the directory's", {{32, 32, 24, Pixel24(1, 1, 1)}, {2, 2, 24, twoByTwo}},
       2, {0x40, 0x40, 0x40, 255}},
      {"a smaller PNG entry is passed over", {{2, 2, 24, twoByTwo}, {1, 1, 32, Bytes(kPngStart.begin(), kPngStart.begin() + 8)}},
       2, {0x40, 0x40, 0x40, 255}},
  };
  // Each case loads into a new icon and checks the chosen entry's width and top-left pixel. The
  // top-left pixel is given as {r, g, b, a}, while Pixel24 stores b, g, r.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIcon icon;
    ASSERT_NO_THROW(Load(IconFile(c.entries), icon));
    EXPECT_EQ(icon.Width(), c.width);
    EXPECT_EQ(icon.Image().GetPixel(0, 0), c.topLeft);
  }
}

// --- transparency -------------------------------------------------------------------

TEST(IconAlpha, FromTheEntryOrFromTheMask) {
  // 2 x 1 pixels; the mask hides the second one.
  const Bytes mask = {0x40, 0, 0, 0};
  struct Case {
    const char* name;
    Bytes dib;
    TRGBA left, right;
  } cases[] = {
      {"24 bits: the mask decides, masked colour is cleared",
       EntryDib(2, 1, 24, {}, {10, 20, 30, 40, 50, 60, 0, 0}, mask), {30, 20, 10, 255}, {0, 0, 0, 0}},
      {"32 bits with alpha: the entry's alpha, mask ignored",
       EntryDib(2, 1, 32, {}, {10, 20, 30, 128, 40, 50, 60, 255}, mask), {30, 20, 10, 128}, {60, 50, 40, 255}},
      {"32 bits with all-zero alpha: the mask decides",
       EntryDib(2, 1, 32, {}, {10, 20, 30, 0, 40, 50, 60, 0}, mask), {30, 20, 10, 255}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIcon icon;
    // The directory's bit count is 0 here, so only the DIB's own 24 or 32 can decide the depth.
    Load(IconFile({{2, 1, 0, c.dib}}), icon);
    EXPECT_EQ(icon.Image().GetPixel(0, 0), c.left);
    EXPECT_EQ(icon.Image().GetPixel(1, 0), c.right);
  }
}

// --- damaged files ---------------------------------------------------------------------

TEST(IconCorrupt, RefusedWithTheIconMessage) {
  const Bytes good = IconFile({{1, 1, 24, Pixel24(1, 2, 3)}});
  // Takes a copy and writes v little-endian at offset at. Directory fields sit at +8 (data size)
  // and +12 (data offset) within each 16-byte entry.
  auto patch32 = [](Bytes b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
  };
  auto cut = [](Bytes b, size_t keep) {
    b.resize(keep);
    return b;
  };
  // With two entries the data begins at 6 + 32 = 38. The second entry's offset field is at 6 + 16
  // + 12 = 34, and 48 lies 10 bytes into the first entry's data.
  Bytes overlapping = IconFile({{1, 1, 24, Pixel24(1, 2, 3)}, {1, 1, 24, Pixel24(4, 5, 6)}});
  overlapping = patch32(overlapping, 6 + 16 + 12, 6 + 32 + 10);  // second entry starts inside the first
  Bytes manyEntries = good;
  // Low byte of the entry count: 200 entries would need a directory of 6 + 3200 bytes, far past
  // the end of the file.
  manyEntries[4] = 200;
  Bytes reserved = good;
  reserved[0] = 1;
  Bytes type3 = good;
  // Low byte of the type word; only 1 and 2 are accepted.
  type3[2] = 3;
  const Bytes missingMask = IconFile({{1, 1, 24, EntryDib(1, 1, 24, {}, {1, 2, 3, 0}, {})}});
  // A 2 x 2 24-bit entry needs 16 bytes of colour rows; it gets 9 and no mask.
  const Bytes cutRows = IconFile({{2, 2, 24, EntryDib(2, 2, 24, {}, Bytes(9, 0), {})}});
  // The DIB declares 7 bits per pixel while its directory entry says 24.
  const Bytes badBits = IconFile({{1, 1, 24, EntryDib(1, 1, 7, {}, Bytes(8, 0), Bytes(4, 0))}});

  struct Case {
    const char* name;
    Bytes bytes;
    const char* message;
  } cases[] = {
      {"shorter than the directory header", {0, 0, 1}, "Icon image is not valid"},
      {"reserved word set", reserved, "Icon image is not valid"},
      {"neither icon nor cursor", type3, "Icon image is not valid"},
      {"no entries", {0, 0, 1, 0, 0, 0}, "Icon image is not valid"},
      {"more entries than the file holds", manyEntries, "Icon image is not valid"},
      {"entry offset past the end", patch32(good, 6 + 12, 100000), "Icon image is not valid"},
      {"entry size past the end", patch32(good, 6 + 8, static_cast<uint32_t>(good.size())),
       "Icon image is not valid"},
      {"entry inside the directory", patch32(good, 6 + 12, 6), "Icon image is not valid"},
      {"entry of size 0", patch32(good, 6 + 8, 0), "Icon image is not valid"},
      {"entries overlapping", overlapping, "Icon image is not valid"},
      {"colour rows cut short", cutRows, "Icon image is not valid"},
      {"AND mask missing", missingMask, "Icon image is not valid"},
      {"bit count 7", badBits, "Icon image is not valid"},
      {"file cut inside the entry", cut(good, good.size() - 2), "Icon image is not valid"},
      {"largest entry is PNG", IconFile({{1, 1, 24, Pixel24(1, 2, 3)}, {64, 64, 32, kPngStart}}),
       "PNG compressed icons are not supported"},
  };
  // Each damaged file must throw EInvalidGraphic with the exact message. Any other std::exception
  // counts as a failure, and the icon must stay empty either way.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TIcon icon;
    try {
      Load(c.bytes, icon);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidGraphic& e) {
      EXPECT_STREQ(e.what(), c.message);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "wrong exception: " << e.what();
    }
    EXPECT_TRUE(icon.Empty());
  }
}

// The file is read and kept whole: no larger than the largest piece of a file
// a reader takes at once.
TEST(IconLimits, FileLargerThanTheChunkLimitIsRefusedNamingIt) {
  const Bytes bytes = IconFile({{1, 1, 24, Pixel24(1, 2, 3)}});
  TReaderLimits limits;
  // A limit equal to the file's size is still accepted; one byte less is refused.
  limits.maxChunkBytes = bytes.size();
  {
    TScopedReaderLimits scoped(limits);
    TIcon icon;
    Load(bytes, icon);
    EXPECT_EQ(icon.Width(), 1);
  }
  // The inner block ends the first TScopedReaderLimits before the tighter one is installed.
  limits.maxChunkBytes = bytes.size() - 1;
  TScopedReaderLimits scoped(limits);
  TIcon icon;
  try {
    Load(bytes, icon);
    ADD_FAILURE() << "accepted";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Cannot load image. The icon file of " + std::to_string(bytes.size()) +
                               " bytes is larger than the limit of " + std::to_string(bytes.size() - 1) +
                               " bytes.");
  }
  EXPECT_TRUE(icon.Empty());
}

// --- drawing, saving, copying ------------------------------------------------------------

TEST(IconDraw, BlendsOverTheTargetAndLeavesTransparentAreas) {
  for (const char* file : {"rgb24_andmask.ico", "python_32bit_alpha.ico"}) {
    SCOPED_TRACE(file);
    TIcon icon;
    TFileStream stream(SamplePath(std::string("ico/") + file), fmOpenRead);
    icon.LoadFromStream(stream);
    TBitmap target;
    target.SetPixelFormat(TPixelFormat::pf24bit);
    target.SetSize(icon.Width() * 2, icon.Height() * 3);
    // Draw fills x < W, y < H. The StretchDraw below maps the icon onto a 2W x 2H rectangle
    // starting at x = -W, y = H, so only the icon's right half lands on the target.
    target.Canvas().Draw(0, 0, icon);
    // Stretched twice, and partly off the left edge: clipped, nearest neighbour.
    target.Canvas().StretchDraw(TRect{-icon.Width(), icon.Height(), icon.Width(), icon.Height() * 3},
                                icon);
    int transparent = 0, partial = 0;
    for (int y = 0; y < icon.Height(); ++y)
      for (int x = 0; x < icon.Width(); ++x) {
        const TRGBA s = icon.Image().GetPixel(x, y);
        // Blending over the black target scales each channel by alpha, with rounding: c = 200, a =
        // 128 gives (25600 + 127) / 255 = 100.
        auto over = [&](uint8_t c) { return static_cast<uint8_t>((c * s.a + 127) / 255); };
        const TRGBA expected{over(s.r), over(s.g), over(s.b), 255};
        transparent += s.a == 0;
        partial += s.a != 0 && s.a != 255;
        ASSERT_EQ(target.GetPixel(x, y), expected) << x << "," << y;
        // Icon column x lands at 2x - W in the stretched copy, which is on the target only when x
        // >= W / 2.
        if (x >= icon.Width() / 2) {
          // Each source pixel covers a 2 x 2 block; its top-left and bottom-right corners are
          // checked.
          ASSERT_EQ(target.GetPixel(2 * x - icon.Width(), icon.Height() + 2 * y), expected);
          ASSERT_EQ(target.GetPixel(2 * x - icon.Width() + 1, icon.Height() + 2 * y + 1), expected);
        }
      }
    // Both samples need transparent pixels; only the 32-bit alpha sample is expected to have
    // partial ones.
    EXPECT_GT(transparent, 0);
    if (std::string(file) == "python_32bit_alpha.ico") {
      EXPECT_GT(partial, 0);
    }
    // (W+1, 1) lies right of the Draw area and above the stretched area, so it must still be
    // black.
    EXPECT_EQ(target.GetPixel(icon.Width() + 1, 1), (TRGBA{0, 0, 0, 255}));  // untouched area
  }
}

TEST(IconSave, WritesTheFileBackAndAssignCopies) {
  const Bytes bytes = IconFile({{1, 1, 24, Pixel24(7, 8, 9)}});
  TIcon icon;
  Load(bytes, icon);
  TIcon copy;
  // The copy must carry the same pixels: Pixel24(7, 8, 9) reads back as r = 7, g = 8, b = 9.
  copy.Assign(icon);
  EXPECT_EQ(copy.Image().GetPixel(0, 0), (TRGBA{7, 8, 9, 255}));
  TMemoryStream out;
  copy.SaveToStream(out);
  // Saving must give back the loaded file byte for byte.
  EXPECT_EQ(out.Bytes(), bytes);
  TClipboardData data;
  // Icons offer no clipboard format, so saving to one throws.
  EXPECT_THROW(copy.SaveToClipboardFormat(data), EInvalidGraphic);
}

}  // namespace
}  // namespace zembo
