/*
 * Checks the Autodesk cel reader against files built in memory, against sample cels and through
 * the format registry. Cel builds a file from a 32-byte header, a 768-byte palette and the pixel
 * bytes, so the pixels start at offset 800. Each test then calls RecognizesStream on a memory
 * stream, loads bytes through LoadBytes or LoadResult, or reads a sample file. The expected
 * LoadResult strings are an exception's class and message, or "empty" or "loaded". The registry
 * fixture writes files into a scratch directory so that TPicture chooses the class by extension.
 */
#include "formats/autodesk.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/scratch_directory.h"
#include "support/reference_image.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::LoadResult;
using testing::LoadBytes;
using testing::RowBytes;
using testing::Cat;
using testing::Put16;

// A header, a palette whose entry i is (i mod 64, 63 - i mod 64, 0) and the pixels.
Bytes Cel(uint16_t width, uint16_t height, const Bytes& pixels, uint8_t bits = 8, uint8_t compression = 0) {
  // Only size, bits per pixel and compression vary, so tests can pass 4 bits or compression 1 to
  // build headers that recognition turns down.
  return testing::AutodeskFile({.width = width, .height = height, .bits = bits, .compression = compression}, pixels);
}

// kInvalid is the outcome when the first bytes do not form the header, as with one byte or a wrong
// magic.
const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected Autodesk image format.";
// kShort is the outcome when the header is good but the stream ends before the palette or pixels
// it announces.
const std::string kShort = "EInvalidGraphic: Stream read error in Autodesk file.";

// Recognition must accept a header found at any stream position, and must put the position back
// whether or not it recognises the data.
TEST(Autodesk, RecognisesTheUncompressedHeaderWithoutMovingTheStream) {
  Bytes tiny = Cel(1, 1, {7});
  // This leaves the header and one pixel byte with no palette, and recognition still accepts it;
  // the 32-byte case below is refused.
  tiny.resize(33);  // the header and one byte more
  Bytes swapped = Cel(1, 1, {1});
  // Swapping the first two bytes turns the magic round, and that must not pass for the header.
  std::swap(swapped[0], swapped[1]);
  struct Case {
    std::string name;
    Bytes bytes;
    int64_t position;
    bool recognized;
  };
  const Case cases[] = {
      {"plain", Cel(3, 2, Bytes(6, 1)), 0, true},
      {"after other bytes", Cat(Bytes(5, 0xAA), Cel(1, 1, {1})), 5, true},
      {"33 bytes", tiny, 0, true},
      {"32 bytes", Bytes(tiny.begin(), tiny.end() - 1), 0, false},
      {"compressed", Cel(3, 2, Bytes(6, 1), 8, 1), 0, false},
      {"4 bits per pixel", Cel(3, 2, Bytes(6, 1), 4, 0), 0, false},
      {"magic byte-swapped", swapped, 0, false},
      {"animation file (0xAF12)", ReadFileBytes(testing::SamplePath("autodesk/animpro_LOGO.CEL")), 0, false},
      {"animation file, red", ReadFileBytes(testing::SamplePath("autodesk/animpro_RED.CEL")), 0, false},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes);
    stream.SetPosition(c.position);
    // Each case checks both the answer and that the stream is back at the position the case set.
    EXPECT_EQ(TAutodeskGraphic::RecognizesStream(stream), c.recognized) << c.name;
    EXPECT_EQ(stream.Position(), c.position) << c.name;
  }
}

