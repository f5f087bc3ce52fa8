// The two programs as a user runs them: exit codes, messages and output files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "platform/streams.h"
#include "support/reference_image.h"
#include "support/run_program.h"

namespace zembo {
namespace {

using testing::RunProgram;
using testing::SamplePath;

class ProgramsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zembo-programs-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const std::string& name) { return (dir_ / name).string(); }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    WriteFileBytes(Path(name), bytes);
    return Path(name);
  }
  std::filesystem::path dir_;
};

// The error box: class, module and address line, then the message with a full stop.
void ExpectErrorBox(const testing::ProgramResult& r, const std::string& className,
                    const std::string& message) {
  EXPECT_EQ(r.exitCode, 1) << r.err;
  const std::string head = "Exception " + className + " in module zembo at ";
  ASSERT_EQ(r.err.rfind(head, 0), 0u) << r.err;
  std::string address = r.err.substr(head.size(), 8);
  EXPECT_EQ(address.find_first_not_of("0123456789ABCDEF"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.substr(head.size() + 8), ".\n" + message + "\n");
}

TEST_F(ProgramsTest, ZemboEndsEachRoadWithItsMessageAndExitCode) {
  auto none = RunProgram("zembo", {});
  EXPECT_EQ(none.exitCode, 0);
  EXPECT_EQ(none.out + none.err, "");

  // A refusal: a script tells it from a copy by the exit code.
  auto text = RunProgram("zembo", {Path("notes.txt")});
  EXPECT_EQ(text.exitCode, 1);
  EXPECT_EQ(text.out, "");
  EXPECT_EQ(text.err, "Not a graphic format!\n");

  std::string missing = Path("missing.bmp");
  ExpectErrorBox(RunProgram("zembo", {missing}), "EFOpenError",
                 "Cannot open file \"" + missing + "\". No such file or directory.");

  std::filesystem::create_directories(dir_ / "folder.bmp");
  ExpectErrorBox(RunProgram("zembo", {Path("folder.bmp")}), "EFOpenError",
                 "Cannot open file \"" + Path("folder.bmp") + "\". Is a directory.");

  if (::geteuid() != 0) {  // root reads any file
    std::string locked = Write("locked.bmp", {'B', 'M'});
    std::filesystem::permissions(locked, std::filesystem::perms::none);
    ExpectErrorBox(RunProgram("zembo", {locked}), "EFOpenError",
                   "Cannot open file \"" + locked + "\". Permission denied.");
  }

  ExpectErrorBox(RunProgram("zembo", {Write("empty.bmp", {})}), "EInvalidGraphic",
                 "Bitmap image is not valid.");

  ExpectErrorBox(RunProgram("zembo", {Write("data.pal", {1, 2, 3})}), "EInvalidGraphic",
                 "Unknown picture file extension (.pal).");

  // A good file loads; without a system clipboard the transfer cannot open it.
  std::string good = Write("good.bmp", ReadFileBytes(SamplePath("bmp/rgb24.bmp")));
  ExpectErrorBox(RunProgram("zembo", {good}, {"DISPLAY="}), "Exception", "Cannot open clipboard.");
}

TEST_F(ProgramsTest, ZemboReachesTheRelativeFileFromItsWorkingDirectory) {
  Write("relative.bmp", ReadFileBytes(SamplePath("bmp/pal4.bmp")));
  auto r = RunProgram("zembo", {"relative.bmp"}, {"DISPLAY="}, dir_.string());
  ExpectErrorBox(r, "Exception", "Cannot open clipboard.");  // loaded, then the clipboard
}

TEST_F(ProgramsTest, VerbIsAddedOnceAndRemovedInTheUsersDataHome) {
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + Path("data")};
  const std::string entry = Path("data") + "/applications/zembo.desktop";
  struct Step {
    std::string argument;
    std::string message;
    bool present;
  };
  const Step steps[] = {
      {"/u", "Zembo unregistered\n", false},  // nothing to remove
      {"/r", "Zembo registered to run in Menu\n", true},
      {"/R", "Zembo registered to run in Menu\n", true},  // present already
      {"/U", "Zembo unregistered\n", false},
  };
  for (const Step& s : steps) {
    auto r = RunProgram("zembo", {s.argument}, env);
    EXPECT_EQ(r.exitCode, 0) << s.argument << r.err;
    EXPECT_EQ(r.out, s.message);
    EXPECT_EQ(std::filesystem::exists(entry), s.present) << s.argument;
  }
}

