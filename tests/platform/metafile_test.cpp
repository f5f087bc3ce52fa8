/*
 * Tests how TMetafile loads WMF and EMF files. Each test reads a sample with Sample, may patch a
 * copy of the bytes, and loads it through Load, which calls LoadFromStream on a TMemoryStream. The
 * three tables each drive one looping test, and SCOPED_TRACE names the failing row. Good samples
 * must keep their exact file bytes and expose their metafile slice as Data(). Damaged files must
 * throw EInvalidGraphic, and tolerated writer mistakes must still load with known sizes.
 */
#include "platform/metafile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/streams.h"
#include "support/reference_image.h"

namespace zembo {
namespace {

using testing::ReadPng;
using testing::SamplePath;

std::vector<uint8_t> Sample(const std::string& name) { return ReadFileBytes(SamplePath("wmf/" + name)); }

// Takes the bytes by value, so the caller's vector stays intact for the comparisons that follow.
void Load(TMetafile& metafile, std::vector<uint8_t> bytes) {
  TMemoryStream stream(std::move(bytes));
  metafile.LoadFromStream(stream);
}

// Little-endian: 0x1234 at offset 20 writes 0x34 to byte 20 and 0x12 to byte 21. Nothing checks
// the bounds, so at + 1 must lie inside the vector.
void Put16(std::vector<uint8_t>& d, size_t at, uint16_t v) {
  d[at] = static_cast<uint8_t>(v);
  d[at + 1] = static_cast<uint8_t>(v >> 8);
}
// Low half first, so 0xFFFFFFFF at 48 fills bytes 48 to 51 with 0xFF.
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v) {
  Put16(d, at, static_cast<uint16_t>(v));
  Put16(d, at + 2, static_cast<uint16_t>(v >> 16));
}

// The slice from dataOffset of length dataLength is what Data()->bytes must equal. Everything else
// in the file shows up only in FileBytes.
struct SampleCase {
  const char* file;
  bool enhanced;
  int32_t width, height;  // 96-dpi pixels
  size_t dataOffset;      // where the metafile starts in the file (22 after a placeable header)
  size_t dataLength;      // the metafile's own length, as its header gives it
};

// Placeable sizes: (right - left) * 96 / inch, e.g. 2doorvan 1905 * 96 / 575 = 318.05.
// EMF sizes: the frame in 0.01 mm, e.g. emf_test-152 7875 * 96 / 2540 = 297.6.
// Plain WMFs: the first SetWindowExt, or nothing.
const SampleCase kSamples[] = {
    {"2doorvan.wmf", false, 318, 116, 22, 7730},  // 46 stray bytes follow the metafile
    {"formula1.wmf", false, 222, 41, 22, 1370},
    {"fulltest.wmf", false, 1056, 816, 22, 4178},
    {"pillow_drawing.wmf", false, 110, 110, 22, 588},
    {"twelvemonkeys_test.wmf", false, 133, 107, 22, 8164},
    {"nonplaceable_p0000001.wmf", false, 4800, 1792, 0, 2142},
    {"nonplaceable_text.wmf", false, 0, 0, 0, 1608},
    {"nonplaceable_dibbitblt.wmf", false, 0, 0, 0, 328202},
    {"emf_test-023.emf", true, 229, 135, 0, 656},
    {"emf_test-041.emf", true, 1122, 794, 0, 3212},
    {"emf_test-152.emf", true, 298, 231, 0, 584},
    {"emf_test-165.emf", true, 946, 657, 0, 116916},
    {"pillow_drawing.emf", true, 110, 110, 0, 876},
};

// FileBytes and the saved stream are the whole file, while Data() is only the metafile. For
// 2doorvan, Data() is bytes 22 to 7751, and the 46 trailing bytes survive only in FileBytes and
// the save.
TEST(Metafile, SamplesLoadWithTheirSizeAndBytes) {
  for (const SampleCase& sample : kSamples) {
    SCOPED_TRACE(sample.file);
    std::vector<uint8_t> file = Sample(sample.file);
    TMetafile metafile;
    Load(metafile, file);
    EXPECT_EQ(metafile.Enhanced(), sample.enhanced);
    EXPECT_EQ(metafile.Width(), sample.width);
    EXPECT_EQ(metafile.Height(), sample.height);
    EXPECT_FALSE(metafile.Empty());
    EXPECT_EQ(metafile.FileBytes(), file);
    ASSERT_TRUE(metafile.Data());
    std::vector<uint8_t> expected(file.begin() + static_cast<ptrdiff_t>(sample.dataOffset),
                                  file.begin() + static_cast<ptrdiff_t>(sample.dataOffset + sample.dataLength));
    EXPECT_EQ(metafile.Data()->bytes, expected);
    EXPECT_EQ(metafile.Data()->enhanced, sample.enhanced);

    // Saving writes the whole file back, placeable header and stray bytes included, not just
    // Data().
    TMemoryStream saved;
    metafile.SaveToStream(saved);
    EXPECT_EQ(saved.Bytes(), file);
  }
}

// The peer's decodes of the placeable files are rendered at 72 dpi (rounding
// up); at that density our header reading must land on the same size.
TEST(Metafile, PlaceableSizesAgreeWithThePeerAt72Dpi) {
  // Rows with offset 0 have no placeable header, so there is no peer size to compare.
  for (const SampleCase& sample : kSamples) {
    if (sample.dataOffset == 0) continue;
    SCOPED_TRACE(sample.file);
    auto reference = ReadPng(SamplePath(std::string("wmf/") + sample.file + ".ref.png"));
    // 318 * 72 / 96 = 238.5, and the peer rounds up to 239, so a tolerance of 1 absorbs the
    // rounding.
    EXPECT_NEAR(sample.width * 72.0 / 96.0, reference.width, 1.0);
    EXPECT_NEAR(sample.height * 72.0 / 96.0, reference.height, 1.0);
  }
}

using Patch = std::function<void(std::vector<uint8_t>&)>;

// A sample to start from and a patch applied to a fresh copy of its bytes.
struct CraftedCase {
  const char* name;
  const char* base;
  Patch patch;
};

// The offsets follow the headers. After the 22-byte placeable header the metafile type sits at 22,
// and units per inch sit at 14. A plain WMF holds its header size at 2, its version at 4 and its
// size in 16-bit words at 6; 1608 bytes are 804 words. An EMF holds its header size at 4, its
// signature at 40 and its total size at 48.
const CraftedCase kDamaged[] = {
    {"empty", "pillow_drawing.wmf", [](auto& d) { d.clear(); }},
    {"not a metafile", "pillow_drawing.wmf", [](auto& d) { d.assign({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0}); }},
    {"placeable key, header cut short", "pillow_drawing.wmf", [](auto& d) { d.resize(12); }},
    {"placeable, metafile header cut short", "pillow_drawing.wmf", [](auto& d) { d.resize(30); }},
    {"placeable, zero units per inch", "pillow_drawing.wmf", [](auto& d) { Put16(d, 14, 0); }},
    {"placeable, wrong metafile type", "pillow_drawing.wmf", [](auto& d) { Put16(d, 22, 3); }},
    {"wrong placeable key", "pillow_drawing.wmf", [](auto& d) { d[0] ^= 1; }},
    {"plain, wrong header size", "nonplaceable_text.wmf", [](auto& d) { Put16(d, 2, 8); }},
    {"plain, unknown version", "nonplaceable_text.wmf", [](auto& d) { Put16(d, 4, 0x0200); }},
    {"plain, size far past the end", "nonplaceable_text.wmf", [](auto& d) { Put32(d, 6, 1608 / 2 + 500); }},
    {"plain, size smaller than its header", "nonplaceable_text.wmf", [](auto& d) { Put32(d, 6, 3); }},
    {"plain, half of the records missing", "nonplaceable_text.wmf", [](auto& d) { d.resize(800); }},
    {"emf, total size huge", "pillow_drawing.emf", [](auto& d) { Put32(d, 48, 0xFFFFFFFF); }},
    {"emf, total size below its header", "pillow_drawing.emf", [](auto& d) { Put32(d, 48, 100); }},
    {"emf, header size below the minimum", "pillow_drawing.emf", [](auto& d) { Put32(d, 4, 80); }},
    {"emf, header size past the end", "pillow_drawing.emf", [](auto& d) { Put32(d, 4, 5000); }},
    {"emf, header cut short", "pillow_drawing.emf", [](auto& d) { d.resize(60); }},
    {"emf, wrong signature", "pillow_drawing.emf", [](auto& d) { d[40] = 'X'; }},
    {"emf, records cut off", "pillow_drawing.emf", [](auto& d) { d.resize(600); }},
};

// A load that returns counts as a failure. An exception other than EInvalidGraphic escapes the
// loop and fails the test as well.
TEST(Metafile, DamagedFilesAreNotValid) {
  for (const CraftedCase& c : kDamaged) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Sample(c.base);
    c.patch(bytes);
    TMetafile metafile;
    try {
      Load(metafile, bytes);
      ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), "Metafile is not valid");
    }
  }
}

