// What every reader gets from the load skeleton: a failed load puts the
// previous picture back, and the pixel limit refuses a picture by its
// declared size. One row per reader; a new reader adds its row.
#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <functional>
#include <memory>
#include <string>

#include "formats/autodesk.h"
#include "formats/cut.h"
#include "formats/eps.h"
#include "formats/gif.h"
#include "formats/paintshop.h"
#include "formats/pcx.h"
#include "formats/photocd.h"
#include "formats/photoshop.h"
#include "formats/png.h"
#include "formats/ppm.h"
#include "formats/rla.h"
#include "formats/sgi.h"
#include "formats/targa.h"
#include "formats/tiff.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/limits.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/png_bytes.h"
#include "support/tiff_writer.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The files of the table: 2 x 1 pictures, each in its format's plainest
// layout, made by the shared builders.

Bytes TargaFile(uint16_t width, uint16_t height, const Bytes& pixels) {
  return Cat(testing::TargaHeader({.type = 2, .depth = 24, .width = width, .height = height}), pixels);
}

// 2 x 1 pixels, or none when empty.
Bytes PCXFile(uint8_t bits, const Bytes& data, bool empty = false) {
  const testing::PCXLayout layout{.bits = bits,
                                  .xMin = static_cast<uint16_t>(empty ? 1 : 0),
                                  .width = static_cast<uint16_t>(empty ? 0 : 2),
                                  .bytesPerLine = 2,
                                  .paletteInfo = 0,
                                  .dpi = 0};
  return Cat(testing::PCXHeader(layout), data);
}

Bytes SGIFile(uint8_t channels, const Bytes& data, uint16_t width = 2) {
  return Cat(testing::SGIHeader({.dimension = 2, .width = width, .channels = channels, .maximum = 0}), data);
}

Bytes AutodeskFile(const Bytes& pixels, uint16_t width = 2) {
  return testing::AutodeskFile({.width = width, .xOffset = 0, .yOffset = 0, .palette = Bytes(768, 10)}, pixels);
}

// An image of 0 x 0, so the screen's 2 x 1; literals 1 and 2, then the end code.
Bytes GIFFile(uint16_t screenWidth, uint8_t minimumCodeSize) {
  return testing::GIFFile({.screenWidth = screenWidth,
                           .width = 0,
                           .height = 0,
                           .minimumCodeSize = minimumCodeSize,
                           .data = {0x51, 0x01}});
}

Bytes CUTFile(uint16_t width, uint16_t height, const Bytes& rows) { return testing::CUTFile(width, height, {rows}); }

// A grey picture of width x height whose image data holds the rows given.
Bytes PNGFile(uint8_t width, uint8_t height, const Bytes& rows) {
  const Bytes data = testing::Zlib(rows, Z_DEFAULT_COMPRESSION);
  return testing::Png({testing::IHDR(width, height, 8, 0), testing::Chunk("IDAT", data), testing::Chunk("IEND", {})});
}

// A 2 x 1 grey picture of the compression given, its rows in one strip.
Bytes TIFFFile(uint32_t width, uint32_t compression, const Bytes& strip) {
  testing::TiffWriter w;
  w.Picture(width, 1, 1, 8, 1, compression).Blocks({strip});
  return w.Build();
}

// The TIFF file above as an EPS file's preview.
Bytes EPSFile(uint32_t width, uint32_t compression, const Bytes& strip) {
  return testing::EPSFile(TIFFFile(width, compression, strip));
}

// A 24-bit picture of right + 1 x 1 pixels whose single scanline holds the
// channels given (count and packets each); the whole window is left at 0.
Bytes RLAFile(int16_t right, const Bytes& scanline) {
  return testing::RLAFileOfScanlines({.right = right, .window = std::array<int16_t, 4>{}}, {scanline});
}

// A Photo-CD image pack, grey throughout, cut short by `missing` bytes.
Bytes PCDFile(size_t missing) {
  Bytes b = testing::PCDPack(false, 0, testing::PCDFlat(100), testing::PCDFlat(156), testing::PCDFlat(137));
  b.resize(b.size() - missing);
  return b;
}

// A raw RGB picture of height rows and 2 columns whose three planes share
// the data evenly.
Bytes PSDFile(uint32_t height, const Bytes& data) {
  testing::PSDLayout psd{.height = height, .resources = {}, .layers = {}};
  const size_t plane = data.size() / 3;
  for (size_t c = 0; c < 3; ++c)
    psd.planes.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(c * plane),
                            data.begin() + static_cast<std::ptrdiff_t>((c + 1) * plane));
  return psd.Build();
}

