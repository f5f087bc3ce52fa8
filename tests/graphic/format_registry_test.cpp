#include "graphic/format_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/units.h"
#include "formats/format_registrations.h"
#include "gifcontainer/gif_container.h"
#include "graphic/raster_graphic.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/picture.h"
#include "pngchunk/png_chunk_graphic.h"
#include "platform/streams.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

// Stand-in readers: each claims streams that start with its magic text and
// leaves the position where it found it.
template <const char* Magic>
bool StartsWith(TStream& stream) {
  int64_t start = stream.Position();
  char head[8] = {};
  size_t n = std::strlen(Magic);
  bool match = stream.Read(head, static_cast<int64_t>(n)) == static_cast<int64_t>(n) &&
               std::memcmp(head, Magic, n) == 0;
  stream.SetPosition(start);
  return match;
}

constexpr char kAlphaMagic[] = "ALPHA";
constexpr char kBetaMagic[] = "BETA";

class TAlphaGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
};
class TBetaGraphic : public TRasterGraphic {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
};
const GraphicClass TAlphaGraphic::Class{"TAlphaGraphic", &TRasterGraphic::Class,
                                        [] { return std::unique_ptr<TGraphic>(new TAlphaGraphic); },
                                        &StartsWith<kAlphaMagic>};
const GraphicClass TBetaGraphic::Class{"TBetaGraphic", &TRasterGraphic::Class,
                                       [] { return std::unique_ptr<TGraphic>(new TBetaGraphic); },
                                       &StartsWith<kBetaMagic>};

// One registered extension as start-up leaves it: the reader class, the
// extension, the class's common description, the extension's own one (empty:
// the extension shows the common one) and the traits.
struct Row {
  std::string className;
  std::string extension;
  std::string commonDescription;
  std::string ownDescription;
  TFormatTraits traits;
  bool operator==(const Row&) const = default;
};

void PrintTo(const Row& r, std::ostream* os) {
  *os << "{" << r.className << ", \"" << r.extension << "\", \"" << r.commonDescription << "\", \""
      << r.ownDescription << "\", " << static_cast<int>(r.traits) << "}";
}

