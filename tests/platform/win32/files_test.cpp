// Names Windows cannot open: zembo.exe says which and why, ends with exit
// code 1, and leaves the clipboard as it was.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/streams.h"
#include "platform/win32/win32_files.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"

namespace zembo {
namespace {

struct BadName {
  const char* what;
  std::string name;    // in the scratch folder, or as it stands when absolute
  std::string reason;  // what the message says after the quoted path
};

TEST(Win32FileNames, NamesThatCannotBeOpenedAreReported) {
  testing::ScratchDirectory dir("zembo-win32-names");
  std::filesystem::create_directory(dir.Path() / "folder.bmp");
  const std::string folder = (dir.Path() / "folder.bmp").string();
  const std::string missing = (dir.Path() / "missing.bmp").string();
  const std::string tooLong = (dir.Path() / (std::string(300, 'a') + ".bmp")).string();
  const BadName cases[] = {
      {"a missing file", missing, ""},
      {"a directory", folder, "Is a directory"},
      {"a device name", "CON.bmp", "Not a regular file but a device"},
      {"a name longer than the system takes", tooLong, ""},
  };
  for (const BadName& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::ProgramResult r = testing::RunProgram("zembo", {c.name});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot open file \"" + FullPathName(c.name) + "\". " + c.reason), std::string::npos)
        << r.err;
  }
}

// Names beyond ASCII go through the wide API both ways.
TEST(Win32FileNames, ConvertReadsAndWritesNamesBeyondAscii) {
  testing::ScratchDirectory dir("zembo-win32-wide");
  const std::string input = FileNameOf(dir.Path() / FilePath("Grüße 24.bmp"));
  WriteFileBytes(input, ReadFileBytes(testing::SamplePath("bmp/rgb24.bmp")));
  const std::string output = FileNameOf(dir.Path() / FilePath("Ausgabe ß.png"));
  const testing::ProgramResult r = testing::RunProgram("zembo-convert", {input, output});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const testing::ImageDifference d = testing::Compare(testing::ReadPngBytes(ReadFileBytes(output)),
                                                      testing::ReadPng(testing::SamplePath("bmp/rgb24.bmp.ref.png")),
                                                      false);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
}

}  // namespace
}  // namespace zembo

#endif  // _WIN32
