// zembo-convert over every sample that has a reference decode: the program
// writes exactly the pixels the library gives in this test process. Given
// another build's zembo-convert in ZEMBO_OTHER_CONVERT (scripts/test-windows
// names the Linux one, which Wine runs as a Unix program), the two programs
// must also agree pixel for pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/convert.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

std::vector<std::filesystem::path> SamplesWithReferences() {
  std::vector<std::filesystem::path> samples;
  const std::string suffix = ".ref.png";
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testing::SamplePath(""))) {
    const std::string name = entry.path().filename().string();
    if (name.size() > suffix.size() && name.ends_with(suffix))
      samples.push_back(entry.path().parent_path() / name.substr(0, name.size() - suffix.size()));
  }
  std::sort(samples.begin(), samples.end());
  return samples;
}

class ConvertSamples : public testing::UnitsTest {
 protected:
  testing::ScratchDirectory scratch_{"zembo-convert-samples"};
};

TEST_F(ConvertSamples, ProgramWritesTheLibrarysPixelsForEverySample) {
  const std::vector<std::filesystem::path> samples = SamplesWithReferences();
  ASSERT_GT(samples.size(), 100u);
  const char* otherEnv = std::getenv("ZEMBO_OTHER_CONVERT");
  const std::string other = otherEnv != nullptr ? otherEnv : "";
  size_t converted = 0, comparedWithOther = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    const std::string input = samples[i].string();
    SCOPED_TRACE(input);
    const std::string here = (scratch_.Path() / (std::to_string(i) + "-here.png")).string();
    const std::string program = (scratch_.Path() / (std::to_string(i) + "-program.png")).string();
    bool loads = true;
    try {
      RunConvert(input, here);
    } catch (const std::exception&) {
      loads = false;  // the program must refuse it too
    }
    const testing::ProgramResult r = testing::RunProgram("zembo-convert", {input, program});
    ASSERT_EQ(r.exitCode, loads ? 0 : 1) << r.err;
    if (!loads) continue;
    ++converted;
    const testing::RgbaImage expected = testing::ReadPng(here);
    const testing::ImageDifference d = testing::Compare(testing::ReadPng(program), expected, true);
    EXPECT_TRUE(d.sameSize);
    EXPECT_EQ(d.maxChannelDifference, 0);

    if (other.empty()) continue;
    const std::string theirs = (scratch_.Path() / (std::to_string(i) + "-other.png")).string();
    const testing::ProgramResult o = testing::RunProgram(other, {input, theirs});
    // Metafiles hold no bitmap where the system cannot draw them: only
    // pictures both programs write are compared.
    if (o.exitCode != 0) continue;
    ++comparedWithOther;
    const testing::ImageDifference t = testing::Compare(testing::ReadPng(theirs), expected, true);
    EXPECT_TRUE(t.sameSize) << "against " << other;
    EXPECT_EQ(t.maxChannelDifference, 0) << "against " << other;
  }
  EXPECT_GT(converted, samples.size() * 9 / 10);
  if (!other.empty()) {
    EXPECT_GT(comparedWithOther, samples.size() * 9 / 10);
  }
}

}  // namespace
}  // namespace zembo
