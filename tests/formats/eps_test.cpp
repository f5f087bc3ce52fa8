/*
 * Checks the EPS reader, which loads the TIFF preview that an EPS binary header points to. Streams
 * are recognised only by that header with a TIFF section, and recognition leaves the stream
 * position where it was. Load errors name EPS for a bad header and TIFF for a missing or damaged
 * preview. Sample previews must match their reference decodes, and the format registry claims EPS
 * both by content and by extension.
 */
#include "formats/eps.h"

#include <gtest/gtest.h>

#include <string>

#include "graphic/format_registry.h"
#include "platform/exceptions.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/format_files.h"
#include "support/load.h"
#include "support/reference_image.h"
#include "support/tiff_writer.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;
using testing::EPSFile;
using testing::LoadError;
using testing::RowBytes;
using testing::TiffWriter;

// Failures inside the preview section are reported by the TIFF reading, so they name TIFF rather
// than EPS.
const std::string kInvalid = "EInvalidGraphic: Cannot load image. Invalid or unexpected TIF/TIFF image format.";

TEST(EPS, LoadsABigEndianPreviewWithOffsetsFromItsSection) {
  TiffWriter w(true);
  w.Picture(2, 1, 3, 16, 2).Blocks({{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x80, 0x80, 0x01, 0x01}});
  const Bytes file = EPSFile(w.Build());
  TMemoryStream stream(file);
  ASSERT_TRUE(TEPSGraphic::RecognizesStream(stream));
  TEPSGraphic graphic;
  graphic.LoadFromStream(stream);
  EXPECT_TRUE(graphic.ImageProperties().Flags & ifBigEndian);
  // Each pixel's three 16-bit big-endian samples keep their high byte and come out in reverse
  // order: 0x1234, 0x5678 and 0x9ABC give 0x9A, 0x56 and 0x12.
  EXPECT_EQ(RowBytes(graphic, 0, 6), (Bytes{0x9A, 0x56, 0x12, 0x01, 0x80, 0xFF}));
}

TEST(EPS, RecognisesOnlyAHeaderWithATIFFSectionAndNamesItsErrors) {
  TiffWriter w;
  w.Picture(1, 1, 1, 8, 1).Blocks({{9}});
  const Bytes tiff = w.Build();
  const Bytes whole = EPSFile(tiff);
  const std::pair<Bytes, bool> cases[] = {
      {EPSFile(tiff), true},
      {EPSFile(tiff, 4), true},
      {EPSFile({}, 4), false},                          // a metafile preview only
      {Bytes(whole.begin(), whole.begin() + 30), false},  // the header alone
      {Cat({'%', '!'}, EPSFile(tiff)), false},
  };
  for (const auto& [bytes, recognised] : cases) {
    TMemoryStream stream(bytes);
    EXPECT_EQ(TEPSGraphic::RecognizesStream(stream), recognised);
    // Recognition must rewind after peeking, whether it accepts or refuses.
    EXPECT_EQ(stream.Position(), 0);
  }
  EXPECT_EQ(LoadError<TEPSGraphic>(Cat({'%', '!'}, EPSFile(tiff))),
            "EInvalidGraphic: Cannot load image. Invalid or unexpected EPS image format.");
  EXPECT_EQ(LoadError<TEPSGraphic>(EPSFile({}, 4)), kInvalid);
  Bytes damaged = EPSFile(tiff);
  // Byte 35 lies past the 30-byte header, inside the preview, so the header still passes and the
  // TIFF read fails.
  damaged[35] = 'X';
  EXPECT_EQ(LoadError<TEPSGraphic>(damaged), kInvalid);
}

TEST(EPSSamples, PreviewsMatchTheirReferenceDecodes) {
  for (const char* file : {"illustrator14_palette_alpha_preview.eps", "illustrator16_packbits_preview.eps",
                           "photoshop2017_8bit_palette_preview.eps", "photoshop23_1bit_preview.eps"}) {
    const testing::ImageDifference d = testing::CompareWithReference<TEPSGraphic>(std::string("eps/") + file, true);
    EXPECT_EQ(d.maxChannelDifference, 0) << file;
  }
  // These files have no binary header, so no preview section can be found.
  for (const char* file : {"plain_eps_no_header.eps", "hijaak_plain.eps"}) {
    TFileStream stream(testing::SamplePath(std::string("eps/") + file), fmOpenRead);
    EXPECT_FALSE(TEPSGraphic::RecognizesStream(stream)) << file;
  }
}

using EPSRegistry = testing::UnitsTest;

TEST_F(EPSRegistry, ClaimedByContentAndByItsExtension) {
  TiffWriter w;
  w.Picture(1, 1, 1, 8, 1).Blocks({{9}});
  TMemoryStream eps(EPSFile(w.Build()));
  EXPECT_EQ(FormatRegistry().ClassFromStream(eps), &TEPSGraphic::Class);
  EXPECT_EQ(TPicture::FindExtension("eps"), &TEPSGraphic::Class);
}

}  // namespace
}  // namespace zembo
