// TIFF files compressed by other programs (ZSTD, LZMA, LZW with the
// predictor, JPEG in every photometric interpretation), made at test time
// and compared with what those programs decode; and old-style LZW strips
// built here.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "formats/tiff.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/load.h"
#include "support/lzw_codes.h"
#include "support/reference_image.h"
#include "support/scratch_directory.h"
#include "support/tiff_writer.h"
#include "support/xvfb.h"

namespace zembo {
namespace {

using testing::Bytes;

const char* const kConvert = "/usr/bin/convert";

// Runs a peer tool; a tool that fails fails the test.
std::string RunPeer(const std::vector<std::string>& argv) {
  const testing::ToolResult result = testing::RunTool(argv, {}, "", "", std::chrono::seconds(60));
  std::string line;
  for (const std::string& a : argv) line += a + " ";
  EXPECT_EQ(result.exitCode, 0) << line;
  return result.out;
}

testing::RgbaImage Ours(const std::string& path) {
  TTIFFGraphic graphic;
  TFileStream stream(path, fmOpenRead);
  graphic.LoadFromStream(stream);
  return testing::ToRgba(graphic);
}

// What the peer makes of the file, as 8-bit RGBA.
testing::RgbaImage Theirs(const std::string& path) {
  const std::string png = RunPeer({kConvert, path, "-depth", "8", "png:-"});
  return testing::ReadPngBytes(Bytes(png.begin(), png.end()));
}

class TIFFCodecs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new testing::ScratchDirectory("zembo-tiff-codecs");
    const std::string dir = scratch_->Path().string() + "/";
    // A picture with texture, so that every code path of the decoders is
    // taken, in 8 and 16 bits, colour and grey. Its size is no multiple of
    // the tiles or of JPEG's blocks.
    RunPeer({kConvert, "-seed", "7", "-size", "83x61", "plasma:", "-blur", "0x1", dir + "picture.png"});
    RunPeer({kConvert, dir + "picture.png", "-type", "TrueColor", "-depth", "8", "-compress", "none", dir + "rgb8.tif"});
    RunPeer({kConvert, dir + "picture.png", "-type", "TrueColor", "-depth", "16", "-compress", "none", dir + "rgb16.tif"});
    RunPeer({kConvert, dir + "picture.png", "-colorspace", "Gray", "-depth", "8", "-compress", "none", dir + "grey8.tif"});
    RunPeer({kConvert, dir + "picture.png", "-colorspace", "Gray", "-depth", "16", "-compress", "none",
         dir + "grey16.tif"});
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  static std::string Dir() { return scratch_->Path().string() + "/"; }

