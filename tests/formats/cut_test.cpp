/*
 * Checks the Dr. Halo CUT reader: its run-length rows, its separate palette file, how that file is
 * found by name, and the road from a file name to the clipboard. CUT files are never recognised by
 * content, so every load goes through LoadBytes, LoadFromFile or the extension. PaletteFile and
 * Entry build a palette file and the entries it should yield. The CutFiles fixture writes image
 * and palette side by side in a scratch directory so that the reader finds the palette next to the
 * image. Without a palette file the picture gets 256 grey levels.
 */
#include "formats/cut.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "app/frontend.h"
#include "formats/autodesk.h"
#include "graphic/format_registry.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::LoadResult;
using testing::LoadBytes;
using testing::RowBytes;
using testing::Cat;
using testing::Put16;

using testing::CUTPackedRow;

// A palette file holding entries (i, 2i, 255 - i) with its highest index,
// in as many 512-byte blocks as they need.
Bytes PaletteFile(uint32_t highestIndex, uint32_t storedEntries) {
  // The first 512-byte block holds the header; the highest index is stored low byte first at
  // offsets 12 and 13, and entries start at offset 40.
  Bytes file(512, 0);
  file[12] = static_cast<uint8_t>(highestIndex);
  file[13] = static_cast<uint8_t>(highestIndex >> 8);
  size_t offset = 40;
  size_t block = 0;
  for (uint32_t i = 0; i < storedEntries; ++i) {
    // An entry takes 6 bytes and must start by offset 506 to fit its block. The first block holds
    // entries at offsets 40 to 502, which is 78 entries, and each later block holds offsets 0 to
    // 504, which is 85. So 100 entries need two blocks and 200 need three, since 78 + 85 = 163.
    if (offset > 506) {
      ++block, offset = 0;
      file.resize(512 * (block + 1), 0);
    }
    // Values wrap to a byte: entry 200 is (200, 144, 55).
    const uint32_t values[3] = {i & 0xFF, (2 * i) & 0xFF, (255 - i) & 0xFF};
    for (int c = 0; c < 3; ++c) {
      file[512 * block + offset + 2 * c] = static_cast<uint8_t>(values[c]);
      file[512 * block + offset + 2 * c + 1] = 0x7F;  // high bytes do not count
    }
    offset += 6;
  }
  return file;
}

// Entry gives the same wrapped values as PaletteFile, that is, the entry the reader should produce
// for index i.
TPaletteEntry Entry(uint32_t i) {
  return {static_cast<uint8_t>(i), static_cast<uint8_t>(2 * i), static_cast<uint8_t>(255 - i), 0};
}

// The decoder's own example: a repeat of three, a literal of two, the end byte.
const Bytes kExampleRow = {0x05, 0x00, 0x83, 0x41, 0x02, 0x42, 0x43, 0x00};