TEST(Autodesk, RowsFollowThePaletteTopRowFirst) {
  // The 3×2 file has 32 header bytes, 768 palette bytes and 6 pixel bytes, 806 in all, with row 0
  // at offset 800 and row 1 at 803.
  Bytes file = Cel(3, 2, {10, 11, 12, 20, 21, 22});
  // Entry 5: (63, 32, 0) becomes (252, 128, 0).
  file[32 + 15] = 63, file[32 + 16] = 32, file[32 + 17] = 0;
  ASSERT_EQ(file.size(), 806u);
  ASSERT_EQ(file[800], 10);
  ASSERT_EQ(file[803], 20);

  TAutodeskGraphic g;
  std::vector<int> percents;
  std::vector<TRect> rects;
  // The handler records the percent of each running stage and the rectangle of every call,
  // whatever its stage.
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect& rect, const std::string&) {
    if (stage == TProgressStage::psRunning) percents.push_back(percent);
    rects.push_back(rect);
  };
  LoadBytes(g, file);
  EXPECT_EQ(g.Width(), 3);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(RowBytes(g, 0, 3), (Bytes{10, 11, 12}));
  EXPECT_EQ(RowBytes(g, 1, 3), (Bytes{20, 21, 22}));
  ASSERT_EQ(g.Palette().size(), 256u);
  // Palette values are stored on a 0 to 63 scale and multiplied by 4: entry 5 was set above to
  // (63, 32, 0), which gives (252, 128, 0).
  EXPECT_EQ(g.Palette()[5], (TPaletteEntry{252, 128, 0, 0}));
  // Entry 1 keeps the helper's (1, 62, 0), giving (4, 248, 0); entry 63 is (63, 0, 0), giving
  // (252, 0, 0).
  EXPECT_EQ(g.Palette()[1], (TPaletteEntry{4, 248, 0, 0}));
  EXPECT_EQ(g.Palette()[63], (TPaletteEntry{252, 0, 0, 0}));
  const TImageProperties& p = g.ImageProperties();
  EXPECT_EQ(p.Scheme, TSampleScheme::ssPalette);
  EXPECT_EQ(p.PixelBits, 8);
  EXPECT_EQ(p.CompressionKind, TCompressionKind::ckNone);
  // Two rows give running reports at 0 and 50 percent.
  EXPECT_EQ(percents, (std::vector<int>{0, 50}));
  // The stage starts before the bitmap has its width.
  ASSERT_EQ(rects.size(), 4u);
  EXPECT_EQ(rects[0], (TRect{0, 0, 0, 1}));
  EXPECT_EQ(rects[3], (TRect{0, 2, 0, 3}));
}

// Truncation anywhere from the magic to the last pixel gives kShort, and a bad first byte gives
// kInvalid. A zero size gives an empty picture, and bytes after the pixels are ignored.
TEST(Autodesk, FilesTheDataCannotFillAreRefused) {
  const Bytes good = Cel(3, 2, Bytes(6, 9));
  Bytes wrongMagic = good;
  wrongMagic[0] = 0x18;
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  // A 16000×16000 header is within the pixel limit, so it is refused because the data runs out;
  // 65535×65535 is refused by the limit with its own message.
  const Case cases[] = {
      {"one pixel short", Bytes(good.begin(), good.end() - 1), kShort},
      {"palette cut short", Bytes(good.begin(), good.begin() + 500), kShort},
      {"header only", Bytes(good.begin(), good.begin() + 32), kShort},
      {"magic only", Bytes(good.begin(), good.begin() + 2), kShort},
      {"one byte", {0x19}, kInvalid},
      {"wrong magic", wrongMagic, kInvalid},
      {"declared far beyond the data", Cel(16000, 16000, Bytes(100, 1)), kShort},
      {"beyond the pixel limit", Cel(65535, 65535, Bytes(100, 1)), testing::PixelLimitError("Autodesk", 65535, 65535)},
      {"zero height", Cel(3, 0, {}), "empty"},
      {"zero width", Cel(0, 5, {}), "empty"},
      {"extra bytes after the pixels", Cat(good, {1, 2, 3}), "loaded"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadResult<TAutodeskGraphic>(c.file), c.result) << c.name;
  }
  // A refused file leaves the picture from before.
  TAutodeskGraphic g;
  LoadBytes(g, good);
  const int32_t width = g.Width();
  // A file one pixel short throws EInvalidGraphic, and Width stays at 3 from the good load.
  EXPECT_THROW(LoadBytes(g, Bytes(good.begin(), good.end() - 1)), EInvalidGraphic);
  EXPECT_EQ(g.Width(), width);
}

