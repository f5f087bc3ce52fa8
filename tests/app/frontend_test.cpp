/*
 * Tests the zembo front end against the fixture's recording registry and clipboard: which file
 * names the extension filter takes, how the first argument picks between registering,
 * unregistering, help, version and copying a file, and the exact call order a file's transfer
 * makes on the clipboard. The later tests force failures (a graphic that refuses the clipboard,
 * icons that cannot be converted, a clipboard that will not open, an allocation that fails) and
 * check what is left behind. The last ones show that the content decides the loader before the
 * extension does, and that PNG files no reader claims reach TPNGChunkGraphic.
 */
#include "app/frontend.h"

#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

#include <cctype>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <variant>

#include "app/usage.h"
#include "graphic/format_registry.h"
#include "platform/bitmap.h"
#include "platform/clipboard.h"
#include "platform/command_line.h"
#include "platform/exceptions.h"
#include "platform/global_memory.h"
#include "platform/icon.h"
#include "platform/messages.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "pngchunk/png_chunk_graphic.h"
#include "support/reference_image.h"
#include "support/units_fixture.h"

namespace zembo {
namespace {

using testing::SamplePath;

// The filter takes the front end's own list and the format registry's
// extensions, and a leading part of any entry of either.
using ExtensionFilter = testing::UnitsTest;

TEST_F(ExtensionFilter, AcceptsLeadingPartsOfListedAndRegisteredExtensionsOnly) {
  struct Case {
    const char* name;
    bool accepted;
  };
  // The extension is what follows the last dot after the last "/". A backslash is not a separator,
  // so "C:\dir.x\file" has ".x\file". Leading parts such as "ti", "ep", "e" and "jpe" pass, while
  // "jfif" and its part "jf" do not. Names that end in a dot pass.
  const Case cases[] = {
      {"photo.TIF", true},      {"photo.tif", true},      {"photo.Tiff", true},
      {"photo.jfif", false},    {"photo.JFIF", false},    {"photo.jf", false},
      {"drawing.eps", true},    {"drawing.EPS", true},    {"drawing.ep", true},
      {"README", false},        {"notes.txt", false},     {"scan.pdf", false},
      {"C:\\dir.x\\file", false},                          // ".x\file" is not listed
      {"dir.x/file", false},                               // no extension after the last "/"
      {"./--help", false},                                 // nor here
      {"x.", true},             {"palette.pal", true},    {"a.ti", true},
      {"a.rgb", true},          {"a.jpe", true},          {"a.ps", true},
      {"a.e", true},            {"archive.zip", false},   {"/tmp/x.y/pic.GIF", true},
      {"a.tiff.zip", false},    {"a.bmp.", true},         {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ExtensionAccepted(c.name), c.accepted) << c.name;

  // Whatever the registry holds passes, in any case, but for ".jfif".
  ASSERT_FALSE(FormatRegistry().Extensions().empty());
  for (const auto& entry : FormatRegistry().Extensions()) {
    std::string name = "X." + entry->extension;
    // Upper-cased copy of the name, so each registered extension is checked in both cases.
    for (char& ch : name) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(ExtensionAccepted("x." + entry->extension), entry->extension != "jfif") << entry->extension;
    EXPECT_EQ(ExtensionAccepted(name), entry->extension != "jfif") << name;
  }
}

TEST(DroppedFileBlock, HoldsHeaderNameAndTwoZeros) {
  const std::string name = "C:\\a.bmp";
  // Sized for the 20-byte header, the name and two terminating zeros: 8 + 22 = 30 bytes, the
  // length of the expected vector.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT | GMEM_DDESHARE, name.size() + 22);
  WriteDroppedFileBlock(name, GlobalLock(block));
  GlobalUnlock(block);
  // The header's first field holds 20, the offset where the name begins; every other header byte
  // stays zero.
  const std::vector<uint8_t> expected = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                         0,  0, 0, 0, 0, 'C', ':', '\\', 'a', '.', 'b', 'm', 'p', 0, 0};
  EXPECT_EQ(block->bytes, expected);
  EXPECT_EQ(block->flags, 0x2042u);
}

class FrontEndTest : public testing::UnitsTest {
 protected:
  void SetUp() override {
    UnitsTest::SetUp();
    // A directory per process, so runs in parallel do not share files.
    dir_ = std::filesystem::temp_directory_path() / ("zembo-frontend-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    std::filesystem::remove_all(dir_);
    // Cleared here so that a failing allocation hook set by one test does not reach the next.
    SetGlobalAllocFailureHook(nullptr);
    UnitsTest::TearDown();
  }
  std::string Write(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = (dir_ / name).string();
    WriteFileBytes(path, bytes);
    return path;
  }
  std::string Copy(const std::string& sample, const std::string& name) {
    return Write(name, ReadFileBytes(SamplePath(sample)));
  }
  struct Outcome {
    int exitCode = -1;
    std::string out, err;
  };
  // Captures both streams. If RunZembo throws, both captures are ended before the rethrow, because
  // gtest refuses a new capture while one is still active.
  Outcome RunCapturingBoth(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    Outcome outcome;
    try {
      outcome.exitCode = RunZembo(args);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      ::testing::internal::GetCapturedStderr();
      throw;
    }
    outcome.out = ::testing::internal::GetCapturedStdout();
    outcome.err = ::testing::internal::GetCapturedStderr();
    return outcome;
  }
  // Captures only stdout and discards the exit code; an exception passes through after the capture
  // is closed.
  std::string Run(const std::vector<std::string>& args) {
    ::testing::internal::CaptureStdout();
    try {
      RunZembo(args);
    } catch (...) {
      ::testing::internal::GetCapturedStdout();
      throw;
    }
    return ::testing::internal::GetCapturedStdout();
  }

  std::filesystem::path dir_;
};

TEST_F(FrontEndTest, DispatchesOnTheFirstArgumentOnly) {
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int exitCode;
    bool verbAfterwards;
  };
  const std::string registered = "Zembo registered to run in Menu\n";
  const std::string unregistered = "Zembo unregistered\n";
  // A refusal is a failure a script can see, said on stderr.
  const std::string rejected = "Not a graphic format!\n";
  // The cases run in order and share the fake registry: /R creates the verb, the second /r finds
  // it and writes nothing, /U removes it, and so on. verbAfterwards is the state after each row,
  // so reordering the rows changes the expected values.
  const Case cases[] = {
      {{}, "", "", 0, false},
      {{"/R"}, registered, "", 0, true},
      {{"/r"}, registered, "", 0, true},          // a second time: nothing written, same message
      {{"/U"}, unregistered, "", 0, false},
      {{"/u"}, unregistered, "", 0, false},       // nothing to remove, same message
      {{"/r", "/u"}, registered, "", 0, true},    // only the first argument counts
      {{"/rx"}, "", rejected, 1, true},           // a path without an extension
      {{"README"}, "", rejected, 1, true},
      {{"notes.txt", "/u"}, "", rejected, 1, true},
      {{"--HELP"}, "", rejected, 1, true},        // the options are exact words
      {{"./--help"}, "", rejected, 1, true},      // a file of that name
      {{"--version", "/u"}, VersionLine("zembo"), "", 0, true},
  };
  for (const Case& c : cases) {
    std::string label = c.args.empty() ? "(none)" : c.args[0];
    Outcome r = RunCapturingBoth(c.args);
    EXPECT_EQ(r.out, c.out) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.exitCode, c.exitCode) << label;
    // kVerbKey's existence is the only registry effect checked per case.
    EXPECT_EQ(registry_->KeyExists(HKEY_CLASSES_ROOT, kVerbKey), c.verbAfterwards) << label;
  }
  // Help names the verbs, every format the filter takes, the exit codes and
  // where /r writes.
  for (const char* option : {"--help", "-h"}) {
    Outcome help = RunCapturingBoth({option});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: zembo FILE\n", 0), 0u) << help.out;
    std::string formats = "Formats (by extension, any case):";
    // The formats line is built from ReaderExtensions, the same list the filter uses, in the same
    // order.
    for (const std::string& extension : ReaderExtensions()) formats += " " + extension;
    for (const std::string& part : {formats + "\n", std::string("/r "), std::string("/u "),
                                    std::string("applications/zembo.desktop"), std::string("Exit status:"),
                                    std::string("1  \"Not a graphic format!\"")})
      EXPECT_NE(help.out.find(part), std::string::npos) << part;
  }
  // None of the dispatch cases reaches the clipboard.
  EXPECT_TRUE(clipboard_->calls.empty());
}

TEST_F(FrontEndTest, RegisteredCommandIsTheProgramAndTheQuotedFile) {
  Run({"/r"});
  EXPECT_EQ(registry_->Read(HKEY_CLASSES_ROOT, kVerbKey, ""), "Zembo to Clipboard");
  // The program as it stands on Linux; in quotes on Windows, where a blank
  // in its path would otherwise split it.
  std::string program = ApplicationExeName();
#ifdef _WIN32
  // Only on Windows is the program quoted, matching what CommandLineProgram returns.
  program.insert(program.begin(), '"');
  program.push_back('"');
#endif
  EXPECT_EQ(CommandLineProgram(), program);
  EXPECT_EQ(registry_->Read(HKEY_CLASSES_ROOT, kVerbCommandKey, ""), program + " \"%1\"");
  // Registered already: nothing is written again.
  registry_->keys.clear();
  registry_->CreateKey(HKEY_CLASSES_ROOT, kVerbKey);
  Run({"/r"});
  EXPECT_FALSE(registry_->KeyExists(HKEY_CLASSES_ROOT, kVerbCommandKey));
}

TEST_F(FrontEndTest, RegistryWriteFailureReportsAndSkipsTheMessage) {
  registry_->failWrites = true;
  registry_->keys.clear();
  ::testing::internal::CaptureStdout();
  // The registry error propagates, and the "registered" line is never printed.
  EXPECT_THROW(RunZembo({"/r"}), ERegistryException);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

TEST_F(FrontEndTest, TrueColourBitmapGoesOnTheClipboardAfterTheFileList) {
  std::string path = Copy("bmp/rgb24.bmp", "photo.bmp");
  Run({path});
  // The file list is placed before the bitmap, between emptying and closing the clipboard.
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "set 2", "close"}));
  const auto* drop = clipboard_->Find(CF_HDROP);
  ASSERT_NE(drop, nullptr);
  const HGLOBAL& block = std::get<HGLOBAL>(drop->handle);
  // The block has the same layout as in DroppedFileBlock: header, path, two zeros.
  EXPECT_EQ(block->bytes.size(), path.size() + 22);
  // The block was unlocked again before it was handed to the clipboard.
  EXPECT_EQ(block->lockCount, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes.data() + 20)), path);
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap->Width(), 127);
}

