// The programs as an installation leaves them: cmake --install into a
// prefix of the test's own (with a blank in it, as a user's may have), then
// the installed copies run, and their manual pages, desktop entry and shell
// completion are checked.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "app/frontend.h"
#include "app/units.h"
#include "platform/streams.h"
#include "support/reference_image.h"
#include "support/scratch_directory.h"
#include "support/xvfb.h"

namespace zembo {
namespace {

namespace fs = std::filesystem;
using testing::RunTool;
using testing::SamplePath;

// Installs the build once per suite into a scratch prefix whose name has a blank, then each test
// checks what the installation left there or runs the installed programs through RunTool. The
// helpers read installed text: ReadText gives a whole file, EntryValue a desktop-entry value, and
// CompletionExtensions the completion script's extension list. The static root_, installed_ and
// installLog_ are set in SetUpTestSuite before any test runs, and SetUp stops every test when the
// install failed. Tests that need an outside program (xclip, desktop-file-validate, man, bash)
// skip when it is not on the path.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The value of the first line "key=..." of a desktop entry.
std::string EntryValue(const std::string& entry, const std::string& key) {
  // Matching is by prefix with the "=" included, so key "Exec" takes "Exec=..." but not
  // "TryExec=..." or "ExecX=...". An entry without the key gives an empty string.
  std::istringstream lines(entry);
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
  return {};
}

// The completion script's words, in order, from its list of extensions.
std::vector<std::string> CompletionExtensions(const std::string& script) {
  // The leading newline makes the variable count only at the start of a line. For
  // `\n_zembo_extensions="bmp png"` the result is {"bmp", "png"}, and a script without the line
  // gives an empty list.
  const std::string key = "\n_zembo_extensions=\"";
  size_t start = script.find(key);
  if (start == std::string::npos) return {};
  start += key.size();
  // The length is the closing quote's position minus start. Without a closing quote, find returns
  // npos and substr takes the rest of the script.
  std::istringstream words(script.substr(start, script.find('"', start) - start));
  std::vector<std::string> extensions;
  for (std::string word; words >> word;) extensions.push_back(word);
  return extensions;
}

class InstalledTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The directory is made with new here and deleted in TearDownTestSuite, so a single install
    // serves every test in the suite.
    root_ = new testing::ScratchDirectory("zembo-install");
    auto r = RunTool({ZEMBO_CMAKE_COMMAND, "--install", ZEMBO_BINARY_DIR, "--prefix", Prefix().string()}, {});
    // A timed-out or failing install is recorded, not asserted, so each test can report it along
    // with the log.
    installed_ = !r.timedOut && r.exitCode == 0;
    installLog_ = r.out;
  }
  static void TearDownTestSuite() {
    delete root_;
    root_ = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(installed_) << "cmake --install failed:\n" << installLog_; }

  // The blank in "pre fix" makes every path built from it test the quoting in entries, scripts and
  // command lines.
  static fs::path Prefix() { return root_->Path() / "pre fix"; }
  static std::string Installed(const std::string& relative) { return (Prefix() / relative).string(); }
  static fs::path Scratch() { return root_->Path(); }

  static testing::ScratchDirectory* root_;
  static bool installed_;
  static std::string installLog_;
};

testing::ScratchDirectory* InstalledTest::root_ = nullptr;
bool InstalledTest::installed_ = false;
std::string InstalledTest::installLog_;