// A named pipe with a picture's name, as a file manager or a script may
// pass it: both programs refuse it at once instead of waiting for a writer.
// A link to a picture loads as the picture does.
TEST_F(ProgramsTest, OnlyRegularFilesAreOpened) {
  const std::string fifo = Path("x.tga");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string reason = "Cannot open file \"" + fifo + "\". Not a regular file but a named pipe";
  ExpectErrorBox(RunProgram("zembo", {fifo}, {"DISPLAY="}), "EFOpenError", reason + ".");
  auto convert = RunProgram("zembo-convert", {fifo, Path("out.png")});
  EXPECT_EQ(convert.exitCode, 1);
  EXPECT_EQ(convert.err, "zembo-convert: " + reason + "\n");
  EXPECT_FALSE(std::filesystem::exists(Path("out.png")));

  std::string good = Write("good.bmp", ReadFileBytes(SamplePath("bmp/rgb24.bmp")));
  std::filesystem::create_symlink(good, Path("link.bmp"));
  EXPECT_EQ(RunProgram("zembo-convert", {Path("link.bmp"), Path("out.png")}).exitCode, 0);
  ExpectErrorBox(RunProgram("zembo", {Path("link.bmp")}, {"DISPLAY="}), "Exception", "Cannot open clipboard.");
}

// /r from a program installed where a desktop entry cannot name it: the
// message says which character is at fault and nothing is written.
TEST_F(ProgramsTest, VerbNamesTheCharacterOfTheProgramsPathItCannotWrite) {
  const std::filesystem::path program = dir_ / "100% sure" / "zembo";
  std::filesystem::create_directories(program.parent_path());
  std::filesystem::copy_file(testing::ProgramPath("zembo"), program);
  const std::string relative = std::filesystem::relative(program, testing::ProgramPath("")).string();
  auto r = RunProgram(relative, {"/r"}, {"XDG_DATA_HOME=" + Path("data")});
  ExpectErrorBox(r, "ERegistryException",
                 "Cannot add the menu entries: the program's path \"" + program.string() +
                     "\" holds a percent sign (\"%\") at byte " + std::to_string(dir_.string().size() + 5) +
                     "; desktop entries cannot name such a path. Move the program to a path without it.");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(Path("data")));
}

// --help and --version on stdout with exit code 0, for both programs; the
// options are exact words, alone, and a file of that name is ./--help.
TEST_F(ProgramsTest, HelpVersionAndExitCodes) {
  const std::string usage = "usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp (zembo-convert --help tells more)\n";
  struct Case {
    std::string program;
    std::vector<std::string> args;
    int exitCode;
    std::string outStart;  // stdout begins with it, and is empty when it is
    std::string err;
  };
  const Case cases[] = {
      {"zembo", {"--help"}, 0, "Usage: zembo FILE\n", ""},
      {"zembo", {"-h"}, 0, "Usage: zembo FILE\n", ""},
      {"zembo", {"--version"}, 0, "zembo ", ""},
      {"zembo", {"--help", "x.bmp"}, 0, "Usage: zembo FILE\n", ""},  // the first argument counts
      {"zembo", {"./--help"}, 1, "", "Not a graphic format!\n"},
      {"zembo", {"--Version"}, 1, "", "Not a graphic format!\n"},
      {"zembo", {"notes.txt"}, 1, "", "Not a graphic format!\n"},
      {"zembo", {}, 0, "", ""},
      {"zembo-convert", {"--help"}, 0, "Usage: zembo-convert INPUT OUTPUT.png|OUTPUT.bmp\n", ""},
      {"zembo-convert", {"-h"}, 0, "Usage: zembo-convert INPUT", ""},
      {"zembo-convert", {"--version"}, 0, "zembo-convert ", ""},
      {"zembo-convert", {"./--help", Path("out.png")}, 1, "", "zembo-convert: Not a graphic format!\n"},
      {"zembo-convert", {"--help", Path("out.png")}, 1, "", "zembo-convert: Not a graphic format!\n"},
      {"zembo-convert", {}, 2, "", usage},
      {"zembo-convert", {"--version", "a", "b"}, 2, "", usage},
  };
  for (const Case& c : cases) {
    const std::string label = c.program + (c.args.empty() ? "" : " " + c.args[0]);
    auto r = RunProgram(c.program, c.args, {"DISPLAY="}, dir_.string());
    EXPECT_EQ(r.exitCode, c.exitCode) << label << "\n" << r.err;
    EXPECT_EQ(r.out.rfind(c.outStart, 0), 0u) << label << "\n" << r.out;
    EXPECT_EQ(r.out.empty(), c.outStart.empty()) << label << "\n" << r.out;
    EXPECT_EQ(r.err, c.err) << label;
  }
  // Both programs name one version, as numbers.
  const std::string zembo = RunProgram("zembo", {"--version"}).out;
  const std::string convert = RunProgram("zembo-convert", {"--version"}).out;
  EXPECT_TRUE(std::regex_match(zembo, std::regex(R"(zembo \d+\.\d+\.\d+\n)"))) << zembo;
  EXPECT_EQ("zembo-convert" + zembo.substr(5), convert);
  // The help ends with the exit codes and the manual page.
  const std::string help = RunProgram("zembo-convert", {"--help"}).out;
  EXPECT_NE(help.find("  2  wrong number of arguments\n"), std::string::npos) << help;
  EXPECT_TRUE(help.ends_with("See zembo-convert(1).\n")) << help;
}

