// How a TIFF file lays out its picture: 64-bit offsets, the Orientation tag,
// tiles located by the strip tags, a missing Compression tag, and files cut
// off before their last strips. Real files come from peer tools at test time
// and are compared with the peers' own decodes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "formats/eps.h"
#include "formats/tiff.h"
#include "platform/limits.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/environment.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/scratch_directory.h"
#include "support/tiff_strips.h"
#include "support/tiff_writer.h"
#include "support/xvfb.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Compare;
using testing::RgbaImage;
using testing::ScratchDirectory;
using testing::TiffWriter;
using testing::tLong;
using testing::tLong8;
using testing::tShort;

const char* const kConvert = "/usr/bin/convert";

// Runs a peer tool; fails the test when it does not succeed. Its output.
std::string Peer(const std::vector<std::string>& argv) {
  const testing::ToolResult r = testing::RunTool(argv, {});
  std::string command;
  for (const std::string& a : argv) command += a + " ";
  EXPECT_EQ(r.exitCode, 0) << command;
  return r.out;
}

// The picture as the peer shows it: turned upright, as 8-bit RGBA.
RgbaImage PeerDecode(const std::string& path) {
  const std::string png = Peer({kConvert, path, "-auto-orient", "png:-"});
  return testing::ReadPngBytes(Bytes(png.begin(), png.end()));
}

RgbaImage Load(const Bytes& file) {
  TTIFFGraphic graphic;
  testing::LoadBytes(graphic, file);
  return testing::ToRgba(graphic);
}

// Pictures with corners that all differ, in every depth the reader turns:
// 1-bit, 4- and 8-bit palette, 8-bit grey, RGB and RGB with alpha.
struct Source {
  const char* name;
  std::vector<std::string> convertArguments;
  bool alpha;
  std::string compression = "none";
};

// 23 x 11 pixels of colours that change along both sides.
const std::vector<std::string> kColours = {"-size", "23x11", "xc:",                                //
                                           "-channel", "R", "-fx", "i/w",                          //
                                           "-channel", "G", "-fx", "j/h",                          //
                                           "-channel", "B", "-fx", "(i+j)%3/2", "+channel"};

std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<Source>& Sources() {
  static const std::vector<Source> sources = {
      {"1-bit", {"-size", "13x7", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 3,1", "-draw", "point 12,6",
                 "-draw", "rectangle 10,0 12,0", "-type", "bilevel", "-depth", "1"}, false},
      {"4-bit palette", {"-size", "13x7", "gradient:red-blue", "-fill", "lime", "-draw", "rectangle 0,0 3,1",
                         "-colors", "12", "-type", "palette"}, false},
      {"8-bit palette", With(kColours, {"-type", "palette", "-depth", "8"}), false},
      {"8-bit grey", With(kColours, {"-colorspace", "gray", "-depth", "8"}), false},
      {"RGB", With(kColours, {"-depth", "8"}), false},
      {"RGBA", With(kColours, {"-alpha", "set", "-channel", "A", "-fx", "0.2+(i*j)%5/5", "+channel", "-depth", "8"}),
       true},
      // Samples the colour manager cannot take as they are: 16-bit premultiplied
      // alpha goes through the sample normaliser into a 32-bit bitmap.
      {"16-bit RGBA, premultiplied",
       With(kColours, {"-alpha", "set", "-channel", "A", "-fx", "0.2+(i*j)%5/5", "+channel", "-depth", "16",
                       "-define", "tiff:alpha=associated"}),
       true},
      {"Group 4 fax", {"-size", "13x7", "xc:white", "-fill", "black", "-draw", "rectangle 0,0 3,1", "-draw",
                       "point 12,6", "-type", "bilevel", "-depth", "1"}, false, "Group4"},
  };
  return sources;
}

std::string MakeSource(const ScratchDirectory& dir, const Source& source, const std::string& name) {
  const std::string path = (dir.Path() / name).string();
  std::vector<std::string> argv = {kConvert};
  argv.insert(argv.end(), source.convertArguments.begin(), source.convertArguments.end());
  argv.insert(argv.end(), {"-compress", source.compression, path});
  Peer(argv);
  return path;
}

void ExpectSame(const RgbaImage& actual, const RgbaImage& expected, bool alpha, const std::string& what) {
  const testing::ImageDifference d = Compare(actual, expected, alpha);
  EXPECT_TRUE(d.sameSize) << what << ": " << actual.width << " x " << actual.height << " against " << expected.width
                          << " x " << expected.height;
  EXPECT_EQ(d.maxChannelDifference, 0) << what;
}

