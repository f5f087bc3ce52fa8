// The X11 clipboard: the bytes of the file targets and the targets offered
// (without a display), and the real thing under a private Xvfb, with the
// zembo program copying and xclip (or a small requestor of our own) pasting.
#if ZEMBO_HAVE_X11

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <set>
#include <sstream>

#include "app/frontend.h"
#include "app/units.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/global_memory.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/x11/x11_clipboard.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/xvfb.h"

// Xlib last: its macros (None, Bool, ...) would clash with the headers above.
#include <X11/Xlib.h>
#include <X11/Xatom.h>

namespace zembo {
namespace {

using testing::FixturePath;
using testing::ProcessesWithArgument;
using testing::RunningTool;
using testing::RunProgram;
using testing::RunTool;
using testing::SamplePath;
using testing::WaitUntil;

std::string Text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

HGLOBAL Block(const std::vector<uint8_t>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::copy(bytes.begin(), bytes.end(), GlobalLock(block));
  GlobalUnlock(block);
  return block;
}

// A dropped-file block as the front end writes it.
HGLOBAL DroppedFiles(const std::string& name) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, name.size() + 22);
  WriteDroppedFileBlock(name, GlobalLock(block));
  GlobalUnlock(block);
  return block;
}

// --- Without a display -------------------------------------------------------

TEST(X11ClipboardUri, PercentEncodesEveryByteOutsideUnreservedAndSlash) {
  struct Case {
    std::string path, encoded;
  } cases[] = {
      {"/home/ann/cat.png", "/home/ann/cat.png"},
      {"/AZaz09-._~/x", "/AZaz09-._~/x"},
      {"/my pictures/a b.bmp", "/my%20pictures/a%20b.bmp"},
      {"/%#?&+=:@!$'()*,;[]", "/%25%23%3F%26%2B%3D%3A%40%21%24%27%28%29%2A%2C%3B%5B%5D"},
      {"/\"<>\\^`{|}", "/%22%3C%3E%5C%5E%60%7B%7C%7D"},
      {"/K\xC3\xA4se.png", "/K%C3%A4se.png"},                 // UTF-8 bytes one by one
      {"/caf\xE9\x01\x7F\xFF", "/caf%E9%01%7F%FF"},            // any byte, upper-case hex
      {"/line\nbreak\r", "/line%0Abreak%0D"},
  };
  for (const Case& c : cases) EXPECT_EQ(PercentEncodePath(c.path), c.encoded) << c.path;
}

TEST(X11ClipboardUri, FileUrisAreAbsoluteAndListsHaveTheirLineEnds) {
  EXPECT_EQ(FileUri("/tmp/./a/../my cat.png"), "file:///tmp/my%20cat.png");
  std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(FileUri("sub/c d.bmp"), "file://" + PercentEncodePath(cwd + "/sub/c d.bmp"));

  // ".." leaves the directory a link led to, as the kernel resolves it; a
  // link that no ".." follows stays as it was named.
  testing::ScratchDirectory scratch("zembo-uri");
  const std::filesystem::path root = std::filesystem::canonical(scratch.Path());
  std::filesystem::create_directories(root / "elsewhere" / "deep");
  std::filesystem::create_directories(root / "here");
  std::filesystem::create_directory_symlink(root / "elsewhere" / "deep", root / "here" / "s2");
  scratch.Write("elsewhere/x.bmp", {1});
  scratch.Write("here/x.bmp", {2});
  // The file the kernel opens for the name: the one in elsewhere.
  ASSERT_EQ(ReadFileBytes((root / "here/s2/../x.bmp").string()), std::vector<uint8_t>{1});
  const std::string loaded = "elsewhere/x.bmp";
  EXPECT_EQ(FileUri((root / "here/s2/../x.bmp").string()), "file://" + PercentEncodePath((root / loaded).string()));
  EXPECT_EQ(FileUri((root / "here/./s2/.././deep/../x.bmp").string()),
            "file://" + PercentEncodePath((root / loaded).string()));
  EXPECT_EQ(FileUri((root / "here/s2/./x.bmp").string()),
            "file://" + PercentEncodePath((root / "here/s2/x.bmp").string()));
  std::filesystem::current_path(root / "here");
  EXPECT_EQ(FileUri("s2/../x.bmp"), "file://" + PercentEncodePath((root / loaded).string()));
  std::filesystem::current_path(cwd);

  std::vector<std::string> one{"file:///a%20b.png"}, two{"file:///a", "file:///b"};
  EXPECT_EQ(UriList(one), "file:///a%20b.png\r\n");
  EXPECT_EQ(UriList(two), "file:///a\r\nfile:///b\r\n");
  EXPECT_EQ(GnomeCopiedFiles(one), "copy\nfile:///a%20b.png");
  EXPECT_EQ(GnomeCopiedFiles(two), "copy\nfile:///a\nfile:///b");
}