struct ToleratedCase {
  const char* name;
  const char* base;
  Patch patch;
  int32_t width, height;
  size_t dataOffset, dataLength;
};

// Each row gives the size and Data() slice expected after the patch; 0 x 0 means no size was
// found.
const ToleratedCase kTolerated[] = {
    // Many writers get the checksum wrong; the header is otherwise usable.
    {"placeable, wrong checksum", "pillow_drawing.wmf", [](auto& d) { Put16(d, 20, 0x1234); }, 110, 110, 22, 588},
    {"placeable, box the wrong way round", "pillow_drawing.wmf",
     [](auto& d) { Put16(d, 6, 1369); Put16(d, 10, 0); }, 110, 110, 22, 588},
    // Without its end-of-file record the metafile is 6 bytes short of its size.
    {"plain, final record missing", "nonplaceable_text.wmf", [](auto& d) { d.erase(d.end() - 6, d.end()); }, 0, 0, 0,
     1602},
    {"plain, negative window extent", "nonplaceable_p0000001.wmf",
     [](auto& d) { Put16(d, 0x4a, static_cast<uint16_t>(-1792)); }, 4800, 1792, 0, 2142},
    // The extent search must stop at a record that cannot be walked over.
    {"plain, a record running past the end", "nonplaceable_p0000001.wmf",
     [](auto& d) { Put32(d, 18, 0xFFFFFFFF); }, 0, 0, 0, 2142},
    {"plain, a record of size zero", "nonplaceable_p0000001.wmf", [](auto& d) { Put32(d, 18, 0); }, 0, 0, 0,
     2142},
    {"emf, stray bytes after it", "pillow_drawing.emf", [](auto& d) { d.resize(d.size() + 100, 0xEE); }, 110,
     110, 0, 876},
    {"emf, final record missing", "pillow_drawing.emf", [](auto& d) { d.erase(d.end() - 20, d.end()); }, 110, 110, 0,
     856},
    // An empty frame: the size comes from the bounds, both edges inclusive.
    {"emf, empty frame", "pillow_drawing.emf", [](auto& d) { Put32(d, 32, 0); }, 1626, 1626, 0, 876},
};