// The bytes the picture was decoded from go along with the file list: the
// clipboard offers them as the file's own (a BMP's are not kept, above).
TEST_F(FrontEndTest, PNGPictureGoesOnTheClipboardByItsContentWithTheBytesItWasDecodedFrom) {
  std::string path = Copy("png/basn6a16.png", "photo.png");
  Run({path});
  // The picture's source bytes are handed over right after the file list and before the bitmap.
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "file bytes", "set 2", "close"}));
  ASSERT_NE(clipboard_->fileBytes, nullptr);
  EXPECT_EQ(*clipboard_->fileBytes, ReadFileBytes(path));
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  // The PNG reaches the clipboard as a 32-bit bitmap, while a true-colour BMP goes as 24-bit.
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf32bit);
  EXPECT_EQ(bitmap->Width(), 32);
}

TEST_F(FrontEndTest, IndexedBitmapAddsItsPalette) {
  Run({Copy("bmp/pal8.bmp", "indexed.bmp")});
  // The palette follows the bitmap, and it equals the bitmap's own colour table.
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "set 2", "set 9", "close"}));
  const auto& palette =
      std::get<std::shared_ptr<const TPaletteEntries>>(clipboard_->Find(CF_PALETTE)->handle);
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  EXPECT_EQ(*palette, bitmap->Palette());
}