// Every extension start-up registers, in registration order. Readers are
// asked about a file's content in the order their class first appears here.
// A new reader adds its rows here.
const std::vector<Row>& StartUpRows() {
  static const std::vector<Row> rows = {
      {"TBitmap", "bmp", "Windows bitmaps", "", trRaster},
      {"TIcon", "ico", "Windows icons", "", trRaster},
      {"TMetafile", "wmf", "Windows metafiles", "", trVector},
      {"TMetafile", "emf", "Windows metafiles", "Windows enhanced meta files", trVector},
      {"TJPEGImage", "jfif", "JPG images", "JFIF images", trRaster},
      {"TJPEGImage", "jpg", "JPG images", "JPG images", trRaster},
      {"TJPEGImage", "jpe", "JPG images", "JPE images", trRaster},
      {"TJPEGImage", "jpeg", "JPG images", "JPEG images", trRaster},
      {"TBitmap", "rle", "Windows bitmaps", "Run length encoded Windows bitmaps", trRaster},
      {"TBitmap", "dib", "Windows bitmaps", "Device independant Windows bitmaps", trRaster},
      {"TTargaGraphic", "win", "Truevision images", "", trRaster},
      {"TTargaGraphic", "vst", "Truevision images", "", trRaster},
      {"TTargaGraphic", "vda", "Truevision images", "", trRaster},
      {"TTargaGraphic", "tga", "Truevision images", "", trRaster},
      {"TTargaGraphic", "icb", "Truevision images", "", trRaster},
      {"TTIFFGraphic", "tiff", "Tagged image file format images", "Macintosh TIFF images", trSeveralImages | trRaster},
      {"TTIFFGraphic", "tif", "Tagged image file format images", "PC TIF images", trSeveralImages | trRaster},
      {"TTIFFGraphic", "fax", "Tagged image file format images", "GFI fax images", trSeveralImages | trRaster},
      {"TEPSGraphic", "eps", "Encapsulated Postscript images", "", trRaster},
      {"TPCXGraphic", "pcx", "ZSoft Paintbrush images", "", trRaster},
      {"TPCXGraphic", "pcc", "ZSoft Paintbrush images", "", trRaster},
      {"TPCXGraphic", "scr", "ZSoft Paintbrush images", "Word 5.x screen capture images", trRaster},
      {"TRLAGraphic", "rpf", "Alias/Wavefront images", "", trRaster},
      {"TRLAGraphic", "rla", "Alias/Wavefront images", "", trRaster},
      {"TSGIGraphic", "sgi", "SGI images", "SGI true color images", trRaster},
      {"TSGIGraphic", "rgba", "SGI images", "SGI true color images with alpha", trRaster},
      {"TSGIGraphic", "rgb", "SGI images", "SGI true color images", trRaster},
      {"TSGIGraphic", "bw", "SGI images", "SGI black/white images", trRaster},
      {"TPSDGraphic", "psd", "Photoshop images", "", trRaster | trLayers},
      {"TPSDGraphic", "pdd", "Photoshop images", "", trRaster | trLayers},
      {"TPPMGraphic", "ppm", "Portable map images", "Portable pixel map images", trRaster},
      {"TPPMGraphic", "pgm", "Portable map images", "Portable gray map images", trRaster},
      {"TPPMGraphic", "pbm", "Portable map images", "Portable bitmap images", trRaster},
      {"TAutodeskGraphic", "cel", "Autodesk images", "", trRaster},
      {"TAutodeskGraphic", "pic", "Autodesk images", "", trRaster},
      {"TPCDGraphic", "pcd", "Kodak Photo-CD images", "", trRaster},
      {"TGIFGraphic", "gif", "CompuServe images", "", trAnimation | trSeveralImages | trRaster},
      {"TCUTGraphic", "cut", "Dr. Halo images", "", trRaster},
      {"TPSPGraphic", "psp", "Paintshop Pro images", "", trRaster | trVector},
      {"TPNGGraphic", "png", "Portable network graphic images", "", trRaster},
  };
  return rows;
}

std::vector<Row> RegisteredRows(const TFileFormatList& r) {
  std::vector<Row> rows;
  for (const auto& e : r.Extensions())
    rows.push_back({e->classEntry->graphicClass->name, e->extension, e->classEntry->description, e->description,
                    e->traits});
  return rows;
}

// The newest entry the platform's picture registry has for an extension.
const TFileFormatEntry* PlatformEntry(const std::string& ext) {
  const auto& formats = TPicture::FileFormats();
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (it->extension == ext) return &*it;
  return nullptr;
}

int PlatformEntries(const GraphicClass& c) {
  int n = 0;
  for (const auto& e : TPicture::FileFormats()) n += e.graphicClass == &c;
  return n;
}

const TClassEntry& ClassEntryOf(const TFileFormatList& r, const GraphicClass& c) {
  const int index = r.IndexOfClass(c);
  if (index < 0) throw std::runtime_error(std::string(c.name) + " is not registered");
  return *r.Classes()[static_cast<size_t>(index)];
}

std::string AsciiUpper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The GIF container's and the PNG object's units register "gif" and "png"
// after the framework; these tests look at what the framework itself leaves
// in the platform registry.
class FormatRegistryTest : public testing::UnitsTest {
 protected:
  void SetUp() override {
    UnitsTest::SetUp();
    FinalizePNGChunkUnit();
    FinalizeGIFContainerUnit();
  }
};