TEST(X11ClipboardDroppedFiles, ReadsWhatTheFrontEndWritesAndNothingPastTheBlock) {
  EXPECT_EQ(FileNamesFromDroppedFileBlock(DroppedFiles("/x/\xE4 b.bmp")),
            std::vector<std::string>{"/x/\xE4 b.bmp"});

  std::vector<uint8_t> header(20, 0);
  header[0] = 20;
  auto with = [&](std::vector<uint8_t> tail) {
    std::vector<uint8_t> bytes = header;
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
  };
  std::vector<uint8_t> wide = with({'a', 0, 0, 0, 0, 0});
  wide[16] = 1;
  std::vector<uint8_t> farOffset = with({'a', 0, 0});
  farOffset[0] = 0xFF;
  std::vector<uint8_t> hugeOffset = farOffset;
  hugeOffset[3] = 0xFF;

  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    std::vector<std::string> names;
  } cases[] = {
      {"two names", with({'a', 0, 'b', 'c', 0, 0}), {"a", "bc"}},
      {"list without its closing zero", with({'a', 0}), {"a"}},
      {"name running off the block", with({'a', 'b'}), {}},
      {"empty list", with({0, 0}), {}},
      {"header only", header, {}},
      {"short header", std::vector<uint8_t>(19, 0), {}},
      {"offset past the end", farOffset, {}},
      {"offset near 4 GiB", hugeOffset, {}},
      {"wide names", wide, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(FileNamesFromDroppedFileBlock(Block(c.bytes)), c.names) << c.what;
  EXPECT_TRUE(FileNamesFromDroppedFileBlock(HGLOBAL{}).empty());
}

TEST(X11ClipboardTargets, OfferedForTheStoredFormats) {
  const std::shared_ptr<const TBitmap> bitmap = [] {
    auto b = std::make_shared<TBitmap>();
    b->SetSize(1, 1);
    return b;
  }();
  auto empty = std::make_shared<const TBitmap>();
  auto palette = std::make_shared<const TPaletteEntries>(TPaletteEntries(16));
  auto emf = std::make_shared<const TMetafileData>(TMetafileData{{1, 2}, true, 1, 1});
  auto wmf = std::make_shared<const TMetafileData>(TMetafileData{{1, 2}, false, 1, 1});
  uint16_t gif = RegisterClipboardFormat("GIF Image");
  uint16_t other = RegisterClipboardFormat("Zembo Test Format");
  HGLOBAL files = DroppedFiles("/p/a.bmp");
  const std::vector<std::string> fileTargets{"text/uri-list", "x-special/gnome-copied-files",
                                             "application/x-kde-cutselection"};
  auto plus = [&](std::vector<std::string> pictures) {
    pictures.insert(pictures.end(), fileTargets.begin(), fileTargets.end());
    return pictures;
  };

  struct Case {
    const char* what;
    std::vector<StoredClipboardFormat> stored;
    std::vector<std::string> targets;
    std::string ownType = "";
  } cases[] = {
      {"file only", {{CF_HDROP, files}}, fileTargets},
      {"a JPEG file's own bytes first",
       {{CF_HDROP, files}, {CF_BITMAP, bitmap}},
       plus({"image/jpeg", "image/png", "image/bmp"}), "image/jpeg"},
      {"a PNG file's own bytes first, and the type once",
       {{CF_HDROP, files}, {CF_BITMAP, bitmap}},
       plus({"image/png", "image/bmp"}), "image/png"},
      {"a GIF file's own bytes and a GIF block: the type once",
       {{gif, Block({'G', 'I', 'F'})}, {CF_BITMAP, bitmap}},
       {"image/gif", "image/png", "image/bmp"}, "image/gif"},
      {"file and bitmap with palette",
       {{CF_HDROP, files}, {CF_BITMAP, bitmap}, {CF_PALETTE, palette}},
       plus({"image/png", "image/bmp"})},
      {"an empty picture: only the file list", {{CF_HDROP, files}, {CF_BITMAP, empty}}, fileTargets},
      {"file and enhanced metafile", {{CF_HDROP, files}, {CF_ENHMETAFILE, emf}}, plus({"image/x-emf"})},
      {"Windows metafile stays one", {{CF_ENHMETAFILE, wmf}}, {"image/x-wmf"}},
      {"GIF block", {{gif, Block({'G', 'I', 'F'})}}, {"image/gif"}},
      {"palette alone", {{CF_PALETTE, palette}}, {}},
      {"other registered format", {{other, Block({1})}}, {}},
      {"dropped-file list without names", {{CF_HDROP, Block(std::vector<uint8_t>(22, 0))}}, {}},
      {"handles of the wrong kind",
       {{CF_BITMAP, HGLOBAL{}}, {CF_HDROP, bitmap}, {CF_ENHMETAFILE, files}},
       {}},
      {"empty handles", {{CF_BITMAP, std::shared_ptr<const TBitmap>{}}, {CF_HDROP, HGLOBAL{}}}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(OfferedTargets(c.stored, c.ownType), c.targets) << c.what;
}

TEST(X11ClipboardTargets, OwnPictureTypeFromTheFirstBytes) {
  struct Case {
    std::vector<uint8_t> head;
    std::string type;
  } cases[] = {
      {{137, 'P', 'N', 'G', 13, 10, 26, 10}, "image/png"},
      {{137, 'P', 'N', 'G', 13, 10, 26}, ""},  // cut short
      {{0xFF, 0xD8, 0xFF, 0xE0}, "image/jpeg"},
      {{0xFF, 0xD8, 0x00}, ""},
      {{'G', 'I', 'F', '8', '9', 'a'}, "image/gif"},
      {{'G', 'I', 'F', '8', '7', 'a', 1}, "image/gif"},
      {{'G', 'I', 'F', '8', '8', 'a'}, ""},
      {{'B', 'M', 0, 0, 0, 0, 0, 0}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(OwnPictureType(c.head), c.type) << c.head.size();
}

TEST(X11ClipboardWithoutDisplay, CannotOpenTheClipboard) {
  for (const char* display : {"DISPLAY=", "DISPLAY=:999"}) {
    auto r = RunProgram("zembo", {SamplePath("bmp/rgb24.bmp")}, {display});
    EXPECT_EQ(r.exitCode, 1) << display;
    EXPECT_NE(r.err.find("\nCannot open clipboard.\n"), std::string::npos) << display << r.err;
  }
}

// --- Under a private X server --------------------------------------------------

// A requestor of our own, for what xclip does not ask: MULTIPLE, old times,
// requests without a property.
class Requestor {
 public:
  explicit Requestor(const std::string& display) : display_(XOpenDisplay(display.c_str())) {
    if (display_ == nullptr) return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
  }
  ~Requestor() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  bool Connected() const { return display_ != nullptr; }
  Atom Intern(const char* name) { return XInternAtom(display_, name, False); }

  // The SelectionNotify's property (None: refused); nullopt when no answer came.
  std::optional<Atom> Convert(Atom target, Atom property, Time time) {
    XConvertSelection(display_, Intern("CLIPBOARD"), target, property, window_, time);
    XFlush(display_);
    std::optional<Atom> answer;
    WaitUntil([&] {
      XEvent event;
      while (XCheckTypedWindowEvent(display_, window_, SelectionNotify, &event))
        if (event.xselection.target == target) answer = event.xselection.property;
      return answer.has_value();
    });
    return answer;
  }

  struct Property {
    Atom type = None;
    int format = 0;
    std::vector<unsigned long> values;  // format 32
    std::vector<uint8_t> bytes;         // format 8
  };
  Property Read(Atom property) {
    Property p;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(display_, window_, property, 0, 1 << 24, False, AnyPropertyType, &p.type, &p.format,
                       &count, &after, &data);
    if (data != nullptr) {
      if (p.format == 32) {
        auto* values = reinterpret_cast<unsigned long*>(data);
        p.values.assign(values, values + count);
      } else if (p.format == 8) {
        p.bytes.assign(data, data + count);
      }
      XFree(data);
    }
    return p;
  }
  // Starts a request without waiting for its answer; on return the server has
  // passed it on to the owner.
  void Ask(Atom target, Atom property) {
    XConvertSelection(display_, Intern("CLIPBOARD"), target, property, window_, CurrentTime);
    XSync(display_, False);
  }
  // Takes a selection over, as a clipboard manager holds CLIPBOARD_MANAGER.
  bool Own(Atom selection) {
    XSetSelectionOwner(display_, selection, window_, CurrentTime);
    return XGetSelectionOwner(display_, selection) == window_;
  }
  std::optional<XSelectionRequestEvent> WaitForRequest(Atom target) {
    std::optional<XSelectionRequestEvent> request;
    WaitUntil([&] {
      XEvent event;
      while (XCheckTypedWindowEvent(display_, window_, SelectionRequest, &event))
        if (event.xselectionrequest.target == target) request = event.xselectionrequest;
      return request.has_value();
    });
    return request;
  }
  void Answer(const XSelectionRequestEvent& request, Atom property) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.property = property;
    reply.xselection.time = request.time;
    XSendEvent(display_, request.requestor, False, NoEventMask, &reply);
    // On return the server has passed the answer on: whatever is asked of the
    // requestor later reaches it after the answer.
    XSync(display_, False);
  }
  void WriteAtoms(Atom property, Atom type, const std::vector<Atom>& atoms) {
    XChangeProperty(display_, window_, property, type, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }

 private:
  Display* display_;
  Window window_ = 0;
};

class X11ClipboardTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing::PrivateXServer;
    if (!testing::ProgramOnPath("xclip")) {
      skipReason_ = "xclip is not installed";
    } else if (!server_->Start(&skipReason_)) {
      delete server_;
      server_ = nullptr;
    }
  }
  static void TearDownTestSuite() {
    // Every background zembo ends with the server's connection.
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    if (server_ == nullptr || !server_->Running()) GTEST_SKIP() << skipReason_;
    std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    dir_ = std::filesystem::temp_directory_path() / ("zembo-x11-" + std::to_string(::getpid()) + "-" + test);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }

  std::vector<std::string> Env() const { return {server_->DisplayVariable()}; }

  // zembo FILE against our server; the parent must be done with exit code 0.
  void Copy(const std::string& file, const std::string& cwd = "") {
    auto r = RunProgram("zembo", {file}, Env(), cwd);
    ASSERT_EQ(r.exitCode, 0) << file << "\n" << r.err;
    ASSERT_EQ(r.out + r.err, "");
  }
  std::string Paste(const std::string& target) {
    auto r = RunTool({"xclip", "-o", "-selection", "clipboard", "-t", target}, Env());
    EXPECT_FALSE(r.timedOut) << target;
    EXPECT_EQ(r.exitCode, 0) << target;
    return r.out;
  }
  std::set<std::string> Targets() {
    std::istringstream lines(Paste("TARGETS"));
    std::set<std::string> targets;
    for (std::string line; std::getline(lines, line);) targets.insert(line);
    return targets;
  }
  std::string Converted(const std::string& input, const std::string& outputName) {
    std::string output = (dir_ / outputName).string();
    auto r = RunProgram("zembo-convert", {input, output});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return Text(ReadFileBytes(output));
  }
  std::string CopyOfSample(const std::string& sample, const std::string& name) {
    std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::copy_file(SamplePath(sample), path);
    return path.string();
  }

  static testing::PrivateXServer* server_;
  static std::string skipReason_;
  std::filesystem::path dir_;
};

testing::PrivateXServer* X11ClipboardTest::server_ = nullptr;
std::string X11ClipboardTest::skipReason_;

TEST_F(X11ClipboardTest, OffersTheFileAndThePictureAndNoText) {
  const std::set<std::string> always{"TARGETS", "TIMESTAMP", "MULTIPLE", "text/uri-list",
                                     "x-special/gnome-copied-files", "application/x-kde-cutselection"};
  struct Case {
    const char* sample;
    std::set<std::string> pictures;
  } cases[] = {
      {"bmp/rgb24.bmp", {"image/png", "image/bmp"}},
      {"bmp/pal8.bmp", {"image/png", "image/bmp"}},
      {"ico/favicon_4bit.ico", {"image/png", "image/bmp"}},
      {"gif/mspaint_10x10.gif", {"image/gif", "image/png", "image/bmp"}},
      {"jpeg/dnl_marker.jpg", {"image/jpeg", "image/png", "image/bmp"}},
      {"png/z00n2c08.png", {"image/png", "image/bmp"}},
      {"wmf/pillow_drawing.emf", {"image/x-emf"}},
      {"wmf/pillow_drawing.wmf", {"image/x-wmf"}},
  };
  for (const Case& c : cases) {
    Copy(SamplePath(c.sample));
    std::set<std::string> expected = always;
    expected.insert(c.pictures.begin(), c.pictures.end());
    EXPECT_EQ(Targets(), expected) << c.sample;
  }
}

// The pasted PNG is compressed for speed, so its bytes differ from the
// converter's; its pixels may not.
TEST_F(X11ClipboardTest, PicturesPasteAsTheConverterWritesThem) {
  for (const char* sample :
       {"bmp/rgb24.bmp", "bmp/pal8.bmp", "ico/favicon_4bit.ico", "gif/mspaint_10x10.gif", "png/z00n2c08.png"}) {
    Copy(SamplePath(sample));
    std::string png = Paste("image/png");
    std::string converted = Converted(SamplePath(sample), "out.png");
    EXPECT_EQ(testing::ReadPngBytes(std::vector<uint8_t>(png.begin(), png.end())).pixels,
              testing::ReadPngBytes(std::vector<uint8_t>(converted.begin(), converted.end())).pixels)
        << sample;
    EXPECT_EQ(Paste("image/bmp"), Converted(SamplePath(sample), "out.bmp")) << sample;
    // And the PNG is the picture: the same pixels as the peer-made reference.
    auto pasted = testing::ReadPngBytes(std::vector<uint8_t>(png.begin(), png.end()));
    auto reference = testing::ReadPng(SamplePath(std::string(sample) + ".ref.png"));
    if (!std::string(sample).ends_with(".ico")) {
      auto difference = testing::Compare(pasted, reference, false);
      EXPECT_TRUE(difference.sameSize) << sample;
      EXPECT_EQ(difference.maxChannelDifference, 0) << sample;
    }
  }
}

// A PNG, JPEG or GIF file is offered as itself first: its bytes paste
// unchanged, whatever they hold beyond the picture. Other files are not.
TEST_F(X11ClipboardTest, PictureFilesPasteTheirOwnBytesUnderTheirTypeOfferedFirst) {
  struct Case {
    const char* sample;
    std::string type;
  } cases[] = {
      {"png/z00n2c08.png", "image/png"},
      {"jpeg/dnl_marker.jpg", "image/jpeg"},
      {"gif/mspaint_10x10.gif", "image/gif"},
      {"bmp/rgb24.bmp", "image/png"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    Copy(SamplePath(c.sample));
    std::istringstream lines(Paste("TARGETS"));
    std::vector<std::string> offered;
    for (std::string line; std::getline(lines, line);)
      if (line.find('/') != std::string::npos) offered.push_back(line);  // the data types, in order
    ASSERT_FALSE(offered.empty());
    EXPECT_EQ(offered[0], c.type);
    std::string pasted = Paste(c.type);
    if (c.type == "image/png" && std::string(c.sample).ends_with(".bmp"))
      EXPECT_NE(pasted, Text(ReadFileBytes(SamplePath(c.sample))));
    else
      EXPECT_TRUE(pasted == Text(ReadFileBytes(SamplePath(c.sample))));
  }
}

// The front end hands the clipboard the bytes it decoded: a PNG file
// rewritten between the load and the owner's take-over still pastes as the
// file that was loaded, its own bytes and its picture alike.
TEST_F(X11ClipboardTest, FileRewrittenAfterTheLoadPastesAsTheFileThatWasLoaded) {
  const std::string file = CopyOfSample("png/z00n2c08.png", "rewritten.png");
  const std::vector<uint8_t> loaded = ReadFileBytes(file);
  const std::vector<uint8_t> later = ReadFileBytes(SamplePath("png/basn3p04.png"));
  const std::string expectedBmp = Converted(file, "expected.bmp");
  // The copy runs in a process of its own: the hand-over forks the owner
  // and ends the caller's use of its connection.
  const pid_t copier = ::fork();
  ASSERT_GE(copier, 0);
  if (copier == 0) {
    int status = 1;
    try {
      ::setenv("DISPLAY", server_->DisplayName().c_str(), 1);
      InitializeUnits();
      SetClipboardBackend(std::make_unique<X11ClipboardBackend>());
      TPicture picture;
      auto bytes = LoadPicture(file, picture);
      WriteFileBytes(file, later);
      if (bytes != nullptr && *bytes == loaded) {
        CopyToClipboard(file, &picture, std::move(bytes));
        HandOverClipboard();
        status = 0;
      }
    } catch (const std::exception& error) {
      std::fprintf(stderr, "copy: %s\n", error.what());
    }
    ::_exit(status);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(copier, &status, 0), copier);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the copy failed, or the load returned other bytes";
  EXPECT_TRUE(Paste("image/png") == Text(loaded));
  EXPECT_TRUE(Paste("image/bmp") == expectedBmp);
}

TEST_F(X11ClipboardTest, MetafilesPasteTheirStoredBytes) {
  for (const char* sample : {"wmf/pillow_drawing.emf", "wmf/pillow_drawing.wmf"}) {
    TMetafile metafile;
    metafile.LoadFromFile(SamplePath(sample));
    TClipboardData data;
    metafile.SaveToClipboardFormat(data);
    const auto& stored = *std::get<std::shared_ptr<const TMetafileData>>(data.data);
    Copy(SamplePath(sample));
    EXPECT_EQ(Paste(stored.enhanced ? "image/x-emf" : "image/x-wmf"), Text(stored.bytes)) << sample;
  }
}

TEST_F(X11ClipboardTest, FilesPasteAsAbsolutePercentEncodedUris) {
  std::string name = "bild \xC3\xA4 \xE9#1.bmp";
  std::string path = CopyOfSample("bmp/rgb24.bmp", "my pictures/" + name);
  std::string uri =
      "file://" + PercentEncodePath(dir_.string()) + "/my%20pictures/bild%20%C3%A4%20%E9%231.bmp";
  struct Case {
    const char* what;
    std::string argument, cwd;
  } cases[] = {
      {"absolute", path, ""},
      {"relative", name, (dir_ / "my pictures").string()},
      {"relative with dot parts", "./../my pictures/" + name, (dir_ / "my pictures").string()},
  };
  for (const Case& c : cases) {
    Copy(c.argument, c.cwd);
    EXPECT_EQ(Paste("text/uri-list"), uri + "\r\n") << c.what;
    EXPECT_EQ(Paste("x-special/gnome-copied-files"), "copy\n" + uri) << c.what;
    EXPECT_EQ(Paste("application/x-kde-cutselection"), "0") << c.what;
  }
}

TEST_F(X11ClipboardTest, LargePictureTravelsWholeInPiecesAlsoToTwoPastersAtOnce) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(6000, 4000);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (size_t i = 0; i < bitmap.RowStride(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y * 13 + (i >> 9));
  }
  std::string file = (dir_ / "large.bmp").string();
  std::vector<uint8_t> bmp = EncodeBMP(bitmap);
  WriteFileBytes(file, bmp);
  Copy(file);

  std::string expected = Text(bmp);
  ASSERT_GT(expected.size(), 70'000'000u);
  EXPECT_TRUE(Paste("image/bmp") == expected);
  // Two pastes running side by side: the server keeps one transfer per requestor.
  RunningTool first({"xclip", "-o", "-selection", "clipboard", "-t", "image/bmp"}, Env());
  RunningTool second({"xclip", "-o", "-selection", "clipboard", "-t", "image/bmp"}, Env());
  for (RunningTool* paster : {&first, &second}) {
    auto r = paster->Finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out.size(), expected.size());
    EXPECT_TRUE(r.out == expected);
  }
}

// The PNG of a picture larger than everyday (over 2^25 pixels) is made on
// each request into a file of its own and sent from there: the serving
// process never holds it whole beside the picture.
TEST_F(X11ClipboardTest, PngOfAPictureLargerThanEverydayIsSentFromAFile) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf8bit);
  bitmap.SetSize(8192, 4097);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) row[x] = static_cast<uint8_t>((x >> 5) + (y >> 4));
  }
  std::string file = (dir_ / "large8.bmp").string();
  WriteFileBytes(file, EncodeBMP(bitmap));
  Copy(file);

  const std::string first = Paste("image/png");
  const std::string again = Paste("image/png");
  EXPECT_TRUE(first == again);
  EXPECT_EQ(testing::ReadPngBytes(std::vector<uint8_t>(first.begin(), first.end())).pixels,
            testing::ToRgba(bitmap).pixels);
}