// Whether the input is empty, a valid CUT file, a PNG signature, all zeros or all 0xFF,
// RecognizesStream answers false and leaves the stream at its middle.
TEST(CutImage, NeverClaimedByContent) {
  const Bytes cases[] = {
      {},
      testing::CUTFile(5, 1, {kExampleRow}),
      {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
      Bytes(1000, 0),
      Bytes(1000, 0xFF),
  };
  for (const Bytes& bytes : cases) {
    TMemoryStream stream(bytes);
    stream.SetPosition(static_cast<int64_t>(bytes.size() / 2));
    EXPECT_FALSE(TCUTGraphic::RecognizesStream(stream));
    EXPECT_EQ(stream.Position(), static_cast<int64_t>(bytes.size() / 2));
  }
}

TEST(CutImage, RowsDecodeTopFirstInGreyWithoutAPaletteFile) {
  TCUTGraphic g;
  std::vector<int> percents;
  std::vector<TRect> rects;
  g.OnProgress = [&](TGraphic&, TProgressStage stage, uint8_t percent, bool, const TRect& rect, const std::string&) {
    if (stage == TProgressStage::psRunning) percents.push_back(percent);
    rects.push_back(rect);
  };
  // A packet byte with the high bit set repeats the next byte as many times as its low seven bits
  // say; with it clear, that many literal bytes follow. So row 1 is five 9s, and row 2 is one
  // literal 200 and then four zeros.
  LoadBytes(g, testing::CUTFile(5, 3, {kExampleRow, CUTPackedRow({0x85, 0x09}), CUTPackedRow({0x01, 0xC8, 0x84, 0x00})}));
  EXPECT_EQ(g.Width(), 5);
  EXPECT_EQ(g.Height(), 3);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  EXPECT_EQ(RowBytes(g, 0, 5), (Bytes{0x41, 0x41, 0x41, 0x42, 0x43}));
  EXPECT_EQ(RowBytes(g, 1, 5), (Bytes{9, 9, 9, 9, 9}));
  EXPECT_EQ(RowBytes(g, 2, 5), (Bytes{200, 0, 0, 0, 0}));
  ASSERT_EQ(g.Palette().size(), 256u);
  // Without a .pal file, entry i is the grey level (i, i, i).
  for (int i : {0, 65, 200, 255})
    EXPECT_EQ(g.Palette()[i], (TPaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0}));
  EXPECT_EQ(g.ImageProperties().CompressionKind, TCompressionKind::ckRunLength);
  EXPECT_EQ(g.ImageProperties().Scheme, TSampleScheme::ssPalette);
  // Three rows give running reports at 0, 33 and 67 percent.
  EXPECT_EQ(percents, (std::vector<int>{0, 33, 67}));
  EXPECT_EQ(rects.front(), (TRect{0, 0, 5, 0}));
}

// In each case the row data supplies fewer pixels than the 3×3 picture holds, and every pixel it
// does not reach stays 0.
TEST(CutImage, RowsTheDataDoesNotReachStayBlack) {
  struct Case {
    std::string name;
    std::vector<Bytes> rows;
    std::vector<Bytes> expected;
  };
  const Case cases[] = {
      // Packets past the width are read and dropped; the next row starts after the end byte.
      {"packets past the width",
       {CUTPackedRow({0x83, 7, 0x83, 8, 0x83, 9, 0x83, 10}), CUTPackedRow({0x81, 5})},
       {{7, 7, 7}, {5, 0, 0}, {0, 0, 0}}},
      // Without its end byte, a row takes the rest of the data with it.
      {"row without an end byte",
       {{0x10, 0x00, 0x83, 4, 0x83, 5, 0x83, 6, 0x83, 7, 0x83, 8, 0x83, 9, 0x83, 10}},
       {{4, 4, 4}, {0, 0, 0}, {0, 0, 0}}},
      {"literal cut by the end of the data",
       {CUTPackedRow({0x83, 1}), CUTPackedRow({0x83, 2}), {0x10, 0x00, 0x05, 3, 3}},
       {{1, 1, 1}, {2, 2, 2}, {3, 3, 0}}},
  };
  for (const Case& c : cases) {
    TCUTGraphic g;
    // None of these throw: data that runs out within the rows is not a read error, unlike a file
    // shorter than its rows' tightest packing below.
    ASSERT_NO_THROW(LoadBytes(g, testing::CUTFile(3, 3, c.rows))) << c.name;
    for (int y = 0; y < 3; ++y) EXPECT_EQ(RowBytes(g, y, 3), c.expected[y]) << c.name << ", row " << y;
  }
}

