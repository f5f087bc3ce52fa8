/*
 * Checks the decoder of JPEG-compressed TIFF strips against data made on the spot with libjpeg,
 * and against a sample file with a reference PNG. Compress builds a strip from the smooth picture
 * that Picture makes; with tablesApart it also builds separate tables. Outcome runs StartDecoding,
 * one DecodeBlock and FinishDecoding on a copy of the properties and turns any Exception into its
 * class name and message. The decoder keeps a pointer to its TTIFFJPEGProperties, so the
 * multi-strip tests set RowCursor before each DecodeBlock to say which rows the strip holds. JPEG
 * is lossy, so pixels are compared within a tolerance, with the decoder's blue, green, red order
 * mapped back to RGB.
 */
#include "compression/tiff_jpeg.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include <jpeglib.h>

#include "platform/exceptions.h"
#include "support/bytes.h"
#include "support/environment.h"
#include "support/reference_image.h"
#include "support/tiff_strips.h"

namespace zembo {
namespace {

using testing::Bytes;

// A smooth RGB picture: JPEG keeps it within a few levels.
Bytes Picture(uint32_t width, uint32_t height) {
  Bytes rgb;
  // Three bytes per pixel in R, G, B order. For 16 by 16, red runs from 40 to 160 across, green
  // from 60 to 150 down and blue from 200 down to 110, so neighbouring pixels differ by at most 8
  // levels.
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      rgb.push_back(static_cast<uint8_t>(40 + 8 * x));
      rgb.push_back(static_cast<uint8_t>(60 + 6 * y));
      rgb.push_back(static_cast<uint8_t>(200 - 4 * x - 2 * y));
    }
  return rgb;
}

// The settings for one Compress call. The defaults give an RGB strip stored as YCbCr with the
// first component sampled 2 by 2, which is what YCbCrProperties expects.
struct JpegOptions {
  int components = 3;    // 3: RGB pixels stored as YCbCr, 1: grey, 4: CMYK samples given as they are
  int samplingX = 2;     // of the first component
  int samplingY = 2;
  bool tablesApart = false;  // the strip without its tables (they go to `tables`)
  // Samples stored as given, with no colour transform and no marker: how
  // TIFF writers store RGB, CMYK and planes.
  bool asGiven = false;
};

// JPEG data made with libjpeg, and with tablesApart the tables alone.
Bytes Compress(const Bytes& rgb, uint32_t width, uint32_t height, const JpegOptions& options, Bytes* tables = nullptr) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr err{};
  // The standard error manager is used, so a libjpeg error here goes to libjpeg's default
  // error_exit rather than to an exception.
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = options.components;
  // With JCS_UNKNOWN, jpeg_set_defaults picks no colour transform and writes neither a JFIF nor an
  // Adobe marker. JCS_CMYK keeps CMYK and writes an Adobe marker, and JCS_RGB is stored as YCbCr.
  cinfo.in_color_space = options.asGiven            ? JCS_UNKNOWN
                         : options.components == 3 ? JCS_RGB
                         : options.components == 4 ? JCS_CMYK
                                                   : JCS_GRAYSCALE;
  // This must follow in_color_space, since the defaults are chosen from it.
  jpeg_set_defaults(&cinfo);
  // Quality 100 keeps the loss to a few levels, and TRUE keeps the quantizer values in the
  // baseline range.
  jpeg_set_quality(&cinfo, 100, TRUE);
  // With asGiven, libjpeg's default sampling factors stay.
  if (!options.asGiven) {
    cinfo.comp_info[0].h_samp_factor = options.samplingX;
    cinfo.comp_info[0].v_samp_factor = options.samplingY;
  }
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // jpeg_write_tables emits a tables-only stream and marks the tables as sent, so the
  // jpeg_start_compress below with FALSE leaves them out of the strip. Each call overwrites
  // *tables.
  if (options.tablesApart) {
    jpeg_mem_dest(&cinfo, &buffer, &size);
    jpeg_write_tables(&cinfo);
    tables->assign(buffer, buffer + size);
    // jpeg_mem_dest allocates with malloc, so the buffer is released with free. The pointer is
    // reset so that the next jpeg_mem_dest allocates anew.
    std::free(buffer);
    buffer = nullptr;
    size = 0;
  }
  jpeg_mem_dest(&cinfo, &buffer, &size);
  jpeg_start_compress(&cinfo, options.tablesApart ? FALSE : TRUE);
  Bytes grey;
  // Input rows hold 4 bytes per pixel for CMYK and 3 otherwise; one-component data is cut from the
  // RGB rows.
  const size_t stride = size_t{width} * (options.components == 4 ? 4 : 3);
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = rgb.data() + y * stride;
    if (options.components == 1) {
      grey.assign(width, 0);
      // Grey is the green byte, the same choice the expected grey bytes make later.
      for (uint32_t x = 0; x < width; ++x) grey[x] = row[3 * x + 1];
      row = grey.data();
    }
    // JSAMPROW is a non-const pointer, hence the cast.
    JSAMPROW line = const_cast<uint8_t*>(row);
    jpeg_write_scanlines(&cinfo, &line, 1);
  }
  jpeg_finish_compress(&cinfo);
  Bytes data(buffer, buffer + size);
  std::free(buffer);
  jpeg_destroy_compress(&cinfo);
  return data;
}

