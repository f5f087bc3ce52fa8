#include "formats/gif.h"

#include <gif_lib.h>
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/lzw_codes.h"
#include "support/reference_image.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::EncodeGifLzw;
using testing::LoadBytes;
using testing::LoadError;
using testing::Put16;

const char* const kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected GIF image format.";
const char* const kReadError = "EReadError: Stream read error";

using GifParts = testing::GIFLayout;

// The bitmap's pixels, a row after the other.
Bytes Pixels(const TGIFGraphic& g) {
  Bytes all;
  for (int y = 0; y < g.Height(); ++y) all = Cat(all, testing::RowBytes(g, y, static_cast<size_t>(g.Width())));
  return all;
}

TEST(GIF, SamplesMatchTheirReferenceDecodes) {
  const char* const samples[] = {
      "animator_cary_gif87a.gif", "background_index_outside_palette.gif", "colors_807x606_16col.gif",
      "comment_zero_subblocks_interlaced.gif", "diagonal_interlaced_mcs2.gif", "malformed_gif87a_with_gce.gif",
      "malformed_truncated_codeword.gif", "mspaint_10x10.gif", "no_global_palette_local_only.gif",
      "no_palette_at_all.gif", "photoshop_32col_transparent_xmp.gif", "triangle_interlaced_mcs3.gif",
  };
  for (const char* name : samples) {
    const testing::ImageDifference d = testing::CompareWithReference<TGIFGraphic>(std::string("gif/") + name, false);
    EXPECT_EQ(d.maxChannelDifference, 0) << name;
  }
  // The first image of these lies on a larger screen; the references show the screen.
  const std::pair<const char*, int> framed[] = {{"disposal_multiframe.gif", 20},
                                                {"offset_frame_interlaced_transparent.gif", 50}};
  for (auto [name, size] : framed) {
    TGIFGraphic g;
    TFileStream stream(testing::SamplePath(std::string("gif/") + name), fmOpenRead);
    g.LoadFromStream(stream);
    EXPECT_EQ(g.Width(), size) << name;
    EXPECT_EQ(g.Height(), size) << name;
  }
  TFileStream tenBytes(testing::SamplePath("gif/malformed_10_bytes.gif"), fmOpenRead);
  EXPECT_FALSE(TGIFGraphic::RecognizesStream(tenBytes));
  TGIFGraphic g;
  EXPECT_THROW(g.LoadFromStream(tenBytes), EReadError);
}

TEST(GIF, ClaimsStreamsOfMoreThan22BytesStartingWithGIFInEitherCase) {
  const Bytes file = testing::GIFFile({.image = false});  // 14 bytes
  const std::pair<Bytes, bool> cases[] = {
      {Cat(file, Bytes(8, 0)), false},
      {Cat(file, Bytes(9, 0)), true},
      {[&] { Bytes f = Cat(file, Bytes(9, 0)); f[0] = 'g', f[1] = 'i', f[2] = 'f'; return f; }(), true},
      {[&] { Bytes f = Cat(file, Bytes(9, 0)); f[2] = 'X'; return f; }(), false},
  };
  for (const auto& [bytes, claimed] : cases) {
    TMemoryStream stream(bytes);
    stream.SetPosition(0);
    EXPECT_EQ(TGIFGraphic::RecognizesStream(stream), claimed) << bytes.size();
    EXPECT_EQ(stream.Position(), 0);
  }
  TGIFGraphic g;
  LoadBytes(g, testing::GIFFile({.signature = "gif87a", .data = EncodeGifLzw({1, 0}, 2)}));
  EXPECT_EQ(g.ImageProperties().FormatVersion, 87u);
  EXPECT_EQ(Pixels(g), (Bytes{1, 0}));
}

TEST(GIF, InterlacedRowsLandInTheirPassOrder) {
  // Index row i of the data holds the value i; the bitmap rows show where each went.
  const std::pair<uint16_t, Bytes> cases[] = {
      {1, {0}},
      {2, {0, 1}},
      {5, {0, 3, 2, 4, 1}},
      {9, {0, 5, 3, 6, 2, 7, 4, 8, 1}},
  };
  for (const auto& [height, rows] : cases) {
    Bytes data;
    for (uint8_t i = 0; i < height; ++i) data.push_back(i);
    TGIFGraphic g;
    LoadBytes(g, testing::GIFFile({.screenWidth = 1, .screenHeight = height, .width = 1, .height = height,
                          .interlaced = true, .minimumCodeSize = 4, .data = EncodeGifLzw(data, 4)}));
    EXPECT_TRUE(g.ImageProperties().IsInterlaced);
    EXPECT_EQ(Pixels(g), rows) << height << " rows";
  }
}