TEST(CutImage, BadFilesEndWithTheirMessages) {
  // Both expected messages here are the same EReadError.
  const std::string tooShort = "EReadError: Stream read error";
  struct Case {
    std::string name;
    Bytes file;
    std::string result;
  };
  const Case cases[] = {
      {"three bytes", {5, 0, 1}, "EReadError: Stream read error"},
      {"size only", {5, 0, 1, 0}, tooShort},
      {"declared far beyond the data", testing::CUTFile(16000, 16000, {kExampleRow}), tooShort},
      // 300 pixels need three repeat packets a row: 9 bytes.
      {"one byte less than the best packing", testing::CUTFile(300, 1, {{0, 0, 0xFF, 1, 0xFF, 2, 0xAE, 3}}), tooShort},
      {"the best packing", testing::CUTFile(300, 1, {CUTPackedRow({0xFF, 1, 0xFF, 2, 0xAE, 3})}), "loaded"},
      {"beyond the pixel limit", testing::CUTFile(65535, 65535, {}), testing::PixelLimitError("CUT", 65535, 65535)},
      {"zero width", testing::CUTFile(0, 3, {}), "empty"},
      {"zero height", testing::CUTFile(3, 0, {}), "empty"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LoadResult<TCUTGraphic>(c.file), c.result) << c.name;
  }
  TCUTGraphic g;
  LoadBytes(g, testing::CUTFile(5, 1, {kExampleRow}));
  // 500 × 500 with a single row of data throws EReadError.
  EXPECT_THROW(LoadBytes(g, testing::CUTFile(500, 500, {kExampleRow})), EReadError);
  EXPECT_EQ(g.Width(), 5);  // a failed load leaves the previous picture
}

class CutFiles : public testing::UnitsTest {
 protected:
  // Write stores the bytes under a name in the scratch directory and returns the path that
  // LoadFromFile opens.
  std::string Write(const std::string& name, const Bytes& bytes) { return scratch_.Write(name, bytes); }
  // Loads name.cut, with name.pal when there are palette bytes.
  TPaletteEntries LoadWithPalette(const std::string& name, const Bytes* palette) {
    // The palette is written before the image is loaded so that the reader finds it; with nullptr
    // no palette is written.
    if (palette) Write(name + ".pal", *palette);
    TCUTGraphic g;
    // Every call loads the same 5×1 image, so the row check confirms the pixels before the palette
    // is returned.
    g.LoadFromFile(Write(name + ".cut", testing::CUTFile(5, 1, {kExampleRow})));
    EXPECT_EQ(RowBytes(g, 0, 5), (Bytes{0x41, 0x41, 0x41, 0x42, 0x43}));
    return g.Palette();
  }
  testing::ScratchDirectory scratch_{"zembo-cut"};
  const std::filesystem::path& dir_ = scratch_.Path();
};

TEST_F(CutFiles, PaletteEntriesFillBlocksOf78Then85) {
  struct Case {
    std::string name;
    Bytes palette;
    size_t size;
  };
  // The loaded palette has the highest index plus one entries, capped at 256.
  const Case cases[] = {
      {"two entries", PaletteFile(1, 2), 2},
      {"78, the first block full", PaletteFile(77, 78), 78},
      {"100, a second block", PaletteFile(99, 100), 100},
      {"200, a third block", PaletteFile(199, 200), 200},
      {"256, a fourth block", PaletteFile(255, 256), 256},
      // Entries beyond the room of the bitmap are neither used nor read.
      {"300 declared, 256 stored", PaletteFile(299, 256), 256},
      {"65536 declared, 256 stored", PaletteFile(65535, 256), 256},
  };
  for (const Case& c : cases) {
    // Each built palette is a whole number of 512-byte blocks.
    ASSERT_EQ(c.palette.size() % 512, 0u) << c.name;
    TPaletteEntries palette = LoadWithPalette("p", &c.palette);
    ASSERT_EQ(palette.size(), c.size) << c.name;
    for (size_t i = 0; i < c.size; ++i) EXPECT_EQ(palette[i], Entry(static_cast<uint32_t>(i))) << c.name << " " << i;
  }
  // 100 entries fill two blocks and 200 fill three, as worked out in PaletteFile.
  EXPECT_EQ(PaletteFile(99, 100).size(), 1024u);
  EXPECT_EQ(PaletteFile(199, 200).size(), 1536u);

  // Highest index 1: red, green, blue of the two entries at offsets 40 to 51.
  Bytes two(512, 0xEE);
  two[12] = 1, two[13] = 0;
  // Each value is two bytes with the low byte first; the high bytes 0 to 3 here change nothing,
  // and the 0xEE fill elsewhere is not read.
  const Bytes entries = {10, 0, 20, 0, 30, 0, 40, 1, 50, 2, 60, 3};
  std::copy(entries.begin(), entries.end(), two.begin() + 40);
  TPaletteEntries palette = LoadWithPalette("two", &two);
  EXPECT_EQ(palette, (TPaletteEntries{{10, 20, 30, 0}, {40, 50, 60, 0}}));
}