// The background process starts making the PNG when it takes over. Pastes
// that come right away (while it is being made, for a picture this large)
// wait for it; they and a later one get the same bytes: the picture's.
TEST_F(X11ClipboardTest, PngPastedWhileBeingMadeIsTheOneMadeAtTakeover) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(4000, 3000);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    uint8_t* row = bitmap.ScanLine(y);
    for (size_t i = 0; i < bitmap.RowStride(); ++i) row[i] = static_cast<uint8_t>(i / 9 + y / 5 + (i * y) % 7);
  }
  std::string file = (dir_ / "photo.bmp").string();
  WriteFileBytes(file, EncodeBMP(bitmap));
  Copy(file);
  RunningTool first({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, Env());
  RunningTool second({"xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, Env());
  std::vector<std::string> pasted;
  for (RunningTool* paster : {&first, &second}) {
    auto r = paster->Finish();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0);
    pasted.push_back(r.out);
  }
  pasted.push_back(Paste("image/png"));
  EXPECT_TRUE(pasted[0] == pasted[2]);
  EXPECT_TRUE(pasted[1] == pasted[2]);
  EXPECT_EQ(testing::ReadPngBytes(std::vector<uint8_t>(pasted[2].begin(), pasted[2].end())).pixels,
            testing::ToRgba(bitmap).pixels);
}

TEST_F(X11ClipboardTest, BackgroundProcessEndsWhenAnotherProgramTakesTheClipboard) {
  std::string file = CopyOfSample("bmp/pal8.bmp", "taken-" + std::to_string(::getpid()) + ".bmp");
  Copy(file);
  std::vector<pid_t> servers = ProcessesWithArgument(file);
  ASSERT_EQ(servers.size(), 1u) << "one background zembo serves the clipboard";
  EXPECT_EQ(Paste("text/uri-list"), FileUri(file) + "\r\n");

  // xclip in the foreground, so that the test can end it.
  RunningTool other({"xclip", "-quiet", "-selection", "clipboard"}, Env(), "x");
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWithArgument(file).empty(); }))
      << "the background zembo is still there";
  EXPECT_EQ(Paste("UTF8_STRING"), "x");
}