TEST(TIFFOrientation, EveryValueShowsThePictureAsPeersDo) {
  ScratchDirectory dir("zembo-tiff-orientation");
  for (const Source& source : Sources()) {
    const std::string stored = MakeSource(dir, source, "stored.tif");
    for (int orientation = 1; orientation <= 8; ++orientation) {
      const std::string path = (dir.Path() / ("turned" + std::to_string(orientation) + ".tif")).string();
      // Removed first: the Windows build's copy_file does not overwrite.
      std::filesystem::remove(path);
      std::filesystem::copy_file(stored, path);
      Peer({"tiffset", "-s", "274", std::to_string(orientation), path});
      const Bytes file = ReadFileBytes(path);
      ExpectSame(Load(file), PeerDecode(path), source.alpha,
                 std::string(source.name) + ", orientation " + std::to_string(orientation));
    }
  }
}

TEST(TIFFOrientation, PropertiesKeepTheStoredSizeAndOddValuesChangeNothing) {
  // 3 x 2 grey: the bitmap is turned, the properties describe the file.
  const Bytes pixels{1, 2, 3, 4, 5, 6};
  auto file = [&](uint32_t orientation) {
    TiffWriter w;
    w.Picture(3, 2, 1, 8, 1).Short(274, orientation).Blocks({pixels});
    return w.Build();
  };
  TTIFFGraphic turned;
  testing::LoadBytes(turned, file(6));
  EXPECT_EQ(turned.Width(), 2);
  EXPECT_EQ(turned.Height(), 3);
  EXPECT_EQ(turned.ImageProperties().PixelWidth, 3u);
  EXPECT_EQ(turned.ImageProperties().PixelHeight, 2u);
  EXPECT_EQ(testing::RowBytes(turned, 0, 2), (Bytes{4, 1}));
  EXPECT_EQ(testing::RowBytes(turned, 2, 2), (Bytes{6, 3}));
  for (const uint32_t odd : {0u, 9u, 0xFFFFu}) {
    TTIFFGraphic g;
    testing::LoadBytes(g, file(odd));
    EXPECT_EQ(g.Orientation(), 1u) << odd;
    EXPECT_EQ(testing::RowBytes(g, 0, 3), (Bytes{1, 2, 3})) << odd;
    EXPECT_EQ(testing::RowBytes(g, 1, 3), (Bytes{4, 5, 6})) << odd;
  }
}

// What a load holds beside the picture is refused before it is allocated:
// the strip, the normaliser's rows and, for a quarter turn, the turned copy.
TEST(TIFFOrientation, WorkingMemoryCountsTheTurnedCopyAndTheNormalisedRows) {
  // 64 x 64 8-bit grey: a strip of 4096 bytes, a turned copy of 4096.
  auto grey = [](uint32_t orientation) {
    TiffWriter w;
    w.Picture(64, 64, 1, 8, 1).Short(274, orientation).Blocks({Bytes(4096, 7)});
    return w.Build();
  };
  // 32 x 32 16-bit premultiplied RGBA: a strip of 8192 bytes, normalised
  // rows of 32 x (3 + 1) bytes and a turned 32-bit copy of 4096.
  auto rgba = [](uint32_t orientation) {
    TiffWriter w;
    w.Picture(32, 32, 4, 16, 2).Tag(338, tShort, {1}).Short(274, orientation).Blocks({Bytes(8192, 0x40)});
    return w.Build();
  };
  const struct {
    const char* name;
    Bytes file;
    uint64_t needed;
  } cases[] = {
      {"grey as stored", grey(1), 4096},
      {"grey turned", grey(6), 8192},
      {"normalised as stored", rgba(1), 8320},
      {"normalised turned", rgba(8), 12416},
  };
  for (const auto& c : cases) {
    for (const uint64_t limit : {c.needed - 1, c.needed}) {
      TReaderLimits limits = ReaderLimits();
      limits.maxWorkingBytes = limit;
      TScopedReaderLimits scoped(limits);
      const std::string outcome = testing::LoadResult<TTIFFGraphic>(c.file);
      if (limit < c.needed)
        EXPECT_NE(outcome.find("working memory"), std::string::npos) << c.name << ": " << outcome;
      else
        EXPECT_EQ(outcome, "loaded") << c.name;
    }
  }
}