TEST_F(InstalledTest, WritesTheExpectedFilesUnderThePrefixOnly) {
  std::set<std::string> files;
  // The walk covers the whole scratch root, so a file the install put beside the prefix also fails
  // the comparison. Files that later tests write there (out.png, data, pictures, warnings) would
  // show up too, so this holds only when it runs before them.
  for (const auto& entry : fs::recursive_directory_iterator(Scratch()))
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), Scratch()).string());
  const std::set<std::string> expected = {
      "pre fix/bin/zembo",
      "pre fix/bin/zembo-convert",
      "pre fix/share/applications/zembo.desktop",
      "pre fix/share/bash-completion/completions/zembo",
      "pre fix/share/bash-completion/completions/zembo-convert",
      "pre fix/share/doc/zembo/README.md",
      "pre fix/share/doc/zembo/copyright",
      "pre fix/share/icons/hicolor/scalable/apps/zembo.svg",
      "pre fix/share/man/man1/zembo-convert.1",
      "pre fix/share/man/man1/zembo.1",
  };
  EXPECT_EQ(files, expected);
  // Each program must be executable by others, not just by its owner.
  for (const char* program : {"bin/zembo", "bin/zembo-convert"})
    EXPECT_NE(fs::status(Installed(program)).permissions() & fs::perms::others_exec, fs::perms::none) << program;
}

TEST_F(InstalledTest, ConverterWritesTheSamplesPixels) {
  const std::string output = (Scratch() / "out.png").string();
  auto r = RunTool({Installed("bin/zembo-convert"), SamplePath("bmp/rgb24.bmp"), output}, {});
  ASSERT_EQ(r.exitCode, 0);
  // The converted file must match the reference picture in size and in every channel exactly.
  auto d = testing::Compare(testing::ReadPng(output), testing::ReadPng(SamplePath("bmp/rgb24.bmp.ref.png")), false);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
}

TEST_F(InstalledTest, CopyServesTheClipboard) {
#if !ZEMBO_HAVE_X11
  GTEST_SKIP() << "built without the X11 clipboard";
#endif
  if (!testing::ProgramOnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
  testing::PrivateXServer server;
  std::string why;
  if (!server.Start(&why)) GTEST_SKIP() << why;
  // The programs see only the private server's display variable, so they never reach the user's
  // own display.
  const std::vector<std::string> env = {server.DisplayVariable()};
  auto copy = RunTool({Installed("bin/zembo"), SamplePath("bmp/rgb24.bmp")}, env);
  ASSERT_EQ(copy.exitCode, 0);
  auto paste = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, env);
  ASSERT_EQ(paste.exitCode, 0);
  auto d = testing::Compare(testing::ReadPngBytes(std::vector<uint8_t>(paste.out.begin(), paste.out.end())),
                            testing::ReadPng(SamplePath("bmp/rgb24.bmp.ref.png")), false);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
  auto uri = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", "text/uri-list"}, env);
  EXPECT_EQ(uri.out.rfind("file:///", 0), 0u) << uri.out;
  // The background owner ends with the server.
}

// /r from the installed copy: every menu entry runs that copy, by its path.
TEST_F(InstalledTest, VerbEntriesRunTheInstalledCopy) {
  // XDG_DATA_HOME sends what /r registers into the scratch folder rather than the user's data
  // folder.
  const fs::path data = Scratch() / "data";
  const std::vector<std::string> env = {"XDG_DATA_HOME=" + data.string()};
  ASSERT_EQ(RunTool({Installed("bin/zembo"), "/r"}, env).exitCode, 0);
  const std::string program = Installed("bin/zembo");
  // The path is in double quotes because the prefix has a blank.
  EXPECT_EQ(EntryValue(ReadText(data / "applications/zembo.desktop"), "Exec"), "\"" + program + "\" %f");
  EXPECT_EQ(EntryValue(ReadText(data / "kio/servicemenus/zembo.desktop"), "Exec"), "\"" + program + "\" %f");
  EXPECT_EQ(ReadText(data / "nautilus/scripts/Zembo to Clipboard"), "#!/bin/sh\nexec '" + program + "' \"$1\"\n");
  // The script starts the installed copy: --version reaches it as the file.
  auto viaScript = RunTool({(data / "nautilus/scripts/Zembo to Clipboard").string(), "--version"}, {});
  EXPECT_EQ(viaScript.out.rfind("zembo ", 0), 0u) << viaScript.out;
  // /u must take the registered entries away again.
  ASSERT_EQ(RunTool({Installed("bin/zembo"), "/u"}, env).exitCode, 0);
  EXPECT_FALSE(fs::exists(data / "applications/zembo.desktop"));
}

