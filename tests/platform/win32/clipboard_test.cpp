// The Windows clipboard as other programs see it: zembo.exe copies a file,
// then a second program (clipboard_dump.exe) reads the clipboard back the way
// a pasting program does, and a Linux program reads what Wine publishes to X11.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "gifcontainer/gif_container.h"
#include "platform/bitmap.h"
#include "platform/bmp_codec.h"
#include "platform/clipboard.h"
#include "platform/exceptions.h"
#include "platform/graphic.h"
#include "platform/metafile.h"
#include "platform/picture.h"
#include "platform/streams.h"
#include "platform/win32/win32_clipboard.h"
#include "platform/win32/win32_files.h"
#include "support/bytes.h"
#include "support/reference_image.h"
#include "support/run_program.h"
#include "support/scratch_directory.h"
#include "support/units_fixture.h"
#include "support/xvfb.h"
#include "platform/win32/windows_api.h"

namespace zembo {
namespace {

using testing::RgbaImage;

// A file in the scratch folder under a name beyond ASCII.
std::string WriteNamed(const testing::ScratchDirectory& dir, const std::string& name,
                       const std::vector<uint8_t>& bytes) {
  const std::string path = FileNameOf(dir.Path() / FilePath(name));
  WriteFileBytes(path, bytes);
  return path;
}

// Console text ends its lines with CR LF.
std::string Lines(std::string text) {
  std::erase(text, '\r');
  return text;
}

// Format name → size in bytes, as clipboard_dump lists them.
std::map<std::string, size_t> ListFormats() {
  const testing::ProgramResult r = testing::RunProgram("clipboard_dump", {"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::map<std::string, size_t> formats;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t blank = line.rfind(' ');
    if (blank != std::string::npos) formats[line.substr(0, blank)] = std::stoul(line.substr(blank + 1));
  }
  return formats;
}

std::vector<uint8_t> SavedFormat(const testing::ScratchDirectory& dir, const std::string& format) {
  const std::string file = (dir.Path() / "saved.bin").string();
  const testing::ProgramResult r = testing::RunProgram("clipboard_dump", {"save", format, file});
  EXPECT_EQ(r.exitCode, 0) << format << ": " << r.err;
  return r.exitCode == 0 ? ReadFileBytes(file) : std::vector<uint8_t>{};
}

RgbaImage DibPixels(const std::vector<uint8_t>& dib) {
  TBitmap bitmap;
  ReadDIB(dib, bitmap, false);
  return testing::ToRgba(bitmap);
}

// Where the reference is transparent, the icon's bitmap is black.
RgbaImage OnBlack(RgbaImage image) {
  for (size_t i = 0; i < image.pixels.size(); i += 4) {
    if (image.pixels[i + 3] < 128) std::fill_n(image.pixels.begin() + static_cast<std::ptrdiff_t>(i), 3, 0);
    image.pixels[i + 3] = 255;
  }
  return image;
}

enum class Check : uint8_t { dib, dibWithAlpha, icon, gifObjectTree, metafile };

struct FormatCase {
  const char* what;
  const char* sample;                // under the samples folder
  const char* name;                  // the copy's name: blanks and a letter beyond ASCII
  Check check;
  std::vector<std::string> present;  // formats a pasting program finds
  std::vector<std::string> absent;
};

const FormatCase kFormatCases[] = {
    {"24-bit bitmap", "bmp/rgb24.bmp", "Bild grün 24.bmp", Check::dib,
     {"CF_HDROP", "PNG", "CF_DIB", "CF_BITMAP"}, {"CF_PALETTE", "GIF Image", "CF_ENHMETAFILE"}},
    {"8-bit bitmap with its palette", "bmp/pal8.bmp", "Bild grün 8.bmp", Check::dib,
     {"CF_HDROP", "PNG", "CF_DIB", "CF_BITMAP", "CF_PALETTE"}, {"GIF Image", "CF_ENHMETAFILE"}},
    {"icon as a 24-bit bitmap on black", "ico/rgb24_andmask.ico", "Symbol grün.ico", Check::icon,
     {"CF_HDROP", "PNG", "CF_DIB", "CF_BITMAP"}, {"CF_PALETTE", "CF_ENHMETAFILE"}},
    {"PNG with alpha: its own bytes and a version 5 DIB", "png/basn6a16.png", "Bild grün alpha.png",
     Check::dibWithAlpha, {"CF_HDROP", "PNG", "CF_DIBV5", "CF_DIB", "CF_BITMAP"}, {"CF_PALETTE", "GIF Image"}},
    {"GIF through the object tree", "gif/mspaint_10x10.gif", "Bild grün.gif", Check::gifObjectTree,
     {"CF_HDROP", "GIF Image", "PNG", "CF_DIB", "CF_BITMAP"}, {"CF_ENHMETAFILE"}},
    {"enhanced metafile", "wmf/emf_test-152.emf", "Zeichnung grün.emf", Check::metafile,
     {"CF_HDROP", "CF_ENHMETAFILE", "CF_METAFILEPICT", "CF_DIB"}, {"PNG", "CF_PALETTE", "GIF Image"}},
    {"Windows metafile", "wmf/2doorvan.wmf", "Zeichnung grün.wmf", Check::metafile,
     {"CF_HDROP", "CF_ENHMETAFILE", "CF_METAFILEPICT", "CF_DIB"}, {"PNG", "CF_PALETTE", "GIF Image"}},
};

class Win32ClipboardTest : public testing::UnitsTest {};

TEST_F(Win32ClipboardTest, EachPictureClassStoresItsFormats) {
  testing::ScratchDirectory dir("zembo-win32-clipboard");
  for (const FormatCase& c : kFormatCases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> file = ReadFileBytes(testing::SamplePath(c.sample));
    // Four bytes before a GIF: no reader claims it, the object-tree graphic loads it.
    if (c.check == Check::gifObjectTree) file.insert(file.begin(), 4, 0);
    const std::string path = WriteNamed(dir, c.name, file);

    const testing::ProgramResult copied = testing::RunProgram("zembo", {path});
    ASSERT_EQ(copied.exitCode, 0) << copied.err;
    EXPECT_EQ(copied.out + copied.err, "");

    const std::map<std::string, size_t> formats = ListFormats();
    for (const std::string& f : c.present) EXPECT_TRUE(formats.count(f)) << f;
    for (const std::string& f : c.absent) EXPECT_FALSE(formats.count(f)) << f;

    // The file list names the file whole, absolute, in wide characters.
    const testing::ProgramResult files = testing::RunProgram("clipboard_dump", {"files"});
    EXPECT_EQ(Lines(files.out), FullPathName(path) + "\n");

    const std::string reference = testing::SamplePath(std::string(c.sample) + ".ref.png");
    switch (c.check) {
      case Check::dib: {
        const testing::ImageDifference d =
            testing::Compare(DibPixels(SavedFormat(dir, "CF_DIB")), testing::ReadPng(reference), false);
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(d.maxChannelDifference, 0);
        // The PNG of a file that is no PNG is made from the same pixels.
        const testing::ImageDifference png =
            testing::Compare(testing::ReadPngBytes(SavedFormat(dir, "PNG")), testing::ReadPng(reference), false);
        EXPECT_EQ(png.maxChannelDifference, 0);
        break;
      }
      case Check::icon: {
        const testing::ImageDifference d = testing::Compare(DibPixels(SavedFormat(dir, "CF_DIB")),
                                                            OnBlack(testing::ReadPng(reference)), false);
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(d.maxChannelDifference, 0);
        break;
      }
      case Check::dibWithAlpha: {
        const std::vector<uint8_t> v5 = SavedFormat(dir, "CF_DIBV5");
        ASSERT_GE(v5.size(), 124u);
        EXPECT_EQ(v5[0], 124);  // the version 5 header, its alpha mask set
        EXPECT_EQ(ReadFileBytes(path).size(), SavedFormat(dir, "PNG").size());
        EXPECT_EQ(SavedFormat(dir, "PNG"), ReadFileBytes(path));
        // The picture's own pixels, alpha and all (the reader's decode is
        // checked against the reference in its own tests).
        TPicture picture;
        LoadPicture(path, picture);
        ASSERT_TRUE(picture.Graphic() != nullptr && picture.Graphic()->InheritsFrom(TBitmap::Class));
        const RgbaImage expected = testing::ToRgba(static_cast<const TBitmap&>(*picture.Graphic()));
        const RgbaImage pasted = DibPixels(v5);
        const testing::ImageDifference d = testing::Compare(pasted, expected, true);
        EXPECT_TRUE(d.sameSize);
        EXPECT_EQ(d.maxChannelDifference, 0);
        bool translucent = false;
        for (size_t i = 3; i < pasted.pixels.size(); i += 4) translucent |= pasted.pixels[i] != 255;
        EXPECT_TRUE(translucent);
        break;
      }
      case Check::gifObjectTree: {
        // The whole GIF as the object-tree graphic writes it.
        TGIFContainer gif;
        gif.LoadFromFile(path);
        TMemoryStream written;
        gif.SaveToStream(written);
        EXPECT_EQ(SavedFormat(dir, "GIF Image"), written.Bytes());
        break;
      }
      case Check::metafile: {
        TMetafile metafile;
        metafile.LoadFromFile(path);
        const std::vector<uint8_t> emf = SavedFormat(dir, "CF_ENHMETAFILE");
        ASSERT_GE(emf.size(), 88u);
        if (metafile.Enhanced()) {
          EXPECT_EQ(emf, metafile.Data()->bytes);
        }
        // Drawn on white at the metafile's size, and something was drawn.
        TBitmap drawn;
        ReadDIB(SavedFormat(dir, "CF_DIB"), drawn, false);
        EXPECT_EQ(drawn.Width(), metafile.Width());
        EXPECT_EQ(drawn.Height(), metafile.Height());
        const RgbaImage pixels = testing::ToRgba(drawn);
        EXPECT_TRUE(std::any_of(pixels.pixels.begin(), pixels.pixels.end(), [](uint8_t v) { return v < 200; }));
        break;
      }
    }
  }
}

// Wine hands the Windows clipboard to X11: a Linux program pastes the picture.
TEST_F(Win32ClipboardTest, LinuxProgramsSeeThePicture) {
  if (!testing::ProgramOnPath("xclip")) GTEST_SKIP() << "xclip is not installed";
  testing::ScratchDirectory dir("zembo-win32-x11");
  const std::string path = dir.Write("x.bmp", ReadFileBytes(testing::SamplePath("bmp/rgb24.bmp")));
  ASSERT_EQ(testing::RunProgram("zembo", {path}).exitCode, 0);
  const testing::ToolResult targets =
      testing::RunTool({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "TARGETS"}, {});
  EXPECT_EQ(targets.exitCode, 0);
  EXPECT_NE(targets.out.find("image/png"), std::string::npos) << targets.out;
  const testing::ToolResult png =
      testing::RunTool({"/usr/bin/xclip", "-o", "-selection", "clipboard", "-t", "image/png"}, {});
  const testing::ImageDifference d =
      testing::Compare(testing::ReadPngBytes(std::vector<uint8_t>(png.out.begin(), png.out.end())),
                       testing::ReadPng(testing::SamplePath("bmp/rgb24.bmp.ref.png")), false);
  EXPECT_TRUE(d.sameSize);
  EXPECT_EQ(d.maxChannelDifference, 0);
}

// A window of this process holds the clipboard while zembo.exe tries it:
// after about a second it gives up with a message, and what the clipboard
// held stays as it was.
TEST_F(Win32ClipboardTest, ClipboardHeldByAnotherProgramIsReportedAndLeftAlone) {
  testing::ScratchDirectory dir("zembo-win32-held");
  const std::string path = dir.Write("x.bmp", ReadFileBytes(testing::SamplePath("bmp/rgb24.bmp")));
  HWND window = ::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(::OpenClipboard(window));
  ::EmptyClipboard();
  static const char kBefore[] = "before";
  ::HGLOBAL text = ::GlobalAlloc(GMEM_MOVEABLE, sizeof kBefore);
  std::memcpy(::GlobalLock(text), kBefore, sizeof kBefore);
  ::GlobalUnlock(text);
  ::SetClipboardData(CF_TEXT, text);

  const auto started = std::chrono::steady_clock::now();
  const testing::ProgramResult r = testing::RunProgram("zembo", {path});
  const auto waited = std::chrono::steady_clock::now() - started;
  ::CloseClipboard();
  ::DestroyWindow(window);

  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Cannot open clipboard"), std::string::npos) << r.err;
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(30));
  const std::map<std::string, size_t> formats = ListFormats();
  EXPECT_TRUE(formats.count("CF_TEXT"));
  EXPECT_FALSE(formats.count("CF_HDROP"));
}

// A store that fails part-way takes back what the transfer already stored.
TEST_F(Win32ClipboardTest, FailedStoreLeavesNothingHalfWritten) {
  Win32ClipboardBackend backend;
  ASSERT_TRUE(backend.Open());
  backend.Empty();
  const std::string name = "C:\\a.wmf";
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, name.size() + 22);
  block->bytes[0] = 20;
  std::copy(name.begin(), name.end(), block->bytes.begin() + 20);
  backend.SetData(CF_HDROP, block);
  auto damaged = std::make_shared<TMetafileData>();
  damaged->bytes.assign(100, 0xAB);  // GDI takes no such metafile
  damaged->enhanced = true;
  try {
    backend.SetData(CF_ENHMETAFILE, std::shared_ptr<const TMetafileData>(damaged));
    FAIL() << "stored a metafile GDI refuses";
  } catch (const Exception& error) {
    EXPECT_STREQ(error.what(), "Cannot put the metafile on the clipboard. Metafile is not valid");
  }
  backend.Close();
  EXPECT_TRUE(ListFormats().empty());
}

TEST(Win32DroppedFiles, WideBlockHoldsEachNameAndEndsTheList) {
  const std::vector<uint8_t> block = WideDroppedFileBlock({L"C:\\ä.bmp"});
  const std::vector<uint8_t> expected = {20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
                                         'C', 0, ':', 0, '\\', 0, 0xE4, 0, '.', 0, 'b', 0, 'm', 0, 'p', 0,
                                         0, 0, 0, 0};
  EXPECT_EQ(block, expected);
}

}  // namespace
}  // namespace zembo

#endif  // _WIN32