TEST(Autodesk, AnimatorCelsLoad) {
  // No peer reads these; the expected values are taken from the files' bytes.
  struct Case {
    std::string file;
    int width, height;
  };
  // The 314-pixel width tells the large cel from the two small ones in the palette check below.
  const Case cases[] = {{"CRSHAIR.CEL", 314, 146}, {"ZIN.CEL", 6, 6}, {"ZOUT.CEL", 6, 5}};
  for (const Case& c : cases) {
    TFileStream stream(testing::SamplePath("autodesk/" + c.file), fmOpenRead);
    ASSERT_TRUE(TAutodeskGraphic::RecognizesStream(stream)) << c.file;
    TAutodeskGraphic g;
    g.LoadFromStream(stream);
    EXPECT_EQ(g.Width(), c.width) << c.file;
    EXPECT_EQ(g.Height(), c.height) << c.file;
    // Index 13 draws the shapes: (35, 35, 35) × 4 in the large cel, (46, 46, 63) × 4 in the small ones.
    const TPaletteEntry shape = c.width == 314 ? TPaletteEntry{140, 140, 140, 0} : TPaletteEntry{184, 184, 252, 0};
    EXPECT_EQ(g.Palette()[13], shape) << c.file;
    EXPECT_EQ(g.Palette()[0], (TPaletteEntry{0, 0, 0, 0})) << c.file;
  }
  TAutodeskGraphic g;
  TFileStream stream(testing::SamplePath("autodesk/CRSHAIR.CEL"), fmOpenRead);
  g.LoadFromStream(stream);
  // RowBytes(g, y, n) gives the first n bytes of row y; these single pixels are values read from
  // the file's bytes.
  EXPECT_EQ(RowBytes(g, 0, 104)[101], 0);
  EXPECT_EQ(RowBytes(g, 0, 104)[102], 13);
  EXPECT_EQ(RowBytes(g, 73, 93)[85], 13);
  EXPECT_EQ(RowBytes(g, 73, 93)[86], 6);
  EXPECT_EQ(RowBytes(g, 73, 93)[88], 5);
  EXPECT_EQ(RowBytes(g, 145, 140)[139], 13);
  EXPECT_EQ(g.Palette()[6], (TPaletteEntry{72, 72, 72, 0}));  // 0x12 × 4

  TAutodeskGraphic zin;
  TFileStream zinStream(testing::SamplePath("autodesk/ZIN.CEL"), fmOpenRead);
  zin.LoadFromStream(zinStream);
  // ZIN.CEL's rows use only indices 0 and 13.
  EXPECT_EQ(RowBytes(zin, 0, 6), (Bytes{13, 0, 0, 0, 0, 0}));
  EXPECT_EQ(RowBytes(zin, 3, 6), (Bytes{13, 13, 0, 13, 13, 0}));
  EXPECT_EQ(RowBytes(zin, 5, 6), (Bytes{0, 13, 13, 13, 13, 13}));
}

// Each test gets a scratch directory; Write stores the bytes under a name there and returns the
// path that LoadFromFile then opens.
class AutodeskRegistry : public testing::UnitsTest {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) { return scratch_.Write(name, bytes); }
  testing::ScratchDirectory scratch_{"zembo-autodesk"};
  // dir_ refers to the scratch path, so scratch_ must be declared before it to be built by the
  // time the reference is bound.
  const std::filesystem::path& dir_ = scratch_.Path();
};

TEST_F(AutodeskRegistry, ClaimedByContentOrLoadedByExtension) {
  TMemoryStream stream(Cel(1, 1, {3}));
  // Content alone picks TAutodeskGraphic for an uncompressed header.
  EXPECT_EQ(FormatRegistry().ClassFromStream(stream), &TAutodeskGraphic::Class);
  // Both extensions map to the same class and carry the same description in the file-format list.
  for (const char* ext : {"cel", "pic"}) {
    EXPECT_EQ(TPicture::FindExtension(ext), &TAutodeskGraphic::Class);
    const auto& formats = TPicture::FileFormats();
    auto it = std::find_if(formats.begin(), formats.end(), [&](const TFileFormatEntry& e) { return e.extension == ext; });
    ASSERT_NE(it, formats.end());
    EXPECT_EQ(it->description, "Autodesk images");
  }

  // A compressed header is not claimed by content, yet loads by its extension
  // as if it were not compressed.
  for (const char* name : {"packed.cel", "packed.PIC"}) {
    TPicture picture;
    // Compression byte 1 makes RecognizesStream refuse the file, yet loading by the .cel or .PIC
    // name still reads its two bytes as plain pixels, and the upper-case name is matched too.
    picture.LoadFromFile(Write(name, Cel(2, 1, {4, 5}, 8, 1)));
    ASSERT_EQ(&picture.Graphic()->ClassType(), &TAutodeskGraphic::Class) << name;
    const auto& g = static_cast<const TAutodeskGraphic&>(*picture.Graphic());
    EXPECT_EQ(RowBytes(g, 0, 2), (Bytes{4, 5})) << name;
  }

  // Animation files share the extension but not the layout.
  for (const char* sample : {"animpro_LOGO.CEL", "animpro_RED.CEL"}) {
    TPicture picture;
    try {
      // The sample is copied under its own .CEL name, so the extension leads to TAutodeskGraphic,
      // whose loader refuses the layout.
      picture.LoadFromFile(Write(sample, ReadFileBytes(testing::SamplePath(std::string("autodesk/") + sample))));
      // Reaching this line means the file loaded, which counts as a failure.
      ADD_FAILURE() << sample << " loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), "Cannot load image. Invalid or unexpected Autodesk image format.") << sample;
    }
  }
}

}  // namespace
}  // namespace zembo