// An 8-bit picture of 2 x height whose one raster layer has the raw
// channel given.
Bytes PSPFile(uint32_t height, const Bytes& channel) {
  testing::PSPLayout psp{.height = height, .depth = 8};
  psp.layers = {testing::PSPLayer(0, {{0, channel}})};
  return psp.Build();
}

struct ReaderCase {
  std::string name;
  std::function<std::unique_ptr<TGraphic>()> create;
  Bytes good;  // a picture of width x height
  Bytes bad;   // fails to load
  int width = 2;
  int height = 1;
};

template <typename G>
std::function<std::unique_ptr<TGraphic>()> Make() {
  return [] { return std::unique_ptr<TGraphic>(new G); };
}

std::vector<ReaderCase> Readers() {
  return {
      {"TGA", Make<TTargaGraphic>(), TargaFile(2, 1, Bytes(6, 7)), TargaFile(2, 2, Bytes(9, 7))},
      // JBIG is refused once the header has been read.
      {"TIFF", Make<TTIFFGraphic>(), TIFFFile(2, 1, {3, 4}), TIFFFile(2, 34661, {3, 4})},
      // The same, as an EPS file's preview.
      {"EPS", Make<TEPSGraphic>(), EPSFile(2, 1, {3, 4}), EPSFile(2, 34661, {3, 4})},
      {"PCX", Make<TPCXGraphic>(), PCXFile(8, {3, 4}), PCXFile(16, {3, 4})},
      {"SGI", Make<TSGIGraphic>(), SGIFile(1, {3, 4}), SGIFile(0, {3, 4})},
      {"Autodesk", Make<TAutodeskGraphic>(), AutodeskFile({3, 4}), AutodeskFile({3})},
      // Fails at the last sample, after the new picture was allocated and partly written.
      {"PPM", Make<TPPMGraphic>(), Text("P2 2 1 255\n3 4\n"), Text("P2 2 2 255\n1 2 3 x")},
      {"CUT", Make<TCUTGraphic>(), CUTFile(2, 1, {4, 0, 0x02, 3, 4, 0}), CUTFile(500, 500, {4, 0, 0x02, 3, 4, 0})},
      {"GIF", Make<TGIFGraphic>(), GIFFile(2, 2), GIFFile(2, 12)},
      // The second row's data is missing from a stream that ends.
      {"PNG", Make<TPNGGraphic>(), PNGFile(2, 1, {0, 3, 4}), PNGFile(2, 2, {0, 3, 4})},
      // The scanline's last channel runs past the end of the stream.
      {"RLA", Make<TRLAGraphic>(), RLAFile(1, {0, 2, 1, 7, 0, 2, 1, 8, 0, 2, 1, 9}),
       RLAFile(1, {0, 2, 1, 7, 0, 2, 1, 8, 0, 9, 1, 9})},
      // Photo-CD pictures have one size.
      {"PCD", Make<TPCDGraphic>(), PCDFile(0), PCDFile(1), 768, 512},
      {"PSD", Make<TPSDGraphic>(), PSDFile(1, {1, 2, 3, 4, 5, 6}), PSDFile(2, {1, 2, 3, 4, 5, 6})},
      // The channel's data ends early.
      {"PSP", Make<TPSPGraphic>(), PSPFile(1, {3, 4}), [] { Bytes f = PSPFile(1, {3, 4}); f.pop_back(); return f; }()},
  };
}

std::vector<TRGBA> AllPixels(const TBitmap& bitmap) {
  std::vector<TRGBA> pixels;
  for (int y = 0; y < bitmap.Height(); ++y)
    for (int x = 0; x < bitmap.Width(); ++x) pixels.push_back(bitmap.GetPixel(x, y));
  return pixels;
}