TEST(GIF, TakesTheLocalTableOverTheGlobalOneAndTheScreenSizeForZero) {
  const Bytes global{10, 20, 30, 40, 50, 60};
  const Bytes local{1, 2, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13};
  TGIFGraphic g;
  LoadBytes(g, testing::GIFFile({.screenWidth = 3, .screenHeight = 2, .globalTable = global, .width = 0, .height = 0,
                        .localTable = local, .data = EncodeGifLzw({3, 2, 1, 0, 1, 2}, 2)}));
  EXPECT_EQ(g.Width(), 3);
  EXPECT_EQ(g.Height(), 2);
  EXPECT_EQ(g.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(g.Palette().size(), 4u);
  EXPECT_EQ(g.Palette()[3].peRed, 11);
  EXPECT_EQ(g.Palette()[3].peBlue, 13);
  EXPECT_TRUE(g.ImageProperties().HasLocalPalette);
  EXPECT_EQ(g.ImageProperties().SampleBits, 2);
  EXPECT_EQ(Pixels(g), (Bytes{3, 2, 1, 0, 1, 2}));

  // Without an image: an empty 8-bit bitmap in the global colours.
  TGIFGraphic empty;
  LoadBytes(empty, testing::GIFFile({.globalTable = global, .image = false}));
  EXPECT_TRUE(empty.Empty());
  EXPECT_EQ(empty.PixelFormat(), TPixelFormat::pf8bit);
  ASSERT_EQ(empty.Palette().size(), 2u);
  EXPECT_EQ(empty.Palette()[1].peGreen, 50);
}

int ReadFromBytes(GifFileType* gif, GifByteType* data, int length) {
  auto* in = static_cast<std::pair<const Bytes*, size_t>*>(gif->UserData);
  const size_t n = std::min<size_t>(static_cast<size_t>(length), in->first->size() - in->second);
  std::copy_n(in->first->data() + in->second, n, data);
  in->second += n;
  return static_cast<int>(n);
}

// A global table of 8 colours and the image's own table of localColors, its
// pixels running through all 8 indices. (Encoders that mask indices to the
// table's size cannot make such a file; some writers do.)
Bytes ShortLocalTableFile(int localColors) {
  Bytes global, local, pixels;
  for (int i = 0; i < 8; ++i) global = Cat(global, {static_cast<uint8_t>(10 * i + 1), static_cast<uint8_t>(200 - i), 77});
  for (int i = 0; i < localColors; ++i) local = Cat(local, {static_cast<uint8_t>(250 - i), 5, static_cast<uint8_t>(30 * i)});
  for (int i = 0; i < 32; ++i) pixels.push_back(static_cast<uint8_t>((i + i / 8) % 8));
  return testing::GIFFile({.screenWidth = 8, .screenHeight = 4, .globalTable = global, .width = 8, .height = 4,
                  .localTable = local, .minimumCodeSize = 3, .data = EncodeGifLzw(pixels, 3)});
}

TEST(GIF, AShortLocalTableOverwritesTheFirstGlobalEntriesOnly) {
  for (int localColors : {2, 4, 8}) {
    const Bytes file = ShortLocalTableFile(localColors);
    TGIFGraphic g;
    LoadBytes(g, file);
    // giflib's decode of the same file: the indices and both tables.
    std::pair<const Bytes*, size_t> in{&file, 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&in, ReadFromBytes, &error);
    ASSERT_NE(gif, nullptr);
    ASSERT_EQ(DGifSlurp(gif), GIF_OK);
    const SavedImage& image = gif->SavedImages[0];
    const ColorMapObject* local = image.ImageDesc.ColorMap;
    ASSERT_EQ(local->ColorCount, localColors);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 8; ++x) {
        const int index = image.RasterBits[y * 8 + x];
        const GifColorType c = index < localColors ? local->Colors[index] : gif->SColorMap->Colors[index];
        EXPECT_EQ(g.GetPixel(x, y), (TRGBA{c.Red, c.Green, c.Blue, 255})) << localColors << ": " << x << ", " << y;
      }
    DGifCloseFile(gif, &error);
  }
}

