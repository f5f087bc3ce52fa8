#include "graphic/format_registry.h"

#include <gtest/gtest.h>

#include <cstring>

#include "formats/pcx.h"
#include "formats/ppm.h"
#include "formats/sgi.h"
#include "formats/targa.h"
#include "graphic/raster_graphic.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/icon.h"
#include "platform/jpeg_image.h"
#include "platform/metafile.h"
#include "platform/picture.h"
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

std::string PlatformDescription(const std::string& ext) {
  const auto& formats = TPicture::FileFormats();
  for (auto it = formats.rbegin(); it != formats.rend(); ++it)
    if (it->extension == ext) return it->description;
  return "<none>";
}

int PlatformEntries(const GraphicClass& c) {
  int n = 0;
  for (const auto& e : TPicture::FileFormats()) n += e.graphicClass == &c;
  return n;
}

using FormatRegistryTest = testing::UnitsTest;

TEST_F(FormatRegistryTest, StartUpRegistrationsAndTheirMirror) {
  TFileFormatList& r = FormatRegistry();
  // The class list follows first registrations.
  ASSERT_EQ(r.Classes().size(), 8u);
  EXPECT_EQ(r.IndexOfClass(TBitmap::Class), 0);
  EXPECT_EQ(r.IndexOfClass(TIcon::Class), 1);
  EXPECT_EQ(r.IndexOfClass(TMetafile::Class), 2);
  EXPECT_EQ(r.IndexOfClass(TJPEGImage::Class), 3);
  EXPECT_EQ(r.IndexOfClass(TTargaGraphic::Class), 4);
  EXPECT_EQ(r.Classes()[4]->count, 5);
  EXPECT_EQ(r.Classes()[4]->description, "Truevision images");
  EXPECT_EQ(r.IndexOfClass(TPCXGraphic::Class), 5);
  EXPECT_EQ(r.IndexOfClass(TSGIGraphic::Class), 6);
  EXPECT_EQ(r.Classes()[6]->count, 4);
  EXPECT_EQ(r.Classes()[6]->description, "SGI images");
  EXPECT_EQ(r.IndexOfClass(TPPMGraphic::Class), 7);
  EXPECT_EQ(r.Classes()[7]->count, 3);
  EXPECT_EQ(r.Classes()[7]->description, "Portable map images");
  EXPECT_EQ(r.IndexOfClass(TRasterGraphic::Class), -1);
  EXPECT_EQ(r.Classes()[0]->count, 3);
  EXPECT_EQ(r.Classes()[0]->description, "Windows bitmaps");
  EXPECT_EQ(r.Classes()[3]->count, 4);
  EXPECT_EQ(r.Classes()[3]->description, "JPG images");

  EXPECT_EQ(r.IndexOfExtension("JPEG"), r.IndexOfExtension("jpeg"));
  EXPECT_EQ(r.IndexOfExtension("Dib"), 9);
  EXPECT_EQ(r.IndexOfExtension(""), -1);
  EXPECT_EQ(r.IndexOfExtension("tif"), -1);

  // Own description, or the class's common one; the platform's own defaults
  // stay behind the newer entries.
  EXPECT_EQ(PlatformDescription("emf"), "Windows enhanced meta files");
  EXPECT_EQ(PlatformDescription("wmf"), "Windows metafiles");
  EXPECT_EQ(PlatformDescription("jfif"), "JFIF images");
  EXPECT_EQ(PlatformDescription("bmp"), "Windows bitmaps");
  EXPECT_EQ(PlatformDescription("dib"), "Device independant Windows bitmaps");
  EXPECT_EQ(PlatformDescription("pgm"), "Portable gray map images");
  EXPECT_EQ(PlatformDescription("tga"), "Truevision images");
  EXPECT_EQ(PlatformDescription("pcc"), "ZSoft Paintbrush images");
  EXPECT_EQ(PlatformDescription("scr"), "Word 5.x screen capture images");
  EXPECT_EQ(PlatformDescription("bw"), "SGI black/white images");
  EXPECT_EQ(TPicture::FindExtension("JPE"), &TJPEGImage::Class);
  EXPECT_EQ(TPicture::FindExtension("rle"), &TBitmap::Class);
  EXPECT_EQ(TPicture::FindExtension("ico"), &TIcon::Class);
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
  r.UnregisterExtension("rle", TBitmap::Class);
  EXPECT_EQ(r.Classes()[0]->count, 2);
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