TEST_F(FormatRegistryTest, StartUpRegistersTheExpectedRows) {
  const TFileFormatList& r = FormatRegistry();
  const std::vector<Row>& expected = StartUpRows();
  const std::vector<Row> actual = RegisteredRows(r);
  for (size_t i = 0; i < std::min(actual.size(), expected.size()); ++i)
    EXPECT_EQ(actual[i], expected[i]) << "row " << i;
  ASSERT_EQ(actual.size(), expected.size());

  // The class list: each class once, in the order of its first row, with
  // one count per row and the common description its rows name.
  std::vector<std::string> classOrder;
  for (const Row& row : expected)
    if (std::find(classOrder.begin(), classOrder.end(), row.className) == classOrder.end())
      classOrder.push_back(row.className);
  ASSERT_EQ(r.Classes().size(), classOrder.size());
  for (size_t i = 0; i < classOrder.size(); ++i) {
    SCOPED_TRACE(classOrder[i]);
    const TClassEntry& entry = *r.Classes()[i];
    EXPECT_EQ(entry.graphicClass->name, classOrder[i]);
    EXPECT_EQ(entry.count, std::count_if(expected.begin(), expected.end(),
                                         [&](const Row& row) { return row.className == classOrder[i]; }));
  }
  EXPECT_EQ(r.IndexOfClass(TRasterGraphic::Class), -1);

  // Every row in any letter case, and its mirror in the platform registry:
  // the row's own description, or the common one; the platform's own
  // start-up entries stay behind the newer ones.
  for (size_t i = 0; i < expected.size(); ++i) {
    const Row& row = expected[i];
    SCOPED_TRACE(row.extension);
    EXPECT_EQ(r.IndexOfExtension(AsciiUpper(row.extension)), static_cast<int>(i));
    const TFileFormatEntry* platform = PlatformEntry(row.extension);
    ASSERT_NE(platform, nullptr);
    EXPECT_EQ(platform->description, row.ownDescription.empty() ? row.commonDescription : row.ownDescription);
    EXPECT_STREQ(platform->graphicClass->name, row.className.c_str());
    EXPECT_EQ(TPicture::FindExtension(AsciiUpper(row.extension)), platform->graphicClass);
  }
  EXPECT_EQ(r.IndexOfExtension(""), -1);
  EXPECT_EQ(r.IndexOfExtension("tifx"), -1);
}

TEST_F(FormatRegistryTest, ContentDetectionAsksReadersInOrderAndKeepsThePosition) {
  TFileFormatList& r = FormatRegistry();
  r.RegisterExtension("alp", "Alpha images", "", trRaster, false, TAlphaGraphic::Class);
  r.RegisterExtension("bet", "Beta images", "", trRaster, false, TBetaGraphic::Class);

  struct Case {
    const char* bytes;
    int64_t position;
    const GraphicClass* expected;
  };
  const Case cases[] = {
      {"ALPHA...", 0, &TAlphaGraphic::Class},
      {"..BETA..", 2, &TBetaGraphic::Class},
      {"BM......", 0, nullptr},  // a Windows bitmap is claimed by nobody
      {"ALP", 0, nullptr},       // too short for the test
      {"", 0, nullptr},
  };
  for (const Case& c : cases) {
    TMemoryStream stream(c.bytes, std::strlen(c.bytes));
    stream.SetPosition(c.position);
    EXPECT_EQ(r.ClassFromStream(stream), c.expected) << c.bytes;
    EXPECT_EQ(stream.Position(), c.position) << c.bytes;
  }
  // The base class answers false without reading.
  TMemoryStream stream("ALPHA", 5);
  EXPECT_FALSE(TRasterGraphic::RecognizesStream(stream));
  EXPECT_EQ(stream.Position(), 0);
}