TEST_F(X11ClipboardTest, ParentEndsAtOnceAndHoldsNoOutputPipe) {
  // The shell waits for the pipe of $(...) to close: a background process
  // that kept it open would hang this.
  std::string script = "out=$(\"$0\" \"$1\"); echo \"$? [$out]\"";
  auto r = RunTool({"sh", "-c", script, testing::ProgramPath("zembo"), SamplePath("bmp/rgb24.bmp")}, Env(),
                   "", "", std::chrono::seconds(10));
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "0 []\n");
  EXPECT_EQ(Paste("text/uri-list"), FileUri(SamplePath("bmp/rgb24.bmp")) + "\r\n");
}

TEST_F(X11ClipboardTest, ClipboardOutlivesATerminalThatClosesWithTheCommand) {
  // As xterm -e zembo FILE or ssh -t host zembo FILE: zembo leads the
  // terminal's session, and the terminal hangs up the moment zembo ends.
  std::string file = CopyOfSample("bmp/pal8.bmp", "terminal-" + std::to_string(::getpid()) + ".bmp");
  for (int run = 0; run < 3; ++run) {
    auto r = testing::RunProgramOnClosingTerminal("zembo", {file}, Env());
    ASSERT_EQ(r.exitCode, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Paste("text/uri-list"), FileUri(file) + "\r\n") << "run " << run;
    EXPECT_TRUE(Paste("image/bmp") == Converted(file, "pal8.bmp")) << "run " << run;
  }
}

