// Two-dimensional Group 3 and Group 4 fax TIFF files written by peers, read
// by the TIFF reader and compared pixel for pixel with the peers' own
// decodes. The files are made when the suite starts, from one bilevel page
// with text, shapes and a dithered gradient (many short runs).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "formats/tiff.h"
#include "platform/streams.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/tiff_writer.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::TiffWriter;

// The page: an odd width, so that rows end inside a byte.
constexpr int kWidth = 517;
constexpr int kHeight = 301;

// Runs a shell command; answers whether it succeeded. The peer tools are
// installed by scripts/setup: a missing one fails the suite.
bool RunShell(const std::string& command) {
  const int status = testing::RunShell(command + " >/dev/null");
  EXPECT_EQ(status, 0) << command;
  return status == 0;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// A 1-bit uncompressed TIFF of the page (black where the page is dark), for
// tiffcp to compress. Photometric 0 (min-is-white) or 1 (min-is-black).
Bytes UncompressedPage(const testing::RgbaImage& page, uint32_t photometric) {
  const size_t rowBytes = (static_cast<size_t>(page.width) + 7) / 8;
  Bytes pixels(rowBytes * static_cast<size_t>(page.height), 0);
  for (int y = 0; y < page.height; ++y)
    for (int x = 0; x < page.width; ++x) {
      const bool black = page.pixels[4 * (static_cast<size_t>(y) * page.width + x)] < 128;
      if (black == (photometric == 0)) pixels[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
  // Tags in ascending order, as peers expect them.
  TiffWriter w;
  const uint32_t offset = w.Data(pixels);
  w.Long(256, static_cast<uint32_t>(page.width)).Long(257, static_cast<uint32_t>(page.height)).Short(258, 1);
  w.Short(259, 1).Short(262, photometric).Long(273, offset).Short(277, 1).Long(278, static_cast<uint32_t>(page.height));
  w.Long(279, static_cast<uint32_t>(pixels.size()));
  return w.Build();
}

// Pillow writes its own files and makes grey PNGs of the decodes: of its
// own files, and of tiffcp's files as tiffcp itself decodes them (to
// uncompressed data).
constexpr const char* kPillowScript = R"(import sys
from PIL import Image
d = sys.argv[1]
page = Image.open(d + "/page.png").convert("1")
page.save(d + "/pillow_g4.tif", compression="group4")
page.save(d + "/pillow_g3.tif", compression="group3")
page.crop((300, 0, 301, 301)).save(d + "/pillow_g4_width1.tif", compression="group4")
page.crop((320, 20, 353, 300)).save(d + "/pillow_g4_width33.tif", compression="group4")
page.crop((0, 0, 64, 100)).save(d + "/pillow_g4_width64.tif", compression="group4")
for name in sys.argv[2:]:
    source = d + "/" + name + (".plain.tif" if name.startswith("tiffcp") else ".tif")
    Image.open(source).convert("L").save(d + "/" + name + ".ref.png")
)";

struct Sample {
  const char* name;
  const char* tiffcp;  // tiffcp's options and source, or null for a file another peer writes
};

// tiffcp compresses the uncompressed pages: Group 4 and two-dimensional
// Group 3 (with and without fill bits), one strip or several, both fill
// orders, both photometrics.
const Sample kSamples[] = {
    {"tiffcp_g4", "-c g4 page_white.tif"},
    {"tiffcp_g4_strips", "-c g4 -r 16 page_white.tif"},
    {"tiffcp_g4_lsb2msb", "-c g4 -f lsb2msb -r 50 page_white.tif"},
    {"tiffcp_g4_minisblack", "-c g4 page_black.tif"},
    {"tiffcp_g3_2d", "-c g3:2d page_white.tif"},
    {"tiffcp_g3_2d_fill_strips", "-c g3:2d:fill -r 7 page_white.tif"},
    {"tiffcp_g3_2d_lsb2msb", "-c g3:2d -f lsb2msb page_white.tif"},
    {"tiffcp_g3_2d_minisblack", "-c g3:2d:fill -r 33 page_black.tif"},
    {"tiffcp_g3_1d_strips", "-c g3:1d -r 5 page_white.tif"},
    {"imagemagick_g4", nullptr},
    {"pillow_g4", nullptr},
    {"pillow_g3", nullptr},
    {"pillow_g4_width1", nullptr},
    {"pillow_g4_width33", nullptr},
    {"pillow_g4_width64", nullptr},
};

class TIFFFax : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchDirectory("zembo-tiff-fax");
#if defined(_WIN32)
    return;  // see the test
#endif
    const std::string d = scratch_->Path().string();
    auto path = [&](const std::string& name) { return Quoted(d + "/" + name); };
    // The page, and ImageMagick's Group 4 file of it with its own decode.
    ok_ = RunShell("/usr/bin/convert -size " + std::to_string(kWidth) + "x" + std::to_string(kHeight) +
              " xc:white -fill black -font DejaVu-Sans -pointsize 18"
              " -draw \"text 10,30 'Fax pages: the quick brown fox jumps over 13 lazy dogs'\""
              " -pointsize 9 -draw \"text 12,52 'small print, small print, 0123456789 ;:,.'\""
              " -draw 'circle 100,150 150,190' -draw 'rectangle 300,60 306,280' -draw 'line 320,60 516,300'"
              " \\( -size 187x131 gradient:white-black \\) -geometry +330+170 -composite -monochrome"
              " -write " + path("page.png") + " -compress Group4 " + path("imagemagick_g4.tif"));
    ok_ = ok_ && RunShell("/usr/bin/convert " + path("imagemagick_g4.tif") + " " + Quoted("png:" + d + "/imagemagick_g4.ref.png"));
    if (!ok_) return;
    const testing::RgbaImage page = testing::ReadPng(d + "/page.png");
    scratch_->Write("page_white.tif", UncompressedPage(page, 0));
    scratch_->Write("page_black.tif", UncompressedPage(page, 1));
    std::string names;
    for (const Sample& s : kSamples) {
      if (s.tiffcp != nullptr) {
        const std::string tif = d + "/" + s.name + ".tif";
        ok_ = ok_ && RunShell("cd " + Quoted(d) + " && tiffcp " + s.tiffcp + " " + Quoted(tif) +
                              " && tiffcp -c none -f msb2lsb " + Quoted(tif) + " " + path(std::string(s.name) + ".plain.tif"));
      }
      if (std::string(s.name) != "imagemagick_g4") names += std::string(" ") + s.name;
    }
    std::ofstream(d + "/decode.py") << kPillowScript;
    ok_ = ok_ && RunShell("/usr/bin/python3 " + path("decode.py") + " " + Quoted(d) + names);
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }

  static testing::ScratchDirectory* scratch_;
  static bool ok_;
};