// Properties for one chunky YCbCr image of 8-bit samples, written out at 3 bytes a pixel, with the
// 2 by 2 subsampling that Compress gives by default. RowCursor is not set here.
TTIFFJPEGProperties YCbCrProperties(uint32_t width, uint32_t height, uint32_t rowsPerStrip) {
  TTIFFJPEGProperties p;
  p.PixelWidth = width;
  p.PixelHeight = height;
  p.RowsPerStrip = rowsPerStrip;
  p.RowBytes = width * 3;
  p.SampleCount = 3;
  p.SampleBits = 8;
  p.PlaneLayout = 1;
  p.Photometric = kPhotometricYCbCr;
  p.SubsamplingX = 2;
  p.SubsamplingY = 2;
  return p;
}

// The largest difference between decoded blue, green, red rows and RGB pixels.
int LargestDifference(const Bytes& bgr, const Bytes& rgb) {
  // Output byte i + 2 - c is compared with RGB byte i + c because the decoder writes blue first.
  // The loop stops at the end of the shorter buffer, so a short output adds nothing to the
  // difference.
  int most = 0;
  for (size_t i = 0; i + 2 < rgb.size() && i + 2 < bgr.size(); i += 3)
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(bgr[i + 2 - c] - rgb[i + c]));
  return most;
}

// What decoding one strip gives: "ok" or the exception's class and message.
std::string Outcome(TTIFFJPEGProperties properties, const Bytes& strip, int32_t outputCount, Bytes* output = nullptr) {
  // A negative output count gets an empty buffer, and 0xEE marks bytes never written.
  Bytes buffer(static_cast<size_t>(std::max(outputCount, 0)), 0xEE);
  // properties is a by-value copy that lives until return, so the pointer the decoder keeps
  // outlives every call made through it.
  TTIFFJPEGDecoder decoder(&properties);
  try {
    decoder.StartDecoding();
    const uint8_t* source = strip.data();
    uint8_t* dest = buffer.data();
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(strip.size()), outputCount);
    // This decoder leaves the caller's pointers where they were.
    EXPECT_EQ(source, strip.data());
    EXPECT_EQ(dest, buffer.data());
    decoder.FinishDecoding();
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  }
  // The output is handed back only when decoding finished without an exception.
  if (output) *output = buffer;
  return "ok";
}