TEST_F(X11ClipboardTest, RunsWithoutATransferLeaveTheClipboardAndNoProcess) {
  Copy(SamplePath("bmp/rgb24.bmp"));
  std::string tag = std::to_string(::getpid());
  std::string text = (dir_ / ("notes-" + tag + ".txt")).string();
  WriteFileBytes(text, std::vector<uint8_t>{'h', 'i'});
  struct Case {
    std::string argument;
    int exitCode;
  } cases[] = {
      {text, 1},                                                // "Not a graphic format!"
      {(dir_ / ("missing-" + tag + ".bmp")).string(), 1},       // cannot be opened
  };
  for (const Case& c : cases) {
    auto r = RunProgram("zembo", {c.argument}, Env());
    EXPECT_EQ(r.exitCode, c.exitCode) << c.argument << r.err;
    EXPECT_TRUE(ProcessesWithArgument(c.argument).empty()) << c.argument;
  }
  EXPECT_EQ(Paste("text/uri-list"), FileUri(SamplePath("bmp/rgb24.bmp")) + "\r\n");
}

TEST_F(X11ClipboardTest, AnswersMultipleTimestampAndOldClientsAndRefusesTheRest) {
  Copy(SamplePath("bmp/pal8.bmp"));
  Requestor requestor(server_->DisplayName());
  ASSERT_TRUE(requestor.Connected());
  Atom timestamp = requestor.Intern("TIMESTAMP"), targets = requestor.Intern("TARGETS");
  Atom png = requestor.Intern("image/png"), multiple = requestor.Intern("MULTIPLE");
  Atom p1 = requestor.Intern("ZEMBO_TEST_P1"), p2 = requestor.Intern("ZEMBO_TEST_P2"),
       p3 = requestor.Intern("ZEMBO_TEST_P3"), pairs = requestor.Intern("ZEMBO_TEST_PAIRS");

  // An old client names no property: the answer lands in the target's name.
  ASSERT_EQ(requestor.Convert(timestamp, None, CurrentTime), std::optional<Atom>(timestamp));
  auto owned = requestor.Read(timestamp);
  ASSERT_EQ(owned.type, XA_INTEGER);
  ASSERT_EQ(owned.values.size(), 1u);
  Time ownedSince = owned.values[0];
  EXPECT_NE(ownedSince, 0u);

  EXPECT_EQ(requestor.Convert(targets, p1, ownedSince - 1), std::optional<Atom>(None))
      << "older than the owner";
  EXPECT_EQ(requestor.Convert(targets, p1, ownedSince), std::optional<Atom>(p1));
  for (const char* text : {"UTF8_STRING", "STRING", "TEXT", "text/plain", "image/jpeg"})
    EXPECT_EQ(requestor.Convert(requestor.Intern(text), p1, CurrentTime), std::optional<Atom>(None)) << text;

  Atom utf8 = requestor.Intern("UTF8_STRING");
  requestor.WriteAtoms(pairs, requestor.Intern("ATOM_PAIR"), {targets, p1, png, p2, utf8, p3});
  ASSERT_EQ(requestor.Convert(multiple, pairs, CurrentTime), std::optional<Atom>(pairs));
  EXPECT_EQ(requestor.Read(pairs).values, (std::vector<unsigned long>{targets, p1, png, p2, utf8, None}));
  auto offered = requestor.Read(p1);
  EXPECT_EQ(offered.type, XA_ATOM);
  EXPECT_NE(std::find(offered.values.begin(), offered.values.end(), png), offered.values.end());
  auto picture = requestor.Read(p2);
  EXPECT_EQ(picture.type, png);
  std::string converted = Converted(SamplePath("bmp/pal8.bmp"), "pal8.png");
  EXPECT_EQ(testing::ReadPngBytes(picture.bytes).pixels,
            testing::ReadPngBytes(std::vector<uint8_t>(converted.begin(), converted.end())).pixels);
}