bool IsWide(const Bytes& file) {
  return file.size() > 4 && ((file[0] == 'I' && file[2] == 43) || (file[0] == 'M' && file[3] == 43));
}

// Copies with 64-bit offsets of every layout, in both byte orders, read as
// the peer reads the classic file they were made from.
TEST(TIFFBigTiff, PeerCopiesOfEveryLayoutMatchTheClassicFile) {
  ScratchDirectory dir("zembo-tiff-big");
  const std::vector<std::vector<std::string>> layouts = {
      {"-c", "none", "-r", "3", "-L"},
      {"-c", "none", "-r", "4", "-B"},
      {"-c", "lzw", "-r", "4", "-B"},
      {"-c", "lzw:2", "-t", "-w", "16", "-l", "16", "-L"},
      {"-c", "zip", "-t", "-w", "16", "-l", "16", "-B"},
      {"-c", "packbits", "-r", "5", "-L"},
  };
  for (const Source& source : Sources()) {
    const std::string classic = MakeSource(dir, source, "classic.tif");
    const RgbaImage expected = PeerDecode(classic);
    for (const std::vector<std::string>& layout : layouts) {
      std::string what = source.name;
      for (const std::string& a : layout) what += " " + a;
      // The peer differences samples of 8 bits and more only.
      const std::string name = source.name;
      if (layout[1] == "lzw:2" && (name == "1-bit" || name == "4-bit palette" || name == "Group 4 fax")) continue;
      const std::string path = (dir.Path() / "big.tif").string();
      std::vector<std::string> argv = {"tiffcp", "-8"};
      argv.insert(argv.end(), layout.begin(), layout.end());
      argv.insert(argv.end(), {classic, path});
      Peer(argv);
      const Bytes file = ReadFileBytes(path);
      ASSERT_TRUE(IsWide(file)) << what;
      TMemoryStream stream(file);
      EXPECT_TRUE(TTIFFGraphic::RecognizesStream(stream)) << what;
      EXPECT_EQ(stream.Position(), 0) << what;
      ExpectSame(Load(file), expected, source.alpha, what);
    }
  }
}

// A 3 x 2 RGB picture in two strips, with 64-bit offsets and counts; the
// three SHORTs of BitsPerSample fit in the 8-byte value field.
Bytes WideRgb(bool bigEndian, uint64_t secondOffsetAdded = 0) {
  TiffWriter w(bigEndian, true);
  w.Picture(3, 2, 3, 8, 2).Short(278, 1);
  const uint64_t first = w.Data({1, 2, 3, 4, 5, 6, 7, 8, 9});
  const uint64_t second = w.Data({10, 20, 30, 40, 50, 60, 70, 80, 90});
  w.Tag64(273, tLong8, {first, second + secondOffsetAdded}).Tag64(279, tLong8, {9, 9});
  return w.Build();
}

// The first count bytes of every row of the picture as loaded.
std::vector<Bytes> LoadRows(const Bytes& file, size_t count) {
  TTIFFGraphic graphic;
  testing::LoadBytes(graphic, file);
  std::vector<Bytes> rows;
  for (int y = 0; y < graphic.Height(); ++y) rows.push_back(testing::RowBytes(graphic, y, count));
  return rows;
}

// Loads with the display hidden, so that a warning goes to standard error
// only; answers what was written there.
std::string LoadWarnings(const Bytes& file, std::vector<Bytes>& rows, size_t count) {
  const char* display = std::getenv("DISPLAY");
  const std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  try {
    rows = LoadRows(file, count);
  } catch (...) {
    ::testing::internal::GetCapturedStderr();
    if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    throw;
  }
  std::string warnings = ::testing::internal::GetCapturedStderr();
  if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  return warnings;
}