TEST(TIFFJPEGDecoder, DecodesAStripAsBlueGreenRed) {
  const Bytes rgb = Picture(16, 16);
  Bytes output;
  // 16 rows of 16 pixels at 3 bytes give 768 bytes; 10 levels allows for the loss of quality 100
  // with 2 by 2 chroma sampling.
  ASSERT_EQ(Outcome(YCbCrProperties(16, 16, 16), Compress(rgb, 16, 16, {}), 16 * 48, &output), "ok");
  EXPECT_LE(LargestDifference(output, rgb), 10);
}

TEST(TIFFJPEGDecoder, StripsUseTheTablesOfTheImage) {
  // Two strips of 8 rows whose tables are kept apart, as JPEGTables holds them.
  const Bytes rgb = Picture(16, 16);
  Bytes tables;
  JpegOptions options;
  options.tablesApart = true;
  const Bytes top(rgb.begin(), rgb.begin() + 16 * 8 * 3), bottom(rgb.begin() + 16 * 8 * 3, rgb.end());
  // Both calls overwrite tables, so it ends with the tables of the second call, made with the same
  // settings as the first.
  const Bytes strips[2] = {Compress(top, 16, 8, options, &tables), Compress(bottom, 16, 8, options, &tables)};
  TTIFFJPEGProperties properties = YCbCrProperties(16, 16, 8);
  // Stands in for the image's JPEGTables field.
  properties.JPEGTableBytes = tables;
  TTIFFJPEGDecoder decoder(&properties);
  decoder.StartDecoding();
  Bytes output(16 * 16 * 3);
  for (int s = 0; s < 2; ++s) {
    // The decoder sees this change through its pointer: strip s holds rows 8s to 8s + 7.
    properties.RowCursor = 8 * s;
    const uint8_t* source = strips[s].data();
    uint8_t* dest = output.data() + 16 * 8 * 3 * s;
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(strips[s].size()), 16 * 8 * 3);
  }
  decoder.FinishDecoding();
  EXPECT_LE(LargestDifference(output, rgb), 10);
  // Without the tables the strips cannot be decoded, and the message says so in words.
  EXPECT_EQ(Outcome(YCbCrProperties(16, 16, 8), strips[0], 16 * 8 * 3),
            "EInvalidGraphic: Cannot load image. A JPEG-compressed strip or tile of the TIFF file cannot be decoded: "
            "Quantization table 0x00 was not defined.");
}