// A palette file that ends before its announced entries makes LoadFromFile throw EReadError and
// leaves the graphic empty, rather than falling back to grey levels.
TEST_F(CutFiles, PaletteFilesShorterThanTheirEntriesAreReadErrors) {
  const Bytes three = PaletteFile(199, 200);
  const Bytes cases[] = {
      Bytes(100, 0),         // not even one block
      PaletteFile(99, 78),   // entries 78 to 99 announced, their block missing
      Bytes(three.begin(), three.begin() + 1100),  // the third block cut short
  };
  for (const Bytes& palette : cases) {
    Write("short.pal", palette);
    TCUTGraphic g;
    try {
      g.LoadFromFile(Write("short.cut", testing::CUTFile(5, 1, {kExampleRow})));
      ADD_FAILURE() << palette.size() << " bytes loaded";
    } catch (const EReadError& e) {
      EXPECT_EQ(e.Message(), "Stream read error");
    }
    EXPECT_TRUE(g.Empty());
  }
}

TEST_F(CutFiles, PaletteFileTakesTheNameUpToTheLastDot) {
  const Bytes pal1 = PaletteFile(0, 1);
  Bytes pal2 = PaletteFile(1, 2);
  Write("pic.pal", pal1);  // not this one
  Write("pic.image.pal", pal2);
  TCUTGraphic g;
  const std::string cut = Write("pic.image.cut", testing::CUTFile(5, 1, {kExampleRow}));
  g.LoadFromFile(cut);
  // PaletteFileName reports the full path of the file that was read, next to the image.
  EXPECT_EQ(g.PaletteFileName(), (dir_ / "pic.image.pal").string());
  EXPECT_EQ(g.Palette(), (TPaletteEntries{Entry(0), Entry(1)}));

  // Without a palette file, or with a directory of that name: grey levels.
  EXPECT_EQ(LoadWithPalette("nopal", nullptr).size(), 256u);
  EXPECT_EQ(LoadWithPalette("nopal", nullptr)[77], (TPaletteEntry{77, 77, 77, 0}));
  std::filesystem::create_directory(dir_ / "dir.pal");
  // A directory named dir.pal is passed over like a missing file.
  EXPECT_EQ(LoadWithPalette("dir", nullptr)[77], (TPaletteEntry{77, 77, 77, 0}));
  // A name without a dot gets ".pal" appended.
  Write("plain.pal", pal2);
  TCUTGraphic plain;
  // The image name here has no extension at all.
  plain.LoadFromFile(Write("plain", testing::CUTFile(5, 1, {kExampleRow})));
  EXPECT_EQ(plain.Palette().size(), 2u);
}