TEST_F(X11ClipboardTest, ClipboardManagerThatSavedEndsTheBackgroundProcessOneThatRefusedDoesNot) {
  for (bool saved : {false, true}) {
    Requestor manager(server_->DisplayName());
    ASSERT_TRUE(manager.Connected());
    ASSERT_TRUE(manager.Own(manager.Intern("CLIPBOARD_MANAGER")));
    std::string file = CopyOfSample("bmp/rgb24.bmp", std::string(saved ? "saved" : "refused") + "-" +
                                                         std::to_string(::getpid()) + ".bmp");
    Copy(file);
    auto save = manager.WaitForRequest(manager.Intern("SAVE_TARGETS"));
    ASSERT_TRUE(save.has_value()) << "zembo asks the manager to save";
    // A manager fetches what it keeps, then answers.
    Atom kept = manager.Intern("ZEMBO_TEST_KEPT");
    ASSERT_EQ(manager.Convert(manager.Intern("image/png"), kept, CurrentTime), std::optional<Atom>(kept));
    manager.Answer(*save, saved ? save->property : None);
    if (saved) {
      EXPECT_TRUE(WaitUntil([&] { return ProcessesWithArgument(file).empty(); }))
          << "saved: nothing left to serve";
    } else {
      // The background zembo takes its events in order: a paste answered now
      // was answered after it had read the refusal.
      EXPECT_EQ(Paste("text/uri-list"), FileUri(file) + "\r\n") << "refused: the data would be lost";
      EXPECT_EQ(ProcessesWithArgument(file).size(), 1u);
    }
  }
}