TEST(TIFFJPEGDecoder, RefusesStripsThatAreNotWhatTheImageSays) {
  const Bytes rgb = Picture(16, 8);
  const Bytes strip = Compress(rgb, 16, 8, {});
  JpegOptions greyOptions;
  greyOptions.components = 1;
  greyOptions.samplingX = greyOptions.samplingY = 1;
  JpegOptions flat;
  flat.samplingX = flat.samplingY = 1;
  // Builds the properties for a 16 by 8 image with 8 rows a strip, then applies one change.
  auto with = [](auto change) {
    TTIFFJPEGProperties p = YCbCrProperties(16, 8, 8);
    change(p);
    return p;
  };
  struct Case {
    const char* name;
    TTIFFJPEGProperties properties;
    Bytes strip;
    int32_t outputCount;
    std::string expected;
  };
  // Each case changes one fact so that the strip no longer matches. The image asks for 12 rows of
  // a 16-row strip at row 0 while the strip has 8, the width is 15 instead of 16, or the strip has
  // one component. Planes ask for one component a strip, the precision is 12 bits, the sampling is
  // 1 by 1 against 2 by 2, or zero subsampling meets a 2 by 2 strip. The last case asks for 100
  // bytes with rows of 30, and three rows leave 10 bytes over.
  const Case cases[] = {
      {"the strip it should be", with([](auto&) {}), strip, 16 * 8 * 3, "ok"},
      // The last strip holds the rows left: 8 at row 48 of 56, 16 per strip.
      {"the last strip's rows", with([](auto& p) { p.PixelHeight = 56, p.RowsPerStrip = 16, p.RowCursor = 48; }), strip,
       16 * 8 * 3, "ok"},
      {"rows beyond the image", with([](auto& p) { p.PixelHeight = 12, p.RowsPerStrip = 16, p.RowCursor = 0; }), strip,
       16 * 8 * 3, "EGraphicCompression: Improper JPEG strip/tile size."},
      {"another width", with([](auto& p) { p.PixelWidth = 15; }), strip, 16 * 8 * 3,
       "EGraphicCompression: Improper JPEG strip/tile size."},
      {"one component", with([](auto&) {}), Compress(rgb, 16, 8, greyOptions), 16 * 8 * 3,
       "EGraphicCompression: Improper JPEG component count."},
      {"planes of one component", with([](auto& p) { p.PlaneLayout = 2; }), strip, 16 * 8 * 3,
       "EGraphicCompression: Improper JPEG component count."},
      {"another precision", with([](auto& p) { p.SampleBits = 12; }), strip, 16 * 8 * 3,
       "EGraphicCompression: Improper JPEG data precision."},
      {"other sampling", with([](auto&) {}), Compress(rgb, 16, 8, flat), 16 * 8 * 3,
       "EGraphicCompression: Improper JPEG sampling factors."},
      {"sampling the file does not give", with([](auto& p) { p.SubsamplingX = 0, p.SubsamplingY = 0; }), strip,
       16 * 8 * 3, "EGraphicCompression: Improper JPEG sampling factors."},
      {"rows of 30 bytes in 100", with([](auto& p) { p.RowBytes = 30; }), strip, 100,
       "EGraphicCompression: Fractional JPEG scanline unsupported."},
  };
  for (const Case& c : cases) EXPECT_EQ(Outcome(c.properties, c.strip, c.outputCount), c.expected) << c.name;

  // Tables that hold an image.
  TTIFFJPEGProperties imageAsTables = YCbCrProperties(16, 8, 8);
  // A full image placed where the tables belong.
  imageAsTables.JPEGTableBytes = strip;
  EXPECT_EQ(Outcome(imageAsTables, strip, 16 * 8 * 3), "EGraphicCompression: Bogus JPEG tables field.");
}