TEST_F(FormatRegistryTest, RegisteringTwiceFailsAndChangesNothing) {
  TFileFormatList& r = FormatRegistry();
  const size_t classes = r.Classes().size();
  size_t platformEntries = TPicture::FileFormats().size();
  try {
    r.RegisterExtension("BMP", "x", "y", trRaster, false, TAlphaGraphic::Class);
    FAIL() << "registered bmp twice";
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Attempt to register BMP twice.");
  }
  EXPECT_EQ(r.Classes().size(), classes);
  EXPECT_EQ(r.IndexOfClass(TAlphaGraphic::Class), -1);
  EXPECT_EQ(TPicture::FileFormats().size(), platformEntries);
  // Empty extensions are ignored altogether.
  r.RegisterExtension("", "x", "", trRaster, false, TAlphaGraphic::Class);
  EXPECT_EQ(r.Classes().size(), classes);
}

TEST_F(FormatRegistryTest, ReplacingMovesTheExtensionAndDropsAnEmptiedClass) {
  TFileFormatList& r = FormatRegistry();
  r.RegisterExtension("alp", "Alpha images", "Own alpha", trRaster, false, TAlphaGraphic::Class);
  // Same class: nothing changes here, the platform gets the entry again.
  r.RegisterExtension("ALP", "", "", trRaster, true, TAlphaGraphic::Class);
  EXPECT_EQ(r.Classes()[static_cast<size_t>(r.IndexOfClass(TAlphaGraphic::Class))]->count, 1);
  // Another class takes the extension over; Alpha's entry goes with its last extension.
  r.RegisterExtension("alp", "Beta images", "", trRaster, true, TBetaGraphic::Class);
  EXPECT_EQ(r.IndexOfClass(TAlphaGraphic::Class), -1);
  int beta = r.IndexOfClass(TBetaGraphic::Class);
  ASSERT_GE(beta, 0);
  EXPECT_EQ(r.Classes()[static_cast<size_t>(beta)]->count, 1);
  const TExtensionEntry& entry = *r.Extensions()[static_cast<size_t>(r.IndexOfExtension("alp"))];
  EXPECT_EQ(entry.description, "Own alpha");  // the extension keeps its own description
  EXPECT_EQ(entry.classEntry->graphicClass, &TBetaGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("alp"), &TBetaGraphic::Class);
}

TEST_F(FormatRegistryTest, UnregisteringExtensionsAndWholeClasses) {
  TFileFormatList& r = FormatRegistry();
  const int bitmapRows = ClassEntryOf(r, TBitmap::Class).count;
  r.UnregisterExtension("rle", TBitmap::Class);
  EXPECT_EQ(ClassEntryOf(r, TBitmap::Class).count, bitmapRows - 1);
  EXPECT_EQ(r.IndexOfExtension("rle"), -1);
  // The platform keeps the class's entries while it still has extensions.
  EXPECT_EQ(TPicture::FindExtension("rle"), &TBitmap::Class);

  r.UnregisterExtension("", TBitmap::Class);
  EXPECT_EQ(r.IndexOfClass(TBitmap::Class), -1);
  EXPECT_EQ(r.IndexOfExtension("bmp"), -1);
  EXPECT_EQ(r.IndexOfExtension("dib"), -1);
  EXPECT_EQ(PlatformEntries(TBitmap::Class), 0);

  // Unknown extensions and classes change nothing.
  size_t extensions = r.Extensions().size();
  r.UnregisterExtension("xyz", TIcon::Class);
  r.UnregisterExtension("", TAlphaGraphic::Class);
  EXPECT_EQ(r.Extensions().size(), extensions);

  // Counts stay equal to the entries that refer to each class.
  for (const auto& c : r.Classes()) {
    int refs = 0;
    for (const auto& e : r.Extensions()) refs += e->classEntry == c.get();
    EXPECT_EQ(refs, c->count) << c->graphicClass->name;
  }
}

TEST_F(FormatRegistryTest, FinalisationEmptiesThePlatformRegistryOfItsClasses) {
  FinalizeGraphicFramework();
  EXPECT_FALSE(FormatRegistryExists());
  // Every class the registry knew leaves the platform registry, the
  // platform's own start-up entries included.
  EXPECT_TRUE(TPicture::FileFormats().empty());
}

}  // namespace
}  // namespace zembo
