// What every reader gets from the load skeleton: a failed load puts the
// previous picture back, and the pixel limit refuses a picture by its
// declared size. One row per reader; a new reader adds its row.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <memory>
#include <string>

#include "formats/autodesk.h"
#include "formats/cut.h"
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
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "support/bytes.h"
#include "support/load.h"
#include "support/tiff_writer.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes TargaFile(uint16_t width, uint16_t height, const Bytes& pixels) {
  Bytes h(18, 0);
  h[2] = 2;  // true colour, raw
  h[12] = static_cast<uint8_t>(width), h[13] = static_cast<uint8_t>(width >> 8);
  h[14] = static_cast<uint8_t>(height), h[15] = static_cast<uint8_t>(height >> 8);
  h[16] = 24;
  return Cat(h, pixels);
}

Bytes PCXFile(uint8_t bits, const Bytes& data) {
  Bytes h(128, 0);
  h[0] = 10, h[1] = 5, h[2] = 0, h[3] = bits;
  h[8] = 1;  // 2 x 1 pixels
  h[65] = 1;
  h[66] = 2;
  return Cat(h, data);
}

Bytes SGIFile(uint8_t channels, const Bytes& data) {
  Bytes h(512, 0);
  h[0] = 0x01, h[1] = 0xDA;  // 474
  h[3] = 1;
  h[5] = 2;
  h[7] = 2, h[9] = 1, h[11] = channels;  // 2 x 1
  return Cat(h, data);
}

Bytes AutodeskFile(const Bytes& pixels) {
  Bytes h(32, 0);
  h[0] = 0x19, h[1] = 0x91;
  h[2] = 2, h[4] = 1;  // 2 x 1
  h[10] = 8;
  return Cat(Cat(h, Bytes(768, 10)), pixels);
}

Bytes GIFFile(uint16_t screenWidth, uint8_t minimumCodeSize) {
  Bytes b{'G', 'I', 'F', '8', '9', 'a', static_cast<uint8_t>(screenWidth), 0, 1, 0, 0, 0, 0};
  // An image of 0 x 0, so the screen's 2 x 1; literals 1 and 2, then the end code.
  const Bytes image{0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, minimumCodeSize, 2, 0x51, 0x01, 0, 0x3B};
  return Cat(b, image);
}

Bytes CUTFile(uint16_t width, uint16_t height, const Bytes& rows) {
  Bytes h{static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
          static_cast<uint8_t>(height >> 8), 0, 0};
  return Cat(h, rows);
}

Bytes PNGChunk(const std::string& type, const Bytes& data) {
  Bytes b{0, 0, 0, static_cast<uint8_t>(data.size()), static_cast<uint8_t>(type[0]), static_cast<uint8_t>(type[1]),
          static_cast<uint8_t>(type[2]), static_cast<uint8_t>(type[3])};
  b = Cat(b, data);
  uLong crc = crc32(crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4), data.data(), static_cast<uInt>(data.size()));
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(crc >> shift));
  return b;
}

