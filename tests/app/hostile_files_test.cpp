// Hostile files through the programs' own load road: every crafted file ends
// in a picture or an error with a message, and no picture is allocated beyond
// the pixel limit; a table of chosen files gives the exact outcome
// zembo-convert reports.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <typeinfo>

#include "app/convert.h"
#include "app/frontend.h"
#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/limits.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "support/crafted_files.h"
#include "support/format_files.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Put16;

// Bytes per pixel of the widest bitmap format; rows are padded to four
// bytes, which a picture one pixel wide of fewer bits fills up to this too.
constexpr uint64_t kLargestPixelBytes = 4;

size_t FromEnvironment(const char* name, size_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<size_t>(std::strtoull(text, nullptr, 10)) : fallback;
}

class HostileFiles : public testing::UnitsTest {
 protected:
  testing::ScratchDirectory scratch_{"zembo-hostile"};
};

TEST_F(HostileFiles, CraftedFilesEndInAPictureOrAMessageWithinThePixelLimit) {
  TReaderLimits limits;
  limits.maxPixels = uint64_t{1} << 20;
  limits.maxWorkingBytes = uint64_t{64} << 20;
  limits.maxChunkBytes = uint64_t{16} << 20;
  TScopedReaderLimits scoped(limits);

  const std::vector<testing::CraftedFile> files =
      testing::CraftedFiles(limits.maxPixels, FromEnvironment("ZEMBO_CRAFTED_FLIPS", 12));
  const char* keep = std::getenv("ZEMBO_CRAFTED_DIR");
  const bool verbose = FromEnvironment("ZEMBO_CRAFTED_VERBOSE", 0) != 0;
  size_t loaded = 0, refused = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    const testing::CraftedFile& file = files[i];
    SCOPED_TRACE(file.name);
    // A fresh file each time: rewriting a file cut to nothing makes the file
    // system start writing it out at once, which costs more than the load.
    std::filesystem::remove(scratch_.Path() / ("crafted" + file.extension));
    const std::string path = scratch_.Write("crafted" + file.extension, file.bytes);
    if (keep != nullptr && *keep != '\0')
      WriteFileBytes((std::filesystem::path(keep) / ("crafted-" + std::to_string(i) + file.extension)).string(),
                     file.bytes);
    ResetLargestPixelBuffer();
    TPicture picture;
    std::string outcome;
    try {
      LoadPicture(path, picture);
      outcome = "loaded";
      ++loaded;
    } catch (const Exception& e) {
      EXPECT_FALSE(e.Message().empty()) << e.ClassName();
      outcome = std::string(e.ClassName()) + ": " + e.Message();
      ++refused;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "left with " << typeid(e).name() << ": " << e.what();
    }
    EXPECT_LE(LargestPixelBuffer(), limits.maxPixels * kLargestPixelBytes);
    // A declared size over the limit is refused, whatever the data.
    if (file.name.find(testing::kOverTheLimit) != std::string::npos) {
      EXPECT_NE(outcome, "loaded");
    }
    if (file.name.ends_with(testing::kAsItIs)) {
      EXPECT_EQ(outcome, "loaded");
    }
    if (verbose) std::printf("%s -> %s (%zu pixel bytes)\n", file.name.c_str(), outcome.c_str(), LargestPixelBuffer());
  }
  // Enough of both kinds that the table tests something.
  EXPECT_GT(files.size(), 300u);
  EXPECT_GT(loaded, 50u);
  EXPECT_GT(refused, 150u);
}