// Each photometric interpretation tells the decoder what the JPEG data
// holds, whatever libjpeg would guess from the stream: RGB and YCbCr become
// blue, green, red; grey, CMYK and single planes keep their samples, and
// Adobe's inverted CMYK is turned back.
TEST(TIFFJPEGDecoder, TakesTheColourSpaceFromThePhotometricInterpretation) {
  const uint32_t width = 16, height = 8;
  const Bytes rgb = Picture(width, height);
  Bytes cmyk, inverted, grey;
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    // K cycles through 0, 9, ..., 54, so the fourth channel differs from the other three.
    const uint8_t k = static_cast<uint8_t>(i % 7 * 9);
    // C, M and Y are the complements of R, G and B.
    for (int c = 0; c < 3; ++c) cmyk.push_back(static_cast<uint8_t>(255 - rgb[3 * i + c]));
    cmyk.push_back(k);
    grey.push_back(rgb[3 * i + 1]);
  }
  // Adobe CMYK stores every sample complemented, and the decoder must give the plain cmyk bytes
  // back from it.
  for (uint8_t b : cmyk) inverted.push_back(static_cast<uint8_t>(255 - b));
  JpegOptions asGiven;
  asGiven.asGiven = true;
  JpegOptions cmykAsGiven = asGiven, adobeCMYK;
  // adobeCMYK is not asGiven, so Compress labels it JCS_CMYK and libjpeg adds the Adobe marker;
  // cmykAsGiven stores the same four channels unlabelled.
  cmykAsGiven.components = adobeCMYK.components = 4;
  adobeCMYK.samplingX = adobeCMYK.samplingY = 1;
  JpegOptions oneComponent = asGiven;
  oneComponent.components = 1;

  // Subsampling is 0 since none of these images are YCbCr. rowBytes sets the output row size, and
  // times height the output count.
  auto image = [&](uint32_t photometric, uint8_t samples, uint32_t planeLayout, uint32_t rowBytes) {
    TTIFFJPEGProperties p = YCbCrProperties(width, height, height);
    p.Photometric = photometric;
    p.SampleCount = samples;
    p.PlaneLayout = planeLayout;
    p.SubsamplingX = p.SubsamplingY = 0;
    p.RowBytes = rowBytes;
    return p;
  };
  // The largest difference between the output and the samples expected.
  auto difference = [](const Bytes& output, const Bytes& expected) {
    int most = 0;
    for (size_t i = 0; i < expected.size(); ++i) most = std::max(most, std::abs(output[i] - expected[i]));
    return most;
  };
  struct Case {
    const char* name;
    TTIFFJPEGProperties properties;
    Bytes strip;
    Bytes expected;   // bytes as they should come out; empty for blue, green, red of `rgb`
  };
  // RGB with PlaneLayout 0 must decode as with 1, a single plane of RGB and grey keep their one
  // sample, and both CMYK strips must come out as the plain cmyk bytes.
  const Case cases[] = {
      {"RGB as TIFF writers store it", image(kPhotometricRGB, 3, 1, width * 3), Compress(rgb, width, height, asGiven),
       {}},
      {"RGB without PlanarConfiguration", image(kPhotometricRGB, 3, 0, width * 3),
       Compress(rgb, width, height, asGiven), {}},
      {"grey", image(kPhotometricMinIsBlack, 1, 1, width), Compress(rgb, width, height, oneComponent), grey},
      {"one plane of RGB", image(kPhotometricRGB, 3, 2, width), Compress(rgb, width, height, oneComponent), grey},
      {"CMYK as TIFF writers store it", image(kPhotometricSeparated, 4, 1, width * 4),
       Compress(cmyk, width, height, cmykAsGiven), cmyk},
      {"CMYK inverted, with Adobe's marker", image(kPhotometricSeparated, 4, 1, width * 4),
       Compress(inverted, width, height, adobeCMYK), cmyk},
  };
  for (const Case& c : cases) {
    Bytes output;
    ASSERT_EQ(Outcome(c.properties, c.strip, static_cast<int32_t>(c.properties.RowBytes * height), &output), "ok")
        << c.name;
    // The tolerance is 3 levels here, since every strip is sampled 1 by 1.
    EXPECT_LE(c.expected.empty() ? LargestDifference(output, rgb) : difference(output, c.expected), 3) << c.name;
  }
  // These checks expect blue, green, red for three chunky samples of RGB or YCbCr with layout 1 or
  // 0, and not for four samples, planes or CMYK.
  EXPECT_TRUE(TTIFFJPEGDecoder::GivesBlueGreenRed(kPhotometricRGB, 3, 1));
  EXPECT_TRUE(TTIFFJPEGDecoder::GivesBlueGreenRed(kPhotometricYCbCr, 3, 0));
  EXPECT_FALSE(TTIFFJPEGDecoder::GivesBlueGreenRed(kPhotometricRGB, 4, 1));
  EXPECT_FALSE(TTIFFJPEGDecoder::GivesBlueGreenRed(kPhotometricRGB, 3, 2));
  EXPECT_FALSE(TTIFFJPEGDecoder::GivesBlueGreenRed(kPhotometricSeparated, 4, 1));
}