// A reader object loads a second file as a new one loads it. Files with
// transparency matter most: their set-up is the same the second time, and
// the alpha flag once went missing with it (the second RGBA PNG's pixels
// came out three bytes apart, their transparency lost).
TEST(EveryReader, ASecondLoadGivesWhatAFirstLoadGives) {
  std::vector<ReaderCase> readers = Readers();
  readers.push_back({"RGBA PNG", Make<TPNGGraphic>(),
                     testing::Png({testing::IHDR(2, 1, 8, 6), testing::Chunk("IDAT", testing::Zlib({0, 10, 20, 30, 40,
                                                                                                     50, 60, 70, 80})),
                                   testing::Chunk("IEND", {})}),
                     {}});
  readers.push_back({"BGRA Targa", Make<TTargaGraphic>(),
                     Cat(testing::TargaHeader({.depth = 32, .width = 2, .height = 1, .descriptor = 8}),
                         {10, 20, 30, 40, 50, 60, 70, 80}),
                     {}});
  for (const ReaderCase& reader : readers) {
    std::unique_ptr<TGraphic> fresh = reader.create();
    testing::LoadBytes(*fresh, reader.good);
    std::unique_ptr<TGraphic> reused = reader.create();
    testing::LoadBytes(*reused, reader.good);
    testing::LoadBytes(*reused, reader.good);
    EXPECT_EQ(AllPixels(dynamic_cast<TBitmap&>(*reused)), AllPixels(dynamic_cast<TBitmap&>(*fresh))) << reader.name;
  }
}

TEST(EveryReader, AFailedLoadLeavesThePreviousPictureIntact) {
  for (const ReaderCase& reader : Readers()) {
    std::unique_ptr<TGraphic> graphic = reader.create();
    auto& bitmap = dynamic_cast<TBitmap&>(*graphic);
    testing::LoadBytes(*graphic, reader.good);
    ASSERT_EQ(bitmap.Width(), reader.width) << reader.name;
    TBitmap before;
    before.Assign(bitmap);
    EXPECT_THROW(testing::LoadBytes(*graphic, reader.bad), Exception) << reader.name;
    EXPECT_TRUE(bitmap.SharesImageWith(before)) << reader.name << ": the previous picture is gone";
    EXPECT_EQ(bitmap.Width(), reader.width) << reader.name;
  }
}

TEST(EveryReader, RefusesAPictureBeyondThePixelLimitNamingBoth) {
  TReaderLimits limits;
  limits.maxPixels = 1;
  TScopedReaderLimits scoped(limits);
  for (const ReaderCase& reader : Readers()) {
    std::unique_ptr<TGraphic> graphic = reader.create();
    ResetLargestPixelBuffer();
    try {
      testing::LoadBytes(*graphic, reader.good);
      ADD_FAILURE() << reader.name << " loaded beyond the limit";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), "Cannot load image. The " + reader.name + " picture of " + std::to_string(reader.width) +
                                 " x " + std::to_string(reader.height) +
                                 " pixels is larger than the limit of 1 pixels.");
    }
    EXPECT_EQ(LargestPixelBuffer(), 0u) << reader.name << " allocated before refusing";
  }
}

// BMP files and icons are the platform's own pictures, read outside the
// readers' load skeleton, with the same promise: a failed load leaves the
// previous picture as it was.
struct PlatformCase {
  std::string name;
  std::function<std::unique_ptr<TGraphic>()> create;
  std::function<const TBitmap&(const TGraphic&)> image;
  Bytes good;  // a picture of 2 x 1
  Bytes bad;   // fails to load
};

std::vector<PlatformCase> PlatformPictures() {
  const testing::BMPLayout picture;  // 2 x 1 at 24 bits: rows of 6 bytes and 2 of padding
  const Bytes row = {1, 2, 3, 4, 5, 6, 0, 0};
  const Bytes mask = {0, 0, 0, 0};
  return {
      // The row ends early: refused before a new picture is made.
      {"BMP", Make<TBitmap>(), [](const TGraphic& g) -> const TBitmap& { return dynamic_cast<const TBitmap&>(g); },
       testing::BMPFile(picture, row), testing::BMPFile(picture, {1, 2, 3})},
      // The AND mask is missing: refused once the colours have been decoded.
      {"ICO", Make<TIcon>(), [](const TGraphic& g) -> const TBitmap& { return dynamic_cast<const TIcon&>(g).Image(); },
       testing::ICOFile(picture, row, mask), testing::ICOFile(picture, row, {})},
  };
}

TEST(EveryReader, AFailedLoadOfAPlatformPictureLeavesThePreviousOneIntact) {
  for (const PlatformCase& c : PlatformPictures()) {
    std::unique_ptr<TGraphic> graphic = c.create();
    testing::LoadBytes(*graphic, c.good);
    ASSERT_EQ(graphic->Width(), 2) << c.name;
    TBitmap before;
    before.Assign(c.image(*graphic));
    EXPECT_THROW(testing::LoadBytes(*graphic, c.bad), EInvalidGraphic) << c.name;
    EXPECT_TRUE(c.image(*graphic).SharesImageWith(before)) << c.name << ": the previous picture is gone";
    EXPECT_EQ(graphic->Width(), 2) << c.name;
    EXPECT_EQ(graphic->Height(), 1) << c.name;
  }
}