// Files from systems where case does not matter: UP.CUT beside UP.PAL.
TEST_F(CutFiles, PaletteNameMatchesIgnoringCaseWhenTheExactOneIsMissing) {
#if defined(_WIN32)
  GTEST_SKIP() << "Windows file names ignore case: names that differ only in case cannot stand side by side";
#endif
  struct Case {
    std::string name;
    std::vector<std::string> palettes;  // palette files beside it: the first of 2 entries, the next of 3
    std::string used;                   // the one read, "" for grey levels
  };
  const Case cases[] = {
      {"UP.CUT", {"UP.PAL"}, "UP.PAL"},
      {"Mixed.cut", {"mIXED.Pal"}, "mIXED.Pal"},
      {"exact.cut", {"EXACT.PAL", "exact.pal"}, "exact.pal"},  // the exact name first
      {"two.cut", {"TWO.PAL", "Two.Pal"}, ""},                  // no telling which is meant
      {"other.cut", {"OTHERS.PAL"}, ""},
  };
  for (const Case& c : cases) {
    // A new scratch directory for each case keeps palettes from earlier cases out of the lookup.
    testing::ScratchDirectory scratch("zembo-cut-case");
    // The first palette written holds 2 entries and each later one holds one more, so the size of
    // the loaded palette tells which file was read.
    uint32_t entries = 2;
    for (const std::string& palette : c.palettes) {
      scratch.Write(palette, PaletteFile(entries - 1, entries));
      ++entries;
    }
    TCUTGraphic g;
    g.LoadFromFile(scratch.Write(c.name, testing::CUTFile(5, 1, {kExampleRow})));
    if (c.used.empty()) {
      EXPECT_EQ(g.Palette().size(), 256u) << c.name;
      continue;
    }
    EXPECT_EQ(g.PaletteFileName(), (scratch.Path() / c.used).string()) << c.name;
    // at is the used file's place in the list, so that file holds 2 + at entries.
    const auto at = std::find(c.palettes.begin(), c.palettes.end(), c.used) - c.palettes.begin();
    EXPECT_EQ(g.Palette().size(), static_cast<size_t>(2 + at)) << c.name;
    EXPECT_EQ(g.Palette()[1], Entry(1)) << c.name;
  }

  // A relative name looks in the working directory.
  testing::ScratchDirectory scratch("zembo-cut-relative");
  scratch.Write("REL.PAL", PaletteFile(1, 2));
  scratch.Write("rel.cut", testing::CUTFile(5, 1, {kExampleRow}));
  const auto cwd = std::filesystem::current_path();
  // The working directory is switched to the scratch one so that "rel.cut" resolves there, and it
  // is put back before the checks.
  std::filesystem::current_path(scratch.Path());
  TCUTGraphic g;
  g.LoadFromFile("rel.cut");
  std::filesystem::current_path(cwd);
  // With a relative image name the palette name stays relative, in the matched upper-case
  // spelling.
  EXPECT_EQ(g.PaletteFileName(), "REL.PAL");
  EXPECT_EQ(g.Palette().size(), 2u);
}

TEST_F(CutFiles, LoadedByTheExtensionOnly) {
  const std::string cut = Write("scan.cut", testing::CUTFile(5, 1, {kExampleRow}));
  Write("scan.pal", PaletteFile(99, 100));
  // Even with a valid image on disk, content lookup finds no class.
  EXPECT_EQ(FormatRegistry().ClassFromContent(cut), nullptr);
  // The extension match ignores case: "CUT" finds the class listed under "cut".
  EXPECT_EQ(TPicture::FindExtension("CUT"), &TCUTGraphic::Class);
  const auto& formats = TPicture::FileFormats();
  auto it = std::find_if(formats.begin(), formats.end(), [](const TFileFormatEntry& e) { return e.extension == "cut"; });
  ASSERT_NE(it, formats.end());
  EXPECT_EQ(it->description, "Dr. Halo images");

  TPicture picture;
  LoadPicture(cut, picture);
  ASSERT_EQ(&picture.Graphic()->ClassType(), &TCUTGraphic::Class);
  const auto& g = static_cast<const TCUTGraphic&>(*picture.Graphic());
  EXPECT_EQ(RowBytes(g, 0, 5), (Bytes{0x41, 0x41, 0x41, 0x42, 0x43}));
  // scan.pal beside the image declares 100 entries, so the palette has 100 and not 256.
  ASSERT_EQ(g.Palette().size(), 100u);
  EXPECT_EQ(g.Palette()[0x43], Entry(0x43));

  // The whole road: the picture goes to the clipboard with its palette.
  ::testing::internal::CaptureStdout();
  // RunZembo runs the front end on the file, with its console output captured and thrown away,
  // while the fake clipboard records each call in order.
  RunZembo({cut});
  ::testing::internal::GetCapturedStdout();
  // The clipboard is opened, emptied, given three formats and closed, in that order.
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"open", "empty", "set 15", "set 2", "set 9", "close"}));
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  const TPaletteEntry e = Entry(0x41);
  // Pixel (0, 0) holds index 0x41, so the bitmap shows Entry(0x41)'s colour, fully opaque.
  EXPECT_EQ(bitmap->GetPixel(0, 0), (TRGBA{e.peRed, e.peGreen, e.peBlue, 255}));
}

}  // namespace
}  // namespace zembo