TEST_F(InstalledTest, DesktopEntryValidatesAndNamesTheInstalledCopy) {
  if (!testing::ProgramOnPath("desktop-file-validate")) GTEST_SKIP() << "desktop-file-utils is not installed";
  const std::string entry = Installed("share/applications/zembo.desktop");
  // desktop-file-validate prints its findings on stdout.
  auto r = RunTool({"desktop-file-validate", entry}, {});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "");
  const std::string text = ReadText(entry);
  EXPECT_EQ(EntryValue(text, "Exec"), "\"" + Installed("bin/zembo") + "\" %f");
  EXPECT_EQ(EntryValue(text, "Icon"), "zembo");
  EXPECT_EQ(EntryValue(text, "Name"), kVerbLabel);
}

TEST_F(InstalledTest, ManualPagesRenderWithoutWarningsAndNameTheVersion) {
  if (!testing::ProgramOnPath("man")) GTEST_SKIP() << "man-db is not installed";
  // The output ends in a newline, which is dropped before the version is searched for in the page.
  const std::string version = RunTool({Installed("bin/zembo"), "--version"}, {}).out;  // "zembo 1.2.3\n"
  ASSERT_FALSE(version.empty());
  for (const char* page : {"zembo", "zembo-convert"}) {
    const std::string path = Installed(std::string("share/man/man1/") + page + ".1");
    // The page on stdout, the warnings (on stderr) into a file.
    const fs::path warnings = Scratch() / (std::string(page) + ".warnings");
    // The paths go in as the positional $1 and $2, with "sh" as $0, so the blank in the prefix
    // needs no quoting inside the command string.
    auto rendered = RunTool({"sh", "-c", "man --warnings -l \"$1\" 2>\"$2\"", "sh", path, warnings.string()},
                            {"MANWIDTH=80"});
    EXPECT_EQ(rendered.exitCode, 0) << page;
    EXPECT_EQ(ReadText(warnings), "") << page;
    EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos) << page;
    const std::string head = ReadText(path);
    // The page source must hold the version in double quotes, as in its header line.
    EXPECT_NE(head.find("\"" + version.substr(0, version.size() - 1) + "\""), std::string::npos)
        << page << " does not name " << version;
  }
}

// The manual pages and the completion list every format the filter takes
// from the registry, and nothing else.
TEST_F(InstalledTest, ManualPagesAndCompletionListTheReadersExtensions) {
  // The registry is filled only for this query and emptied right after, so the list comes from the
  // readers that are actually built in.
  InitializeUnits();
  const std::vector<std::string> extensions = ReaderExtensions();
  FinalizeUnits();
  ASSERT_FALSE(extensions.empty());
  const std::string script = ReadText(Installed("share/bash-completion/completions/zembo"));
  // The completion list must match in order. The manual pages are compared as sets below, so their
  // order is free.
  EXPECT_EQ(CompletionExtensions(script), extensions);
  EXPECT_EQ(ReadText(Installed("share/bash-completion/completions/zembo-convert")), script);
  const std::string zembo = ReadText(Installed("share/man/man1/zembo.1"));
  const std::string convert = ReadText(Installed("share/man/man1/zembo-convert.1"));
  // zembo(1): the tags of the FORMATS section's list, one ".B" line each.
  const size_t formats = zembo.find(".SH FORMATS");
  ASSERT_NE(formats, std::string::npos);
  std::set<std::string> listed;
  // The section runs up to the next ".SH". If there is none, find returns npos and the rest of the
  // page is taken.
  std::istringstream lines(zembo.substr(formats, zembo.find(".SH", formats + 1) - formats));
  for (std::string line, previous; std::getline(lines, line); previous = line) {
    // A tag counts only as the ".B" line right after ".TP", and each word on it is one extension:
    // ".TP" then ".B jpg jpeg" adds jpg and jpeg.
    if (previous != ".TP" || line.rfind(".B ", 0) != 0) continue;
    std::istringstream words(line.substr(3));
    for (std::string word; words >> word;) listed.insert(word);
  }
  EXPECT_EQ(listed, std::set<std::string>(extensions.begin(), extensions.end()));
  // zembo-convert(1): in the list in parentheses after "a leading part of one".
  const size_t open = convert.find("leading part of one (");
  ASSERT_NE(open, std::string::npos);
  // The list starts after the first "(" that follows the phrase and ends at the next ")".
  const size_t first = convert.find('(', open) + 1;
  std::istringstream words(convert.substr(first, convert.find(')', first) - first));
  std::set<std::string> named;
  for (std::string word; words >> word;) named.insert(word);
  EXPECT_EQ(named, std::set<std::string>(extensions.begin(), extensions.end()));
}