// A Targa header (18 bytes) for a picture of the type, size and depth,
// rows from the top.
Bytes TargaHeader(uint8_t type, uint32_t width, uint32_t height, uint8_t depth) {
  return testing::TargaHeader({.type = type,
                               .depth = depth,
                               .width = static_cast<uint16_t>(width),
                               .height = static_cast<uint16_t>(height),
                               .descriptor = 0x20});
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct ConvertCase {
  std::string name;
  std::string input;   // file name in the scratch folder; its extension picks some readers
  Bytes bytes;
  std::string output;  // .png or .bmp
  int exitCode;
  std::string message;  // what zembo-convert prints after its name; "" when it succeeds
};

// What zembo-convert does with the input, run in this process so the largest
// pixel allocation can be seen: the exit code and the message it prints.
void ExpectConvert(const ConvertCase& c, const std::filesystem::path& folder, size_t largestPixelBytes) {
  SCOPED_TRACE(c.name);
  const std::string input = (folder / c.input).string();
  const std::string output = (folder / ("out" + c.output)).string();
  WriteFileBytes(input, c.bytes);
  std::filesystem::remove(output);
  ResetLargestPixelBuffer();
  int exitCode = 0;
  std::string message;
  try {
    RunConvert(input, output);
  } catch (const std::exception& e) {
    exitCode = 1;
    message = e.what();
  }
  EXPECT_EQ(exitCode, c.exitCode);
  EXPECT_EQ(message, c.message);
  EXPECT_EQ(std::filesystem::exists(output), exitCode == 0);
  EXPECT_LE(LargestPixelBuffer(), largestPixelBytes);
}

// At the limits the programs run with. The declared sizes here are refused
// before any picture memory is taken: the largest allocation stays small.
TEST_F(HostileFiles, ChosenFilesGiveTheirExitCodeAndMessage) {
  const std::string badMap = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
  const ConvertCase cases[] = {
      {"PGM width that wraps to 4", "wrap.pgm", Text("P5 4294967300 1 255\n\1\2\3\4"), ".png", 1, badMap},
      {"PGM signed width", "signed.pgm", Text("P5 +4 1 255\n\1\2\3\4"), ".png", 1, badMap},
      {"PGM of the largest size, 8 bytes of data", "largest.pgm", Text("P5 16384 16384 255\n12345678"), ".png", 1,
       "Stream read error in PPM file."},
      {"Targa of the largest size without data", "largest.tga", TargaHeader(2, 16384, 16384, 32), ".bmp", 1,
       "Stream read error"},
      {"Targa beyond the pixel limit", "huge.tga", TargaHeader(2, 65535, 65535, 24), ".png", 1,
       "Cannot load image. The TGA picture of 65535 x 65535 pixels is larger than the limit of 268435456 "
       "pixels."},
      {"Targa of runs far longer than its rows", "runs.tga",
       testing::Cat(TargaHeader(10, 4, 2, 24), Bytes{0xFF, 1, 2, 3, 0xFF, 1, 2, 3}), ".png", 0, ""},
  };
  for (const ConvertCase& c : cases) ExpectConvert(c, scratch_.Path(), size_t{1} << 20);
}

// An empty picture is refused by both writers alike, before the output file
// is made. The largest picture the limits accept, small on disk (runs of 128
// pixels), goes to either file within the memory the picture itself takes.
// The limits are smaller here to keep the test quick; scripts/measure_hostile
// measures time and memory at the real ones.
TEST_F(HostileFiles, EmptyAndLargestAcceptedPicturesConvertAlike) {
  // A Targa of image type 0 holds no picture.
  for (const char* output : {".png", ".bmp"})
    ExpectConvert({std::string("no image to ") + output, "empty.tga", TargaHeader(0, 0, 0, 24), output, 1,
                   "Cannot write an empty image"},
                  scratch_.Path(), 0);

  TReaderLimits limits;
  limits.maxPixels = uint64_t{1} << 20;
  TScopedReaderLimits scoped(limits);
  const uint32_t side = testing::LargestSide(limits.maxPixels);
  Bytes largest = TargaHeader(10, side, side, 32);
  for (uint64_t run = 0; run < uint64_t{side} * side / 128; ++run) largest.insert(largest.end(), {0xFF, 1, 2, 3, 4});
  for (const char* output : {".png", ".bmp"})
    ExpectConvert({std::string("largest accepted picture to ") + output, "largest.tga", largest, output, 0, ""},
                  scratch_.Path(), limits.maxPixels * kLargestPixelBytes);
  // One row more is refused before any picture memory is taken.
  Bytes over = TargaHeader(10, side, side + 1, 32);
  ExpectConvert({"one row over the limit", "over.tga", over, ".png", 1,
                 "Cannot load image. The TGA picture of 1024 x 1025 pixels is larger than the limit of 1048576 "
                 "pixels."},
                scratch_.Path(), 0);
}

}  // namespace
}  // namespace zembo
