#include "platform/streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>

#include "platform/exceptions.h"

namespace zembo {
namespace {

TEST(Streams, ExactReadsRaiseAtTheEnd) {
  TMemoryStream memory(std::vector<uint8_t>{1, 2, 3});
  uint8_t buffer[4] = {};
  EXPECT_EQ(memory.Read(buffer, 4), 3);  // Read may return fewer bytes
  memory.SetPosition(1);
  try {
    memory.ReadBuffer(buffer, 3);
    FAIL() << "read past the end";
  } catch (const EReadError& e) {
    EXPECT_STREQ(e.what(), "Stream read error");
    EXPECT_STREQ(e.ClassName(), "EReadError");
  }
}

// A reader may keep a memory stream's bytes; they stay as they were when
// the stream is written to or its bytes are taken afterwards.
TEST(Streams, SharedMemoryBytesNeverChange) {
  TMemoryStream memory(std::vector<uint8_t>{1, 2, 3});
  const auto kept = memory.SharedBytes();
  ASSERT_NE(kept, nullptr);
  memory.SetPosition(1);
  memory.WriteBuffer("\x09\x09\x09", 3);
  EXPECT_EQ(*kept, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(memory.Bytes(), (std::vector<uint8_t>{1, 9, 9, 9}));

  const auto keptAgain = memory.SharedBytes();
  EXPECT_EQ(memory.TakeBytes(), (std::vector<uint8_t>{1, 9, 9, 9}));
  EXPECT_EQ(*keptAgain, (std::vector<uint8_t>{1, 9, 9, 9}));
  EXPECT_EQ(memory.Size(), 0);

  TFileStream file("/proc/self/exe", fmOpenRead);
  EXPECT_EQ(file.SharedBytes(), nullptr);
}

TEST(Streams, BufferedFileStreamReadsAndSeeksLikeMemory) {
  // Larger than the read buffer, so reads cross buffer boundaries.
  std::vector<uint8_t> bytes(200'000);
  std::iota(bytes.begin(), bytes.end(), 0);
  std::string path = (std::filesystem::temp_directory_path() /
                      ("zembo-stream-" + std::to_string(::getpid()))).string();
  WriteFileBytes(path, bytes);

  {  // open files cannot be removed on Windows
    TFileStream file(path, fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(file.Size(), 200'000);
    struct Step {
      int64_t seek;
      TSeekOrigin origin;
      int64_t count;
    };
    const Step steps[] = {{0, TSeekOrigin::soBeginning, 1},  {65'530, TSeekOrigin::soBeginning, 20},
                          {-10, TSeekOrigin::soCurrent, 100}, {-5, TSeekOrigin::soEnd, 5},
                          {3, TSeekOrigin::soBeginning, 150'000}};
    for (const Step& s : steps) {
      int64_t at = file.Seek(s.seek, s.origin);
      std::vector<uint8_t> got(static_cast<size_t>(s.count));
      file.ReadBuffer(got.data(), s.count);
      EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + at)) << "at " << at;
      EXPECT_EQ(file.Position(), at + s.count);
    }
    file.Seek(0, TSeekOrigin::soEnd);
    uint8_t b;
    EXPECT_EQ(file.Read(&b, 1), 0);
  }
  std::filesystem::remove(path);
}

// Small writes gather in the buffer, large ones go straight to the file;
// mixed, and with seeks between them, the file must hold what a memory
// stream given the same writes holds.
TEST(Streams, BufferedFileStreamWritesLikeMemory) {
  std::vector<uint8_t> source(300'000);
  std::iota(source.begin(), source.end(), 7);
  struct Step {
    int64_t seek;  // from the beginning; -1: write where the last one ended
    size_t from, count;
  };
  const Step steps[] = {{-1, 0, 10},       {-1, 10, 100'000}, {-1, 5, 3},   {-1, 200, 65'536},
                        {4, 1'000, 70'000}, {-1, 9, 20},       {50, 3, 5},   {-1, 0, 64'000},
                        {-1, 100, 2'000},   {300, 0, 131'072}};
  std::string path = (std::filesystem::temp_directory_path() /
                      ("zembo-stream-writes-" + std::to_string(::getpid()))).string();
  TMemoryStream memory;
  {
    TFileStream file(path, fmCreate);
    for (const Step& s : steps) {
      if (s.seek >= 0) {
        file.Seek(s.seek, TSeekOrigin::soBeginning);
        memory.Seek(s.seek, TSeekOrigin::soBeginning);
      }
      file.WriteBuffer(source.data() + s.from, static_cast<int64_t>(s.count));
      memory.WriteBuffer(source.data() + s.from, static_cast<int64_t>(s.count));
      EXPECT_EQ(file.Position(), memory.Position());
      EXPECT_EQ(file.Size(), memory.Size());
    }
  }
  EXPECT_TRUE(ReadFileBytes(path) == memory.Bytes());
  std::filesystem::remove(path);
}

#if !defined(_WIN32)
// The reasons and paths are the POSIX ones; the Windows stream has tests of its own.
TEST(Streams, OpenFailuresNameTheFullPathAndTheReason) {
  std::string dir = std::filesystem::temp_directory_path().string();
  struct Case {
    std::string path;
    std::string reason;
  };
  // A named pipe nobody writes to must be refused at once, not waited on;
  // a link to it no differently.
  const std::string fifo = dir + "/zembo-streams-fifo-" + std::to_string(::getpid()) + ".tga";
  const std::string fifoLink = fifo + ".link.tga";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::filesystem::create_symlink(fifo, fifoLink);
  const Case cases[] = {{dir + "/zembo-no-such-file", "No such file or directory"},
                        {dir, "Is a directory"},
                        {fifo, "Not a regular file but a named pipe"},
                        {fifoLink, "Not a regular file but a named pipe"},
                        {"/dev/null", "Not a regular file but a character device"}};
  for (const Case& c : cases) {
    try {
      TFileStream stream(c.path, fmOpenRead | fmShareDenyWrite);
      ADD_FAILURE() << c.path << " opened";
    } catch (const EFOpenError& e) {
      EXPECT_EQ(e.Message(), "Cannot open file \"" + c.path + "\". " + c.reason);
    }
  }
  std::filesystem::remove(fifoLink);
  std::filesystem::remove(fifo);
  auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  try {
    TFileStream stream("zembo-relative-missing", fmOpenRead);
    ADD_FAILURE() << "opened";
  } catch (const EFOpenError& e) {
    EXPECT_NE(e.Message().find('"' + ExpandFileName("zembo-relative-missing") + '"'), std::string::npos);
    EXPECT_EQ(ExpandFileName("zembo-relative-missing")[0], '/');
    EXPECT_EQ(ExpandFileName("./a/../b.bmp"), ExpandFileName("b.bmp"));
  }
  std::filesystem::current_path(cwd);
}
#endif

TEST(FormatText, FillsFieldsInOrderAndNeverReadsBeyondItsArguments) {
  EXPECT_EQ(FormatText("Unknown picture file extension (.%s)", {"pal"}),
            "Unknown picture file extension (.pal)");
  EXPECT_EQ(FormatText("%s of %d, 100%%", {"a", "2"}), "a of 2, 100%");
  EXPECT_EQ(FormatText("%s and %s", {"one"}), "one and ");
  EXPECT_EQ(FormatText("%s", {"%s%d"}), "%s%d");
}

}  // namespace
}  // namespace zembo