const std::string kEndWarning =
    "Warning: The TIFF file ends before the data of all its strips or tiles: the rows it holds are kept, the rest "
    "is black.\n";

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(TIFFBigTiff, LongOffsetsInBothByteOrders) {
  const std::vector<Bytes> expected = {{3, 2, 1, 6, 5, 4, 9, 8, 7}, {30, 20, 10, 60, 50, 40, 90, 80, 70}};
  for (const bool big : {false, true}) {
    const Bytes file = WideRgb(big);
    TMemoryStream stream(file);
    EXPECT_TRUE(TTIFFGraphic::RecognizesStream(stream)) << big;
    EXPECT_EQ(LoadRows(file, 9), expected) << big;
    TTIFFGraphic g;
    testing::LoadBytes(g, file);
    EXPECT_EQ(g.ImageProperties().FormatVersion, 43u);
    EXPECT_EQ(g.ImageProperties().SampleBits, 8);
    // An offset beyond 4 GiB is not cut to its low 32 bits: that strip is
    // beyond the end of the file.
    std::vector<Bytes> rows;
    const std::string warnings = LoadWarnings(WideRgb(big, uint64_t{1} << 32), rows, 9);
    EXPECT_EQ(rows, (std::vector<Bytes>{expected[0], Bytes(9, 0)})) << big;
    EXPECT_EQ(warnings, kEndWarning);
  }
}