testing::ScratchDirectory* TIFFFax::scratch_ = nullptr;
bool TIFFFax::ok_ = false;

TEST_F(TIFFFax, PeerFilesDecodeAsThePeersDecodeThem) {
#if defined(_WIN32)
  GTEST_SKIP() << "ImageMagick, started from Wine, fails on this page's text (exit status 2); "
                  "the fax decoders' own tests run";
#endif
  ASSERT_TRUE(ok_) << "the peer tools could not make the files";
  const std::string d = scratch_->Path().string();
  for (const Sample& s : kSamples) {
    const std::string file = d + "/" + s.name + ".tif";
    TTIFFGraphic graphic;
    try {
      TFileStream stream(file, fmOpenRead);
      EXPECT_TRUE(TTIFFGraphic::RecognizesStream(stream)) << s.name;
      graphic.LoadFromStream(stream);
    } catch (const std::exception& e) {
      ADD_FAILURE() << s.name << ": " << e.what();
      continue;
    }
    const testing::ImageDifference difference =
        testing::Compare(testing::ToRgba(graphic), testing::ReadPng(d + "/" + s.name + ".ref.png"), false);
    EXPECT_TRUE(difference.sameSize) << s.name;
    EXPECT_EQ(difference.maxChannelDifference, 0) << s.name;
  }
}

}  // namespace
}  // namespace zembo