TEST(GIF, PassesOverEveryExtensionAndStrayBytes) {
  const Bytes extensions{
      0x21, 0xF9, 4, 0x01, 0, 0, 1, 0,           // graphic control, transparent index 1
      0x21, 0xFE, 3, 'a', 'b', 'c', 0, 0,        // comment, then an empty one
      0x21, 0xFE, 0,                             //
      0x21, 0xFF, 11, 'N', 'E', 'T', 'S', 'C', 'A', 'P', 'E', '2', '.', '0', 3, 1, 0, 0, 0,
      0x21, 0x01, 12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 'h', 'i', 0,  // plain text
      0x21, 0x99, 0x00, 0x05,                    // an unknown label and bytes that are no separator
  };
  TGIFGraphic g;
  LoadBytes(g, testing::GIFFile({.extensions = extensions, .data = EncodeGifLzw({1, 2}, 2)}));
  EXPECT_EQ(Pixels(g), (Bytes{1, 2}));
  EXPECT_FALSE(g.HasAlpha());
}

TEST(GIF, DataInSubBlocksOfEverySizeDecodesWhole) {
  // A noisy picture whose data runs over many of the pieces the decoder is
  // handed, in sub-blocks of every size from 1 to 255; an odd width pads
  // the bitmap's rows, a minimum code size of 10 has literals above 255.
  std::mt19937 random(7);
  for (const uint16_t width : {400, 401})
    for (const uint8_t codeSize : {8, 10}) {
      Bytes pixels(size_t{width} * 300);
      for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(random() % 4 == 0 && i > 0 ? pixels[i - 1] : random());
      const Bytes data = EncodeGifLzw(pixels, codeSize);
      Bytes file = testing::GIFFile({.screenWidth = width, .screenHeight = 300, .width = width, .height = 300,
                            .minimumCodeSize = codeSize});
      file.resize(file.size() - 2);  // the terminator and the trailer
      for (size_t at = 0, n = 1; at < data.size(); at += n, n = n % 255 + 1) {
        n = std::min(n, data.size() - at);
        file.push_back(static_cast<uint8_t>(n));
        file.insert(file.end(), data.begin() + static_cast<long>(at), data.begin() + static_cast<long>(at + n));
      }
      file.insert(file.end(), {0, 0x3B});
      ASSERT_GT(data.size(), 100'000u);
      TGIFGraphic g;
      LoadBytes(g, file);
      EXPECT_EQ(Pixels(g), pixels) << width << " wide, code size " << int{codeSize};
    }
}

TEST(GIF, DataThatEndsEarlyLeavesTheRestAtIndexZero) {
  // 4 x 4 pixels, data for 5 of them, the last sub-block cut by the end of
  // the file; the same interlaced.
  const Bytes data = EncodeGifLzw({1, 2, 3, 3, 1}, 2);
  for (bool interlaced : {false, true}) {
    Bytes file = testing::GIFFile({.screenWidth = 4, .screenHeight = 4, .width = 4, .height = 4, .interlaced = interlaced});
    file.resize(file.size() - 2);  // the terminator and the trailer
    file.push_back(200);           // a sub-block longer than what follows
    file = Cat(file, data);
    TGIFGraphic g;
    LoadBytes(g, file);
    // Interlaced, index row 1 is bitmap row 2.
    const Bytes rows = interlaced ? Bytes{1, 2, 3, 3, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}
                                  : Bytes{1, 2, 3, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Pixels(g), rows) << (interlaced ? "interlaced" : "in order");
  }
}

TEST(GIF, RefusesWhatItCannotRead) {
  const Bytes two = EncodeGifLzw({1, 2}, 2);
  const Bytes whole = testing::GIFFile({.globalTable = Bytes(12, 7), .extensions = {0x21, 0xFE, 3, 'a', 'b', 'c', 0},
                               .data = two});
  const std::pair<Bytes, std::string> cases[] = {
      {testing::GIFFile({.signature = "GIT89a", .data = two}), kInvalid},
      {testing::GIFFile({.minimumCodeSize = 12, .data = two}), kInvalid},
      {testing::GIFFile({.signature = "GIF8xa", .data = two}), "EConvertError: '8x' is not a valid integer value"},
      {Bytes(whole.begin(), whole.begin() + 20), kReadError},  // inside the global table
      {Bytes(whole.begin(), whole.begin() + 30), kReadError},  // inside the comment
      {Bytes(whole.begin(), whole.begin() + 38), kReadError},  // inside the image descriptor
      {whole, "loaded"},
  };
  for (const auto& [bytes, error] : cases) EXPECT_EQ(LoadError<TGIFGraphic>(bytes), error) << bytes.size();
}

}  // namespace
}  // namespace zembo