TEST(TIFFBigTiff, HeadersAndDirectoriesTheFileCannotHold) {
  auto header = [](std::vector<uint8_t> bytes) { return Bytes(bytes.begin(), bytes.end()); };
  const std::pair<Bytes, bool> recognised[] = {
      {header({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}), true},
      {header({'M', 'M', 0, 43, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16, 0}), true},
      {header({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0}), false},     // exactly 16 bytes
      {header({'I', 'I', 43, 0, 4, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}), false},  // offsets of 4 bytes
      {header({'I', 'I', 43, 0, 8, 0, 1, 0, 16, 0, 0, 0, 0, 0, 0, 0, 0}), false},  // reserved not 0
      {header({'I', 'I', 43, 0, 8, 0, 0, 0, 17, 0, 0, 0, 0, 0, 0, 0, 0}), false},  // beyond the end
      {header({'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 1, 0}), false},  // far beyond
  };
  for (const auto& [bytes, yes] : recognised) {
    TMemoryStream stream(bytes);
    EXPECT_EQ(TTIFFGraphic::RecognizesStream(stream), yes);
    EXPECT_EQ(stream.Position(), 0);
  }
  // An entry count of 2^60 is refused before anything is allocated for it;
  // a chain that comes back to itself ends.
  Bytes huge = WideRgb(false);
  const size_t ifd = huge[8] | (huge[9] << 8) | (huge[10] << 16);
  huge[ifd + 7] = 0x10;
  EXPECT_EQ(testing::LoadError<TTIFFGraphic>(huge), "EReadError: Stream read error");
  Bytes loop = WideRgb(false);
  const size_t entries = loop[ifd] | (loop[ifd + 1] << 8);
  for (size_t i = 0; i < 8; ++i) loop[ifd + 8 + 20 * entries + i] = loop[8 + i];
  TTIFFGraphic g;
  TMemoryStream stream(loop);
  EXPECT_TRUE(g.ParseImageProperties(stream, 0));
  stream.SetPosition(0);
  EXPECT_FALSE(g.ParseImageProperties(stream, 3));
}

TEST(TIFFBigTiff, EPSPreviewWithLongOffsets) {
  const Bytes tiff = WideRgb(true);
  Bytes eps = {0xC5, 0xD0, 0xD3, 0xC6};
  testing::Put32(eps, 0), testing::Put32(eps, 0), testing::Put32(eps, 0), testing::Put32(eps, 0);
  testing::Put32(eps, 30), testing::Put32(eps, static_cast<uint32_t>(tiff.size()));
  eps.push_back(0xFF), eps.push_back(0xFF);
  eps = testing::Cat(eps, tiff);
  TMemoryStream stream(eps);
  ASSERT_TRUE(TEPSGraphic::RecognizesStream(stream));
  TEPSGraphic g;
  testing::LoadBytes(g, eps);
  EXPECT_EQ(testing::RowBytes(g, 1, 3), (Bytes{30, 20, 10}));
}

TEST(TIFFLayout, DefaultsAndTilesLocatedByTheStripTags) {
  // No Compression tag: the data is uncompressed.
  {
    TiffWriter w;
    w.Long(256, 3).Long(257, 1).Short(258, 8).Short(262, 1).Blocks({{7, 8, 9}});
    EXPECT_EQ(LoadRows(w.Build(), 3), (std::vector<Bytes>{{7, 8, 9}}));
  }
  // Two 16 x 16 tiles of a 20 x 2 grey picture, located by the tile tags
  // or, as some writers do, by the strip tags only.
  Bytes left(256), right(256);
  for (size_t i = 0; i < 256; ++i) left[i] = static_cast<uint8_t>(i), right[i] = static_cast<uint8_t>(255 - i);
  std::vector<Bytes> expected(2);
  for (size_t y = 0; y < 2; ++y) {
    for (size_t x = 0; x < 16; ++x) expected[y].push_back(left[16 * y + x]);
    for (size_t x = 0; x < 4; ++x) expected[y].push_back(right[16 * y + x]);
  }
  for (const bool byTileTags : {true, false}) {
    TiffWriter w;
    w.Picture(20, 2, 1, 8, 1, 8).Long(322, 16).Long(323, 16);
    w.Blocks({testing::Deflated(left), testing::Deflated(right)}, byTileTags ? 324 : 273, byTileTags ? 325 : 279);
    EXPECT_EQ(LoadRows(w.Build(), 20), expected) << byTileTags;
  }
}

// A file whose directory comes first, cut off after some of its strips:
// the rows it holds are kept, the rest is black, one warning is told and
// the load succeeds.
TEST(TIFFLayout, CutOffFilesKeepTheRowsTheyHold) {
  ScratchDirectory dir("zembo-tiff-cut");
  const std::string made = MakeSource(dir, Sources()[4], "rgb.tif");  // 23 x 11 RGB
  const RgbaImage whole = PeerDecode(made);
  struct Case {
    const char* name;
    std::vector<std::string> tiffcp;
    size_t keptStrips;      // strips the file still holds whole
    size_t extraRowBytes;   // bytes of the next strip still there, uncompressed only
  };
  const Case cases[] = {
      {"LZW, two rows a strip, cut after three strips", {"-c", "lzw", "-r", "2"}, 3, 0},
      {"uncompressed, four rows a strip, cut two rows into the second", {"-c", "none", "-r", "4"}, 1, 2 * 23 * 3},
      {"deflate, one row a strip, cut after the first", {"-c", "zip", "-r", "1"}, 1, 0},
  };
  for (const Case& c : cases) {
    const std::string path = (dir.Path() / "strips.tif").string();
    std::vector<std::string> argv = {"tiffcp"};
    argv.insert(argv.end(), c.tiffcp.begin(), c.tiffcp.end());
    argv.insert(argv.end(), {made, path});
    Peer(argv);
    const testing::TiffStrips strips = testing::ReadTiffStrips(path);
    ASSERT_GT(strips.strips.size(), c.keptStrips + 1) << c.name;
    TiffWriter w;
    w.DirectoryFirst();
    for (const uint16_t tag : {256, 257, 259, 262, 277, 278, 284, 317})
      if (strips.fields.count(tag)) w.Tag(tag, tLong, strips.fields.at(tag));
    w.Tag(258, tShort, strips.fields.at(258));
    w.Blocks(strips.strips);
    const Bytes file = w.Build();
    ExpectSame(Load(file), whole, false, std::string(c.name) + ", whole");

    // The end of the kept strips: the directory and the data before them stay.
    const uint32_t rowsPerStrip = strips.Field(278);
    size_t dataEnd = file.size();
    for (size_t i = strips.strips.size(); i-- > c.keptStrips;) dataEnd -= strips.strips[i].size();
    const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(dataEnd + c.extraRowBytes));
    TTIFFGraphic g;
    const char* display = std::getenv("DISPLAY");
    const std::string savedDisplay = display ? display : "";
    ::unsetenv("DISPLAY");
    ::testing::internal::CaptureStderr();
    std::string outcome = "loaded";
    try {
      testing::LoadBytes(g, cut);
    } catch (const Exception& e) {
      outcome = e.Message();
    }
    const std::string warnings = ::testing::internal::GetCapturedStderr();
    if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
    ASSERT_EQ(outcome, "loaded") << c.name;
    EXPECT_EQ(Occurrences(warnings, kEndWarning), 1u) << c.name << ": " << warnings;
    RgbaImage expected = whole;
    const size_t keptRows = c.keptStrips * rowsPerStrip + c.extraRowBytes / (23 * 3);
    for (size_t i = keptRows * 23 * 4; i < expected.pixels.size(); i += 4)
      expected.pixels[i] = expected.pixels[i + 1] = expected.pixels[i + 2] = 0;
    ExpectSame(testing::ToRgba(g), expected, false, c.name);
  }
}

}  // namespace
}  // namespace zembo