TEST_F(FrontEndTest, MetafileGoesAsEnhancedMetafile) {
  Run({Copy("wmf/pillow_drawing.emf", "drawing.emf")});
  // A metafile gives no bitmap, only the enhanced-metafile entry after the file list.
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "set 14", "close"}));
}

TEST_F(FrontEndTest, IconBecomesA24BitBitmapOnBlack) {
  Run({Copy("ico/favicon_4bit.ico", "favicon.ico")});
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "set 2", "close"}));
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
  TIcon icon;
  icon.LoadFromFile(SamplePath("ico/favicon_4bit.ico"));
  ASSERT_EQ(bitmap->Width(), icon.Width());
  ASSERT_EQ(bitmap->Height(), icon.Height());
  int transparent = 0;
  for (int y = 0; y < icon.Height(); ++y)
    for (int x = 0; x < icon.Width(); ++x) {
      TRGBA source = icon.Image().GetPixel(x, y);
      TRGBA pasted = bitmap->GetPixel(x, y);
      // Only fully transparent and fully opaque source pixels are checked: the first come out
      // black, the second unchanged. Partial alpha is left alone.
      if (source.a == 0) {
        ++transparent;
        EXPECT_EQ(pasted, (TRGBA{0, 0, 0, 255}));
      } else if (source.a == 255) {
        EXPECT_EQ(pasted, (TRGBA{source.r, source.g, source.b, 255}));
      }
    }
  // Guards against a sample with no transparent pixels, which would leave the black check
  // untested.
  EXPECT_GT(transparent, 0);
}