TEST_F(X11ClipboardTest, PastersThatVanishOrStallMidTransferHarmNobody) {
  TBitmap bitmap;
  bitmap.SetPixelFormat(TPixelFormat::pf24bit);
  bitmap.SetSize(2000, 1000);  // 6 MB: more than one piece
  for (int32_t y = 0; y < bitmap.Height(); ++y) bitmap.ScanLine(y)[y] = 0xFF;
  std::string file = (dir_ / ("stalled-" + std::to_string(::getpid()) + ".bmp")).string();
  std::vector<uint8_t> bmp = EncodeBMP(bitmap);
  WriteFileBytes(file, bmp);
  Copy(file);

  Requestor stalled(server_->DisplayName());
  ASSERT_TRUE(stalled.Connected());
  Atom target = stalled.Intern("image/bmp"), property = stalled.Intern("ZEMBO_TEST_STALLED");
  ASSERT_EQ(stalled.Convert(target, property, CurrentTime), std::optional<Atom>(property));
  EXPECT_EQ(stalled.Read(property).type, stalled.Intern("INCR"));  // and never deletes it
  {
    Requestor vanished(server_->DisplayName());
    ASSERT_TRUE(vanished.Connected());
    vanished.Ask(target, property);
  }  // gone, its window with it, before or while being answered
  // The server hands the ids of a client that has gone to the next one that
  // connects: the next paster's window may well have the vanished one's id.
  // An answer to the vanished request that arrived after that would land on
  // the new window, and xclip takes any answer there for its own. So the
  // paste waits until the owner has dealt with the vanished request: it
  // answers in order, and this request went to it after that one.
  ASSERT_EQ(stalled.Convert(stalled.Intern("TARGETS"), stalled.Intern("ZEMBO_TEST_AFTER"), CurrentTime),
            std::optional<Atom>(stalled.Intern("ZEMBO_TEST_AFTER")));

  EXPECT_TRUE(Paste("image/bmp") == Text(bmp));
  // Losing the selection ends the process once the stalled transfer is given up.
  RunningTool other({"xclip", "-quiet", "-selection", "clipboard"}, Env(), "x");
  EXPECT_TRUE(WaitUntil([&] { return ProcessesWithArgument(file).empty(); }, std::chrono::seconds(15)));
}

}  // namespace
}  // namespace zembo

#endif  // ZEMBO_HAVE_X11