TEST_F(ProgramsTest, ConvertWritesTheLoadedBitmap) {
  struct Case {
    std::string sample;
    std::string output;
  };
  const Case cases[] = {
      {"bmp/rgb24.bmp", "rgb24.png"},
      {"bmp/pal8.bmp", "pal8.png"},
      {"bmp/pal4rle.bmp", "pal4rle.bmp"},
      {"jpeg/hopper_baseline_420.jpg", "hopper.png"},
      {"pnm/gimp_raw_P6.ppm", "gimp_raw_P6.png"},
      {"eps/illustrator16_packbits_preview.eps", "preview.png"},  // .eps passes the filter
  };
  for (const Case& c : cases) {
    std::string input = Write(std::filesystem::path(c.sample).filename().string(),
                              ReadFileBytes(SamplePath(c.sample)));
    auto r = RunProgram("zembo-convert", {input, Path(c.output)});
    ASSERT_EQ(r.exitCode, 0) << c.sample << ": " << r.err;
    EXPECT_TRUE(std::filesystem::file_size(Path(c.output)) > 0) << c.sample;
  }
  // Content decides: a pixel map named .png still converts, and a grey map
  // keeps its grey levels.
  std::string disguised = Write("disguised.png", ReadFileBytes(SamplePath("pnm/gimp_raw_P5.pgm")));
  auto r = RunProgram("zembo-convert", {disguised, Path("disguised-out.png")});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  auto grey = testing::Compare(testing::ReadPng(Path("disguised-out.png")),
                               testing::ReadPng(SamplePath("pnm/gimp_raw_P5.pgm.ref.png")), false);
  EXPECT_TRUE(grey.sameSize);
  EXPECT_EQ(grey.maxChannelDifference, 0);

  // The PNG holds exactly the decoded pixels.
  auto written = testing::ReadPng(Path("rgb24.png"));
  auto reference = testing::ReadPng(SamplePath("bmp/rgb24.bmp.ref.png"));
  auto d = testing::Compare(written, reference, false);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
}

TEST_F(ProgramsTest, ConvertFailsClearly) {
  std::string good = Write("good.bmp", ReadFileBytes(SamplePath("bmp/rgb24.bmp")));
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{Path("missing.bmp"), Path("out.png")},
       "zembo-convert: Cannot open file \"" + Path("missing.bmp") + "\". No such file or directory\n"},
      {{Write("x.txt", {1}), Path("out.png")}, "zembo-convert: Not a graphic format!\n"},
      {{good, Path("out.gif")},
       "zembo-convert: Unknown output file extension (.gif): write .png or .bmp\n"},
      {{Write("drawing.emf", ReadFileBytes(SamplePath("wmf/pillow_drawing.emf"))), Path("out.png")},
       "zembo-convert: A TMetafile holds no bitmap to write\n"},
  };
  for (const Case& c : cases) {
    auto r = RunProgram("zembo-convert", c.args);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.err, c.message);
  }
  EXPECT_FALSE(std::filesystem::exists(Path("out.png")));
}

}  // namespace
}  // namespace zembo