// A grey picture of width x height whose image data holds the rows given.
Bytes PNGFile(uint8_t width, uint8_t height, const Bytes& rows) {
  Bytes zlib(64);
  uLongf size = zlib.size();
  compress(zlib.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
  zlib.resize(size);
  Bytes b{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  b = Cat(b, PNGChunk("IHDR", {0, 0, 0, width, 0, 0, 0, height, 8, 0, 0, 0, 0}));
  return Cat(Cat(b, PNGChunk("IDAT", zlib)), PNGChunk("IEND", {}));
}

// A 2 x 1 grey picture of the compression given, its rows in one strip.
Bytes TIFFFile(uint32_t width, uint32_t compression, const Bytes& strip) {
  testing::TiffWriter w;
  w.Picture(width, 1, 1, 8, 1, compression).Blocks({strip});
  return w.Build();
}

// A 24-bit picture of right + 1 x 1 pixels whose single scanline holds the
// channels given (count and packets each).
Bytes RLAFile(int16_t right, const Bytes& scanline) {
  Bytes h(740, 0);
  h[11] = static_cast<uint8_t>(right), h[10] = static_cast<uint8_t>(right >> 8);  // active window: 0 to right, 0 to 0
  h[21] = 3;                          // colour channels
  h[26] = 0xFF, h[27] = 0xFE;         // revision
  h[580] = 'r', h[581] = 'g', h[582] = 'b';
  h[659] = 8;
  return Cat(Cat(h, {0, 0, 2, 0xE8}), scanline);
}

// A Photo-CD image pack, grey throughout, cut short by `missing` bytes.
Bytes PCDFile(size_t missing) {
  Bytes b(96 * 2048, 0);
  b[2048] = 'P', b[2049] = 'C', b[2050] = 'D';
  for (int group = 0; group < 256; ++group) {
    b.insert(b.end(), 2 * 768, 100);
    b.insert(b.end(), 384, 156);
    b.insert(b.end(), 384, 137);
  }
  b.resize(b.size() - missing);
  return b;
}

// A raw RGB picture of height rows and 2 columns whose planes hold the data.
Bytes PSDFile(uint8_t height, const Bytes& planes) {
  Bytes b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, height, 0, 0, 0, 2, 0, 8, 0, 3};
  return Cat(Cat(b, Bytes(14, 0)), planes);  // three empty sections, compression 0
}

// An 8-bit picture of 2 x height whose one raster layer has the raw
// channel given.
Bytes PSPFile(uint8_t height, const Bytes& channel) {
  const std::string signature = "Paint Shop Pro Image File";
  Bytes b(signature.begin(), signature.end());
  b.resize(32, 0);
  b = Cat(b, {5, 0, 0, 0});
  auto block = [](uint16_t type, const Bytes& data) {
    Bytes h{'~', 'B', 'K', 0, static_cast<uint8_t>(type), 0};
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<uint8_t>(data.size() >> (8 * i)));
    return Cat(h, data);
  };
  Bytes attributes{46, 0, 0, 0, 2, 0, 0, 0, height, 0, 0, 0};
  attributes.resize(4 + 19, 0);
  attributes = Cat(attributes, {8, 0});  // bit depth
  attributes.resize(46, 0);
  Bytes layer{8 + 115, 0, 0, 0, 2, 0, 'b', 'g'};
  layer.resize(8 + 115, 0);
  layer = Cat(layer, {8, 0, 0, 0, 1, 0, 1, 0});  // one bitmap, one channel
  Bytes info{16, 0, 0, 0};
  for (int k = 0; k < 2; ++k)
    for (int i = 0; i < 4; ++i) info.push_back(static_cast<uint8_t>(channel.size() >> (8 * i)));
  info = Cat(info, {0, 0, 0, 0});
  layer = Cat(layer, block(5, Cat(info, channel)));
  return Cat(Cat(b, block(0, attributes)), block(3, block(4, layer)));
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

// The limit is checked once, on the parsed header, before the reader sets
// anything up: a file beyond it is refused with the limit's message even
// when preparing would have failed on something else (JBIG compression, 16
// bits per PCX pixel).
TEST(EveryReader, ThePixelLimitComesBeforeWhatPreparingWouldRefuse) {
  const std::pair<std::string, Bytes> files[] = {{"TIFF", TIFFFile(2, 34661, {3, 4})},
                                                 {"PCX", PCXFile(16, {3, 4})}};
  for (const auto& [name, bytes] : files) {
    for (bool limited : {false, true}) {
      TReaderLimits limits;
      if (limited) limits.maxPixels = 1;
      TScopedReaderLimits scoped(limits);
      std::unique_ptr<TGraphic> graphic =
          name == "TIFF" ? std::unique_ptr<TGraphic>(new TTIFFGraphic) : std::unique_ptr<TGraphic>(new TPCXGraphic);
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
      {"PCX", [] { Bytes f = PCXFile(8, {}); f[4] = 1, f[8] = 0; return f; }()},
      {"SGI", [] { Bytes f = SGIFile(1, {}); f[7] = 0; return f; }()},
      {"Autodesk", [] { Bytes f = AutodeskFile({}); f[2] = 0; return f; }()},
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
    if (readers[i].name == "PNG" || readers[i].name == "TIFF") {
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