// Completion as bash runs it: the verbs, folders, and files by extension in
// any case.
TEST_F(InstalledTest, CompletionOffersTheVerbsAndThePictureFiles) {
  if (!testing::ProgramOnPath("bash")) GTEST_SKIP() << "no bash";
  const fs::path dir = Scratch() / "pictures";
  fs::create_directories(dir / "sub");
  fs::create_directories(dir / "my folder");
  // The expected sets below show that matching ignores case (a.PNG, g.Bmp) and goes by the last
  // extension, so f.bmp.txt is not offered. Names without a known extension (c.txt, h) are left
  // out too.
  for (const char* name : {"a.PNG", "b.Tga", "c.txt", "d.jfif", "e.eps", "f.bmp.txt", "g.Bmp", "h"})
    WriteFileBytes((dir / name).string(), std::vector<uint8_t>{1});
  const std::string script = Installed("share/bash-completion/completions/zembo");
  struct Case {
    std::string words;  // the command line, the last word being completed
    std::string function;
    std::set<std::string> offered;
  };
  const Case cases[] = {
      {"zembo ''", "_zembo", {"/r", "/u", "--help", "--version", "sub", "my folder", "a.PNG", "b.Tga", "e.eps", "g.Bmp"}},
      {"zembo --", "_zembo", {"--help", "--version"}},
      {"zembo a", "_zembo", {"a.PNG"}},
      {"zembo c", "_zembo", {}},
      {"zembo x.bmp ''", "_zembo", {}},  // one argument only
      {"zembo-convert ''", "_zembo_convert", {"--help", "--version", "sub", "my folder", "a.PNG", "b.Tga", "e.eps", "g.Bmp"}},
      {"zembo-convert b.Tga ''", "_zembo_convert", {"sub", "my folder", "a.PNG", "g.Bmp"}},
      {"zembo-convert --help ''", "_zembo_convert", {}},
  };
  for (const Case& c : cases) {
    // Each case sources the script, sets COMP_WORDS from its words (so '' becomes an empty last
    // word), points COMP_CWORD at the last word, calls the function and prints COMPREPLY one entry
    // per line.
    const std::string program = "source \"$1\"; COMP_WORDS=(" + c.words + "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " +
                                c.function + "; printf '%s\\n' \"${COMPREPLY[@]}\"";
    // Running in the pictures folder makes file and folder completion relative to it.
    auto r = RunTool({"bash", "--norc", "-c", program, "bash", script}, {}, "", dir.string());
    ASSERT_EQ(r.exitCode, 0) << c.words;
    std::set<std::string> offered;
    std::istringstream lines(r.out);
    // With an empty COMPREPLY, printf still prints a single empty line; skipping empty lines turns
    // that into an empty set.
    for (std::string line; std::getline(lines, line);)
      if (!line.empty()) offered.insert(line);
    EXPECT_EQ(offered, c.offered) << c.words;
  }
}

}  // namespace
}  // namespace zembo