// The expected slice is cut from the patched bytes, so edits inside the metafile must show up in
// Data().
TEST(Metafile, ToleratesCommonWriterMistakes) {
  for (const ToleratedCase& c : kTolerated) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Sample(c.base);
    c.patch(bytes);
    TMetafile metafile;
    ASSERT_NO_THROW(Load(metafile, bytes));
    EXPECT_EQ(metafile.Width(), c.width);
    EXPECT_EQ(metafile.Height(), c.height);
    std::vector<uint8_t> expected(bytes.begin() + static_cast<ptrdiff_t>(c.dataOffset),
                                  bytes.begin() + static_cast<ptrdiff_t>(c.dataOffset + c.dataLength));
    EXPECT_EQ(metafile.Data()->bytes, expected);
  }
}

// The three leading bytes lie before the stream position, so neither FileBytes nor the size may
// include them.
TEST(Metafile, ReadsFromTheStreamPosition) {
  std::vector<uint8_t> file = Sample("pillow_drawing.emf");
  std::vector<uint8_t> bytes = {1, 2, 3};
  bytes.insert(bytes.end(), file.begin(), file.end());
  TMemoryStream stream(bytes);
  stream.SetPosition(3);
  TMetafile metafile;
  metafile.LoadFromStream(stream);
  EXPECT_EQ(metafile.FileBytes(), file);
  EXPECT_EQ(metafile.Width(), 110);
}

// Three bytes fail to load, and the enhanced flag, width and file bytes must stay those of
// formula1.
TEST(Metafile, FailedLoadKeepsThePreviousPicture) {
  TMetafile metafile;
  Load(metafile, Sample("formula1.wmf"));
  EXPECT_THROW(Load(metafile, {1, 2, 3}), EInvalidGraphic);
  EXPECT_FALSE(metafile.Enhanced());
  EXPECT_EQ(metafile.Width(), 222);
  EXPECT_EQ(metafile.FileBytes(), Sample("formula1.wmf"));
}

// A WMF and an EMF alike go out as CF_ENHMETAFILE.
TEST(Metafile, ClipboardCarriesTheMetafileWithoutPalette) {
  for (const char* file : {"pillow_drawing.wmf", "pillow_drawing.emf"}) {
    SCOPED_TRACE(file);
    TMetafile metafile;
    Load(metafile, Sample(file));
    TClipboardData out;
    // The palette is preset to two entries, so the test can see SaveToClipboardFormat clear it.
    out.palette = std::make_shared<const TPaletteEntries>(TPaletteEntries(2));
    metafile.SaveToClipboardFormat(out);
    EXPECT_EQ(out.format, CF_ENHMETAFILE);
    EXPECT_FALSE(out.palette);
    auto* data = std::get_if<std::shared_ptr<const TMetafileData>>(&out.data);
    ASSERT_NE(data, nullptr);
    // This compares shared_ptrs, so the clipboard must hold the very object Data() returns, not
    // equal bytes.
    EXPECT_EQ(*data, metafile.Data());
  }
}

}  // namespace
}  // namespace zembo
