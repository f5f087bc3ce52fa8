// zembo-convert on GIF files that only the object-tree GIF graphic reads: it
// writes the bitmap that graphic gives the clipboard.
#include <gtest/gtest.h>

#include <string>

#include "gifcontainer/gif_container.h"
#include "platform/streams.h"
#include "support/bytes.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

using testing::Bytes;
using testing::Cat;

// Four bytes of the file's own before the GIF: no reader claims it, so the
// object-tree graphic loads it by its extension.
std::string Prefixed(const testing::ScratchDirectory& dir, const std::string& sample) {
  return dir.Write(sample, Cat({0, 0, 0, 0}, ReadFileBytes(testing::SamplePath("gif/" + sample))));
}

TEST(ConvertGIFContainer, WritesTheFirstFrameOnTheLogicalScreen) {
  testing::ScratchDirectory dir("zembo-convert-gif");
  // The references show the first frame on the screen; only the frame is compared.
  for (const char* sample : {"mspaint_10x10.gif", "colors_807x606_16col.gif", "disposal_multiframe.gif",
                             "offset_frame_interlaced_transparent.gif"}) {
    const std::string input = Prefixed(dir, sample);
    const testing::RgbaImage reference = testing::ReadPng(testing::SamplePath(std::string("gif/") + sample + ".ref.png"));
    TGIFContainer gif;
    gif.LoadFromFile(input);
    ASSERT_GT(gif.Images.Count(), 0) << sample;
    const TGIFSubImage& frame = gif.Images[0];
    struct {
      const char* sample;
      int left, top, width, height;
    } c{sample, frame.Left(), frame.Top(), frame.Width(), frame.Height()};
    ASSERT_GT(c.width * c.height, 0) << sample;
    for (const char* extension : {".png", ".bmp"}) {
      const std::string output = (dir.Path() / (std::string("out") + extension)).string();
      const testing::ProgramResult r = testing::RunProgram("zembo-convert", {input, output});
      ASSERT_EQ(r.exitCode, 0) << c.sample << ": " << r.err;
      EXPECT_EQ(r.err, "") << c.sample;
      testing::RgbaImage written;
      if (std::string(extension) == ".png") {
        written = testing::ReadPng(output);
      } else {
        TBitmap bmp;
        bmp.LoadFromFile(output);
        written = testing::ToRgba(bmp);
      }
      ASSERT_EQ(written.width, reference.width) << c.sample << extension;
      ASSERT_EQ(written.height, reference.height) << c.sample << extension;
      int differ = 0;
      for (int y = c.top; y < c.top + c.height; ++y)
        for (int x = c.left; x < c.left + c.width; ++x)
          for (int k = 0; k < 3; ++k) {
            const size_t i = (size_t(y) * size_t(written.width) + size_t(x)) * 4 + size_t(k);
            differ += written.pixels[i] != reference.pixels[i];
          }
      EXPECT_EQ(differ, 0) << c.sample << extension;
    }
  }
}

TEST(ConvertGIFContainer, SaysWhenTheFileHasNoColourTable) {
  testing::ScratchDirectory dir("zembo-convert-gif");
  const std::string output = (dir.Path() / "out.png").string();
  const testing::ProgramResult r = testing::RunProgram("zembo-convert", {Prefixed(dir, "no_palette_at_all.gif"), output});
  EXPECT_NE(r.exitCode, 0);
  EXPECT_NE(r.err.find("Cannot load image. The GIF file has no colour table."), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(output));
}

}  // namespace
}  // namespace zembo