// A graphic that refuses the clipboard, as an unconverted icon does.
class TRefusingGraphic : public TBitmap {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  // Always throws, with the text an icon gives the clipboard.
  void SaveToClipboardFormat(TClipboardData&) const override {
    throw EInvalidGraphic("Clipboard does not support Icons");
  }
};
const GraphicClass TRefusingGraphic::Class{"TRefusingGraphic", &TBitmap::Class,
                                           [] { return std::unique_ptr<TGraphic>(new TRefusingGraphic); },
                                           nullptr};

TEST_F(FrontEndTest, RefusedGraphicLeavesTheFileListAndRaisesAPlainException) {
  // A stale entry; the "empty" call must remove it, so only the file list is left.
  clipboard_->contents.push_back({CF_BITMAP, {}});  // something from before
  TPicture picture;
  TRefusingGraphic graphic;
  picture.SetGraphic(&graphic);
  try {
    CopyToClipboard("C:\\a.bmp", &picture);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    // The front end raises its own base Exception carrying the graphic's message, not the
    // EInvalidGraphic.
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Clipboard does not support Icons");
  }
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"open", "empty", "set 15", "close"}));
  ASSERT_EQ(clipboard_->contents.size(), 1u);
  EXPECT_EQ(clipboard_->contents[0].format, CF_HDROP);
}

// Icons whose conversion to a bitmap fails: one whose bitmap cannot be had
// (it claims a size no bitmap may have), one that cannot be drawn.
template <bool kTooLarge>
class TFailingIcon : public TIcon {
 public:
  static const GraphicClass Class;
  const GraphicClass& ClassType() const override { return Class; }
  // A size of 65536 in each direction, one that no bitmap may take, so the conversion fails before
  // drawing.
  int32_t Width() const override { return kTooLarge ? 65536 : TIcon::Width(); }
  int32_t Height() const override { return kTooLarge ? 65536 : TIcon::Height(); }

 protected:
  void Draw(TCanvas& canvas, const TRect& rect) const override {
    // The undrawable variant fails at drawing time; the too-large one never gets far enough to
    // draw.
    if (!kTooLarge) throw EOutOfResources("Out of system resources");
    TIcon::Draw(canvas, rect);
  }
};
// Each instantiation has its own Class with a distinct name, so the two variants register
// separately.
template <bool kTooLarge>
const GraphicClass TFailingIcon<kTooLarge>::Class{
    kTooLarge ? "TTooLargeIcon" : "TUndrawableIcon", &TIcon::Class,
    [] { return std::unique_ptr<TGraphic>(new TFailingIcon<kTooLarge>); }, nullptr};