// Uncompressed BMP rows must all be in the file, which bounds the picture;
// run-length data can leave most of a picture blank, so its declared size
// meets the pixel limit.
TEST(EveryReader, RefusesARunLengthBMPBeyondThePixelLimit) {
  const Bytes file = testing::BMPFile({.bits = 8, .compression = 1, .coloursUsed = 2, .colourTable = Bytes(8, 0)},
                                      {2, 1, 0, 1});
  {
    TBitmap bitmap;
    testing::LoadBytes(bitmap, file);
    EXPECT_EQ(bitmap.Width(), 2);
  }
  TReaderLimits limits;
  limits.maxPixels = 1;
  TScopedReaderLimits scoped(limits);
  ResetLargestPixelBuffer();
  TBitmap bitmap;
  try {
    testing::LoadBytes(bitmap, file);
    ADD_FAILURE() << "loaded beyond the limit";
  } catch (const EInvalidGraphic& e) {
    EXPECT_EQ(e.Message(), "Cannot load image. The BMP picture of 2 x 1 pixels is larger than the limit of 1 pixels.");
  }
  EXPECT_EQ(LargestPixelBuffer(), 0u);
}

// The limit is checked once, on the parsed header, before the reader sets
// anything up: a file beyond it is refused with the limit's message even
// when preparing would have failed on something else (JBIG compression, in
// a TIFF file or an EPS file's preview; 16 bits per PCX pixel).
TEST(EveryReader, ThePixelLimitComesBeforeWhatPreparingWouldRefuse) {
  const struct {
    std::string name;
    std::function<std::unique_ptr<TGraphic>()> create;
    Bytes bytes;
  } files[] = {{"TIFF", Make<TTIFFGraphic>(), TIFFFile(2, 34661, {3, 4})},
               {"EPS", Make<TEPSGraphic>(), EPSFile(2, 34661, {3, 4})},
               {"PCX", Make<TPCXGraphic>(), PCXFile(16, {3, 4})}};
  for (const auto& [name, create, bytes] : files) {
    for (bool limited : {false, true}) {
      TReaderLimits limits;
      if (limited) limits.maxPixels = 1;
      TScopedReaderLimits scoped(limits);
      std::unique_ptr<TGraphic> graphic = create();
      try {
        testing::LoadBytes(*graphic, bytes);
        ADD_FAILURE() << name << " loaded";
      } catch (const EInvalidGraphic& e) {
        const bool refusedByTheLimit = e.Message().find("larger than the limit") != std::string::npos;
        EXPECT_EQ(refusedByTheLimit, limited) << name << ": " << e.Message();
      }
    }
  }
}

TEST(EveryReader, AZeroSizeGivesAnEmptyPicture) {
  const std::pair<std::string, Bytes> files[] = {
      {"TGA", TargaFile(0, 5, {})},           {"TIFF", TIFFFile(0, 1, {})},
      {"EPS", EPSFile(0, 1, {})},
      {"PCX", PCXFile(8, {}, true)},          {"SGI", SGIFile(1, {}, 0)},
      {"Autodesk", AutodeskFile({}, 0)},
      {"PPM", Text("P5 0 3 255\n")},          {"CUT", CUTFile(3, 0, {})},
      {"GIF", GIFFile(0, 2)},                 {"PNG", PNGFile(0, 3, {})},
      {"RLA", RLAFile(-1, {})},
      {"PSD", PSDFile(0, {})},                {"PSP", PSPFile(0, {})},
  };
  // Photo-CD pictures have one size, so that reader has no row here.
  const std::vector<ReaderCase> readers = Readers();
  for (size_t i = 0, f = 0; i < readers.size(); ++i) {
    if (readers[i].name == "PCD") continue;
    std::unique_ptr<TGraphic> graphic = readers[i].create();
    ASSERT_LT(f, std::size(files));
    const auto& file = files[f++];
    ASSERT_EQ(file.first, readers[i].name);
    if (readers[i].name == "PNG" || readers[i].name == "TIFF" || readers[i].name == "EPS") {
      // The format has no empty pictures: a size of 0 is a damaged header.
      EXPECT_THROW(testing::LoadBytes(*graphic, file.second), EInvalidGraphic);
    } else {
      ASSERT_NO_THROW(testing::LoadBytes(*graphic, file.second)) << readers[i].name;
    }
    EXPECT_TRUE(graphic->Empty()) << readers[i].name;
  }
}

}  // namespace
}  // namespace zembo