  static testing::ScratchDirectory* scratch_;
};

testing::ScratchDirectory* TIFFCodecs::scratch_ = nullptr;

struct PeerCase {
  const char* name;
  std::vector<std::string> make;  // the command, with IN and OUT for the files
  const char* source;             // the uncompressed file it starts from
  int tolerance;                  // largest channel difference from the peer's decode
};

void CheckAgainstPeer(const std::string& dir, const PeerCase& c) {
  SCOPED_TRACE(c.name);
  const std::string out = dir + "case.tif";
  std::vector<std::string> argv;
  for (const std::string& a : c.make) argv.push_back(a == "IN" ? dir + c.source : a == "OUT" ? out : a);
  RunPeer(argv);
  const testing::RgbaImage theirs = Theirs(out);
  ASSERT_GT(theirs.width, 0);
  testing::RgbaImage ours;
  try {
    ours = Ours(out);
  } catch (const Exception& e) {
    FAIL() << e.ClassName() << ": " << e.Message();
  }
  const testing::ImageDifference d = testing::Compare(ours, theirs, false);
  ASSERT_TRUE(d.sameSize);
  EXPECT_LE(d.maxChannelDifference, c.tolerance) << "mean " << d.meanDifference;
}

TEST_F(TIFFCodecs, LosslessCompressionsDecodeAsThePeerDoes) {
  const PeerCase cases[] = {
      {"ZSTD strips, little-endian", {"tiffcp", "-L", "-r", "8", "-c", "zstd", "IN", "OUT"}, "rgb8.tif", 0},
      {"ZSTD with the predictor, big-endian", {"tiffcp", "-B", "-r", "8", "-c", "zstd:2", "IN", "OUT"}, "rgb8.tif", 0},
      {"ZSTD tiles", {"tiffcp", "-L", "-t", "-w", "32", "-l", "16", "-c", "zstd", "IN", "OUT"}, "rgb8.tif", 0},
      {"ZSTD 16-bit with the predictor, big-endian", {"tiffcp", "-B", "-c", "zstd:2", "IN", "OUT"}, "rgb16.tif", 0},
      {"ZSTD 16-bit grey tiles with the predictor",
       {"tiffcp", "-L", "-t", "-w", "16", "-l", "16", "-c", "zstd:2", "IN", "OUT"}, "grey16.tif", 0},
      {"ZSTD planes", {"tiffcp", "-B", "-p", "separate", "-c", "zstd", "IN", "OUT"}, "rgb8.tif", 0},
      {"LZMA strips, big-endian", {"tiffcp", "-B", "-r", "16", "-c", "lzma", "IN", "OUT"}, "rgb8.tif", 0},
      {"LZMA with the predictor", {"tiffcp", "-L", "-c", "lzma:2", "IN", "OUT"}, "grey8.tif", 0},
      {"LZMA tiles, big-endian", {"tiffcp", "-B", "-t", "-w", "16", "-l", "32", "-c", "lzma", "IN", "OUT"},
       "grey8.tif", 0},
      {"LZMA 16-bit with the predictor", {"tiffcp", "-L", "-r", "5", "-c", "lzma:2", "IN", "OUT"}, "rgb16.tif", 0},
      {"LZW with the predictor, big-endian", {"tiffcp", "-B", "-c", "lzw:2", "IN", "OUT"}, "rgb8.tif", 0},
      {"LZW 16-bit with the predictor", {"tiffcp", "-L", "-r", "7", "-c", "lzw:2", "IN", "OUT"}, "rgb16.tif", 0},
      {"LZW 16-bit grey tiles with the predictor, big-endian",
       {"tiffcp", "-B", "-t", "-w", "16", "-l", "16", "-c", "lzw:2", "IN", "OUT"}, "grey16.tif", 0},
  };
  for (const PeerCase& c : cases) CheckAgainstPeer(Dir(), c);
}

TEST_F(TIFFCodecs, JPEGInEveryColourSpaceDecodesAsThePeerDoes) {
  const std::string py = "/usr/bin/python3";
  auto pillow = [&](const char* mode) {
    return std::vector<std::string>{
        py, "-c",
        std::string("import sys; from PIL import Image; "
                    "Image.open(sys.argv[1]).convert('") +
            mode + "').save(sys.argv[2], compression='jpeg', quality=90)",
        "IN", "OUT"};
  };
  const PeerCase cases[] = {
      {"ImageMagick, RGB", {kConvert, "IN", "-compress", "JPEG", "OUT"}, "picture.png", 2},
      {"ImageMagick, grey", {kConvert, "IN", "-colorspace", "Gray", "-compress", "JPEG", "OUT"}, "picture.png", 2},
      {"ImageMagick, CMYK", {kConvert, "IN", "-colorspace", "CMYK", "-compress", "JPEG", "OUT"}, "picture.png", 2},
      {"tiffcp, YCbCr", {"tiffcp", "-r", "16", "-c", "jpeg", "IN", "OUT"}, "rgb8.tif", 2},
      {"tiffcp, RGB", {"tiffcp", "-B", "-r", "16", "-c", "jpeg:r", "IN", "OUT"}, "rgb8.tif", 2},
      {"tiffcp, RGB planes", {"tiffcp", "-r", "16", "-c", "jpeg:r", "-p", "separate", "IN", "OUT"}, "rgb8.tif", 2},
      {"tiffcp, RGB tiles", {"tiffcp", "-t", "-w", "32", "-l", "16", "-c", "jpeg:r", "IN", "OUT"}, "rgb8.tif", 2},
      {"tiffcp, YCbCr tiles", {"tiffcp", "-t", "-w", "32", "-l", "32", "-c", "jpeg", "IN", "OUT"}, "rgb8.tif", 2},
      {"tiffcp, grey", {"tiffcp", "-r", "8", "-c", "jpeg", "IN", "OUT"}, "grey8.tif", 2},
      {"Pillow, RGB", pillow("RGB"), "picture.png", 2},
      {"Pillow, grey", pillow("L"), "picture.png", 2},
      {"Pillow, CMYK", pillow("CMYK"), "picture.png", 2},
  };
  for (const PeerCase& c : cases) CheckAgainstPeer(Dir(), c);
}

// Old-style LZW: codes low bits first, widths growing one code late. Each
// strip says which kind it is, so one file may hold both. The picture is
// noise, so that the codes grow to 12 bits and the table is cleared.
TEST(TIFFOldStyleLZW, DecodesAsThePictureStoredUncompressed) {
  const uint32_t width = 300, rowsPerStrip = 100, height = 200;
  const testing::TLzwSamples samples = testing::MakeLzwSamples(11);
  const Bytes pixels(samples.noise.begin(), samples.noise.begin() + width * height);
  const Bytes top(pixels.begin(), pixels.begin() + width * rowsPerStrip);
  const Bytes bottom(pixels.begin() + width * rowsPerStrip, pixels.end());
  const Bytes oldTop = testing::EncodeGifLzw(top, 8);
  ASSERT_EQ(oldTop[0], 0x00);
  ASSERT_EQ(oldTop[1] & 1, 1);

  auto build = [&](uint32_t compression, bool big, const std::vector<Bytes>& strips) {
    testing::TiffWriter w(big);
    w.Picture(width, height, 1, 8, 1, compression).Long(278, rowsPerStrip).Blocks(strips);
    return w.Build();
  };
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "big-endian" : "little-endian");
    const Bytes plain = build(1, big, {top, bottom});
    const Bytes oldStyle = build(5, big, {oldTop, testing::EncodeGifLzw(bottom, 8)});
    const Bytes mixed = build(5, big, {oldTop, testing::EncodeTiffLzw(bottom, true)});
    TTIFFGraphic expected, old, both;
    testing::LoadBytes(expected, plain);
    testing::LoadBytes(old, oldStyle);
    testing::LoadBytes(both, mixed);
    const testing::RgbaImage reference = testing::ToRgba(expected);
    EXPECT_EQ(testing::Compare(testing::ToRgba(old), reference, true).maxChannelDifference, 0);
    EXPECT_EQ(testing::Compare(testing::ToRgba(both), reference, true).maxChannelDifference, 0);
  }
}

// A damaged ZSTD or LZMA strip is reported in words.
TEST_F(TIFFCodecs, DamagedStripsAreReported) {
  const std::string dir = Dir();
  for (const char* codec : {"zstd", "lzma"}) {
    SCOPED_TRACE(codec);
    RunPeer({"tiffcp", "-L", "-c", codec, dir + "grey8.tif", dir + "one_strip.tif"});
    std::ifstream in(dir + "one_strip.tif", std::ios::binary);
    const Bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The one strip follows the header: its first bytes are the frame's
    // or stream's magic number.
    ASSERT_GT(file.size(), 400u);
    Bytes damaged = file;
    for (size_t i = 8; i < 12; ++i) damaged[i] ^= 0x5A;
    const std::string error = testing::LoadError<TTIFFGraphic>(damaged);
    EXPECT_EQ(error.rfind(std::string("EGraphicCompression: ") + (codec[0] == 'z' ? "ZSTD" : "LZMA") +
                              " decompression error: ",
                          0),
              0u)
        << error;
  }
}

}  // namespace
}  // namespace zembo