#if !defined(_WIN32)
// Standard error on a terminal of its own while it lives, as when a user runs
// the program from a shell: the beep is a BEL written there. (Windows beeps
// through the system instead.)
class StandardErrorOnTerminal {
 public:
  StandardErrorOnTerminal() {
    // A pseudo-terminal master. If opening, grantpt or unlockpt fails, the object stays not ready
    // and stderr is left alone.
    terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0) return;
    // Kept open to the end, so that the terminal does not hang up while we read it.
    side_ = ::open(::ptsname(terminal_), O_RDWR | O_NOCTTY);
    if (side_ < 0) return;
    // Flushed first, so text buffered before the switch still goes to the old stderr.
    std::cerr.flush();
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(side_, STDERR_FILENO);
  }
  ~StandardErrorOnTerminal() {
    Restore();
    if (side_ >= 0) ::close(side_);
    if (terminal_ >= 0) ::close(terminal_);
  }
  // True only while stderr points at the terminal.
  bool Ready() const { return saved_ >= 0; }
  void Restore() {
    // Repeated calls do nothing, so the destructor can call it after the test already has.
    if (saved_ < 0) return;
    std::cerr.flush();
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  // What the terminal received, once it has received something.
  std::string Received() {
    std::string text;
    pollfd input{terminal_, POLLIN, 0};
    // The first poll waits up to five seconds for anything to arrive; later polls do not wait, so
    // reading stops once nothing more is pending.
    while (::poll(&input, 1, text.empty() ? 5000 : 0) > 0) {
      char buffer[256];
      ssize_t n = ::read(terminal_, buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<size_t>(n));
    }
    return text;
  }

 private:
  int terminal_ = -1;
  int side_ = -1;
  int saved_ = -1;
};
#endif

TEST_F(FrontEndTest, FailedIconConversionBeepsThenTheClipboardRefusesTheIcon) {
  std::string path = Copy("ico/favicon_4bit.ico", "failing.ico");
  struct Case {
    const char* what;
    const GraphicClass& iconClass;
  } cases[] = {
      {"bitmap cannot be had", TFailingIcon<true>::Class},
      {"icon cannot be drawn", TFailingIcon<false>::Class},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The newest registration of the extension loads the file.
    TPicture::RegisterFileFormat("ico", "Icons", c.iconClass);
    clipboard_->calls.clear();
    clipboard_->contents = {{CF_BITMAP, {}}};  // something from before
    std::string message;
    {
#if !defined(_WIN32)
      StandardErrorOnTerminal terminal;
      ASSERT_TRUE(terminal.Ready());
#endif
      try {
        Run({path});
        ADD_FAILURE() << "no exception";
      } catch (const Exception& e) {
        EXPECT_STREQ(e.ClassName(), "Exception");
        message = e.Message();
      }
#if !defined(_WIN32)
      terminal.Restore();
      // Restored before reading, so the test's own stderr output does not go to the terminal.
      EXPECT_EQ(terminal.Received(), "\a") << "one beep, nothing else";
#endif
    }
    EXPECT_EQ(message, "Clipboard does not support Icons");
    // The file list stays, alone; the clipboard is closed again.
    EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"open", "empty", "set 15", "close"}));
    ASSERT_EQ(clipboard_->contents.size(), 1u);
    ASSERT_EQ(clipboard_->contents[0].format, CF_HDROP);
    const HGLOBAL& block = std::get<HGLOBAL>(clipboard_->contents[0].handle);
    EXPECT_EQ(block->lockCount, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes.data() + 20)), path);
    // Unregistering brings back the normal icon class for the retry below.
    TPicture::UnregisterGraphicClass(c.iconClass);

    // Nothing is left behind: the same icon converts and goes on the clipboard.
    clipboard_->calls.clear();
    Run({path});
    EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"open", "empty", "set 15", "set 2", "close"}));
  }
}

TEST_F(FrontEndTest, UnopenableClipboardStoresNothing) {
  clipboard_->openSucceeds = false;
  try {
    CopyToClipboard("C:\\a.bmp", nullptr);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "Exception");
    EXPECT_EQ(e.Message(), "Cannot open clipboard");
  }
  // Nothing is emptied or set when opening fails.
  EXPECT_EQ(clipboard_->calls, (std::vector<std::string>{"open failed"}));
  // The clipboard object is closed again: the next transfer opens afresh.
  clipboard_->openSucceeds = true;
  // With opening allowed again, a transfer runs through to its close.
  CopyToClipboard("C:\\a.bmp", nullptr);
  EXPECT_EQ(clipboard_->calls.back(), "close");
}