TEST(TIFFJPEGDecoder, AStripThatEndsEarlyWarnsAndEndsThere) {
  const Bytes rgb = Picture(16, 64);
  const Bytes strip = Compress(rgb, 16, 64, {});
  // Two thirds of the coded data after the start of scan.
  size_t scan = 0;
  while (scan + 1 < strip.size() && !(strip[scan] == 0xFF && strip[scan + 1] == 0xDA)) ++scan;
  // Finds the start-of-scan marker 0xFF 0xDA, then keeps the headers and two thirds of the bytes
  // after it: with the marker at byte 600 of 1200, 600 + 400 bytes remain.
  const Bytes cut(strip.begin(), strip.begin() + static_cast<std::ptrdiff_t>(scan + (strip.size() - scan) * 2 / 3));
  Bytes output;
  // No display: the warning goes to stderr only, whatever the terminal.
  const char* display = std::getenv("DISPLAY");
  // Saved so that DISPLAY can be put back after the capture.
  const std::string savedDisplay = display ? display : "";
  ::unsetenv("DISPLAY");
  ::testing::internal::CaptureStderr();
  const std::string outcome = Outcome(YCbCrProperties(16, 64, 64), cut, 16 * 64 * 3, &output);
  const std::string warnings = ::testing::internal::GetCapturedStderr();
  // Restored only if it was set before.
  if (display) ::setenv("DISPLAY", savedDisplay.c_str(), 1);
  // A strip that ends early is not an exception: decoding goes on and only warns.
  ASSERT_EQ(outcome, "ok");
  EXPECT_NE(warnings.find("Warning: JPEG decompression error. Unexpected end of input.\n"), std::string::npos);
  // The rows before the cut are there.
  EXPECT_LE(LargestDifference(Bytes(output.begin(), output.begin() + 16 * 16 * 3), rgb), 10);
}

TEST(TIFFJPEGDecoder, DecodesARealImageAsPeersDo) {
  const testing::TiffStrips tiff = testing::ReadTiffStrips(testing::SamplePath("tiff/quad_jpeg_ycbcr.tif"));
  const testing::RgbaImage reference = testing::ReadPng(testing::SamplePath("tiff/quad_jpeg_ycbcr.tif.ref.png"));
  // Fields 256, 257 and 278 are the TIFF image width, image length and rows per strip.
  TTIFFJPEGProperties p = YCbCrProperties(tiff.Field(256), tiff.Field(257), tiff.Field(278));
  ASSERT_EQ(reference.width, static_cast<int>(p.PixelWidth));
  ASSERT_EQ(reference.height, static_cast<int>(p.PixelHeight));
  ASSERT_EQ(tiff.fields.count(530), 0u);  // YCbCrSubsampling: 2, 2 unless given
  // Field 347 is JPEGTables, and each stored value is one byte of the tables.
  for (uint32_t b : tiff.fields.at(347)) p.JPEGTableBytes.push_back(static_cast<uint8_t>(b));
  TTIFFJPEGDecoder decoder(&p);
  decoder.StartDecoding();
  Bytes image(size_t{p.RowBytes} * p.PixelHeight);
  for (size_t s = 0; s < tiff.strips.size(); ++s) {
    // Each strip starts at row s times RowsPerStrip. The last one may hold fewer rows, so its
    // output count is cut to the rows left.
    p.RowCursor = static_cast<uint32_t>(s) * p.RowsPerStrip;
    const uint32_t rows = std::min(p.RowsPerStrip, p.PixelHeight - p.RowCursor);
    const uint8_t* source = tiff.strips[s].data();
    uint8_t* dest = image.data() + size_t{p.RowCursor} * p.RowBytes;
    decoder.DecodeBlock(source, dest, static_cast<int32_t>(tiff.strips[s].size()),
                        static_cast<int32_t>(rows * p.RowBytes));
  }
  decoder.FinishDecoding();
  int most = 0;
  for (size_t i = 0; i < size_t{p.PixelWidth} * p.PixelHeight; ++i)
    for (int c = 0; c < 3; ++c) most = std::max(most, std::abs(image[3 * i + 2 - c] - reference.pixels[4 * i + c]));
  // Every channel must be within 2 levels of the reference.
  EXPECT_LE(most, 2);
}

}  // namespace
}  // namespace zembo