TEST_F(FrontEndTest, BlockThatCannotBeAllocatedEndsQuietly) {
  // Every allocation fails, whatever its size.
  SetGlobalAllocFailureHook([](size_t) { return true; });
  EXPECT_NO_THROW(CopyToClipboard("C:\\a.bmp", nullptr));
  // Not even open is called, so the block is allocated before the clipboard is opened.
  EXPECT_TRUE(clipboard_->calls.empty());
}

TEST_F(FrontEndTest, ContentDecidesBeforeTheExtension) {
  // A Windows bitmap is claimed by no reader and is loaded by extension; with
  // another extension the platform does not know the content.
  TPicture picture;
  LoadPicture(Copy("bmp/pal8.bmp", "x.bmp"), picture);
  EXPECT_EQ(&picture.Graphic()->ClassType(), &TBitmap::Class);

  struct Case {
    std::string name;
    std::string message;
  };
  // Each name passes the extension filter, yet the picture loader knows none of these extensions
  // and refuses the BMP content under them.
  const Case cases[] = {
      {"palette.pal", "Unknown picture file extension (.pal)"},
      {"name.", "Unknown picture file extension (.)"},
      {"x.ti", "Unknown picture file extension (.ti)"},
  };
  for (const Case& c : cases) {
    std::string path = Copy("bmp/pal8.bmp", c.name);
    try {
      RunZembo({path});
      ADD_FAILURE() << c.name << " loaded";
    } catch (const EInvalidGraphic& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  EXPECT_TRUE(clipboard_->calls.empty());
}

TEST_F(FrontEndTest, PortableMapNamedPngIsReadByContent) {
  // A binary portable pixmap, 2 by 1 with maxval 255: one red pixel, then one blue.
  std::string header = "P6 2 1 255\n";
  std::vector<uint8_t> bytes(header.begin(), header.end());
  bytes.insert(bytes.end(), {255, 0, 0, 0, 0, 255});
  Run({Write("x.png", bytes)});
  EXPECT_EQ(clipboard_->calls,
            (std::vector<std::string>{"open", "empty", "set 15", "set 2", "close"}));
  const auto& bitmap = std::get<std::shared_ptr<const TBitmap>>(clipboard_->Find(CF_BITMAP)->handle);
  EXPECT_EQ(bitmap->PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bitmap->GetPixel(0, 0), (TRGBA{255, 0, 0, 255}));
  EXPECT_EQ(bitmap->GetPixel(1, 0), (TRGBA{0, 0, 255, 255}));
}

TEST_F(FrontEndTest, RelativePathArrivesUnchanged) {
  Copy("bmp/pal1.bmp", "rel.bmp");
  auto cwd = std::filesystem::current_path();
  // The working directory is changed only around the run, so the path is passed exactly as given.
  std::filesystem::current_path(dir_);
  Run({"rel.bmp"});
  std::filesystem::current_path(cwd);
  const HGLOBAL& block = std::get<HGLOBAL>(clipboard_->Find(CF_HDROP)->handle);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block->bytes.data() + 20)), "rel.bmp");
}

}  // namespace
}  // namespace zembo

namespace zembo {
namespace {

TEST_F(FrontEndTest, PNGFileThatNoReaderClaimsReachesThePNGObject) {
  EXPECT_EQ(TPicture::FindExtension("png"), &TPNGChunkGraphic::Class);
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    const char* errorClass;
    std::string message;
  };
  // A text file fails the signature check. A file holding only the signature fails when the first
  // chunk length cannot be read. Both messages equal the png_strings texts.
  const Case cases[] = {
      {"text.png", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'}, "EPNGInvalidFileHeader",
       "The file being readed is not a valid \"Portable Network Graphics\" image because it contains an invalid "
       "header. This file may be corruped, try obtaining it again."},
      {"signature.png", {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A}, "EPngUnexpectedEnd",
       "This \"Portable Network Graphics\" image is invalid because the decoder found an unexpected end of the "
       "file."},
  };
  for (const Case& c : cases) {
    try {
      Run({Write(c.name, c.bytes)});
      ADD_FAILURE() << c.name << " loaded";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.ClassName(), c.errorClass) << c.name;
      EXPECT_EQ(e.Message(), c.message) << c.name;
    }
  }
  // Neither failing load reaches the clipboard.
  EXPECT_TRUE(clipboard_->calls.empty());
}

}  // namespace
}  // namespace zembo
