// Seekable byte streams: the base class, a buffered file stream and a memory
// stream. Read may return fewer bytes than asked; ReadBuffer reads exactly or
// raises EReadError ("Stream read error").
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zembo {

enum class TSeekOrigin : uint8_t { soBeginning, soCurrent, soEnd };

class TStream {
 public:
  virtual ~TStream() = default;
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;

  virtual int64_t Read(void* buffer, int64_t count) = 0;
  virtual int64_t Write(const void* buffer, int64_t count) = 0;
  virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
  virtual int64_t Size();

  void ReadBuffer(void* buffer, int64_t count);
  void WriteBuffer(const void* buffer, int64_t count);
  int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(int64_t position) { Seek(position, TSeekOrigin::soBeginning); }
  // Bytes between the position and the end.
  int64_t Remaining() { return Size() - Position(); }
  // Reads everything from the position to the end.
  std::vector<uint8_t> ReadToEnd();
  // The stream's whole contents when it holds them in memory, so a reader
  // can decode them where they lie and keep them without a copy: they never
  // change (a later write to the stream goes to a copy of its own). Null for
  // a stream that does not hold its bytes.
  virtual std::shared_ptr<const std::vector<uint8_t>> SharedBytes() { return nullptr; }
};

// How a file stream is opened. Reading streams deny other writers on the
// Windows platform; Linux has no mandatory share modes, so the flag is kept
// for the callers' intent only.
enum TFileMode : uint32_t {
  fmOpenRead = 0x0000,
  fmShareDenyWrite = 0x0020,
  fmCreate = 0xFF00,
};

// A file stream with a buffer: readers make many small reads, writers many
// small writes. Reads and writes of 64 KiB and more bypass the buffer.
class TFileStream : public TStream {
 public:
  // Raises EFOpenError (or EFCreateError for fmCreate) naming the full path
  // in double quotes and the system's error text.
  TFileStream(const std::string& fileName, uint32_t mode);
  ~TFileStream() override;

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override;
  const std::string& FileName() const { return fileName_; }

 private:
  void FlushWrites();
  void WriteAt(const uint8_t* bytes, size_t count, int64_t offset);

  std::string fileName_;
  int fd_ = -1;
  bool writing_ = false;
  int64_t position_ = 0;        // logical position
  std::vector<uint8_t> buffer_; // read buffer or pending writes
  int64_t bufferStart_ = 0;     // file offset of buffer_[0]
  int64_t size_ = -1;           // cached size for reading streams
};

class TMemoryStream : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::vector<uint8_t> bytes)
      : data_(std::make_shared<std::vector<uint8_t>>(std::move(bytes))) {}
  TMemoryStream(const void* bytes, size_t count);

  int64_t Read(void* buffer, int64_t count) override;
  int64_t Write(const void* buffer, int64_t count) override;
  int64_t Seek(int64_t offset, TSeekOrigin origin) override;
  int64_t Size() override { return static_cast<int64_t>(data_->size()); }
  std::shared_ptr<const std::vector<uint8_t>> SharedBytes() override { return data_; }

  const std::vector<uint8_t>& Bytes() const { return *data_; }
  std::vector<uint8_t> TakeBytes();
  void LoadFromFile(const std::string& fileName);

 private:
  // Shared with readers that keep the bytes they read (SharedBytes), so it
  // is copied before a write while shared.
  std::shared_ptr<std::vector<uint8_t>> data_ = std::make_shared<std::vector<uint8_t>>();
  int64_t position_ = 0;
};

// Reads a whole file into memory (EFOpenError when it cannot be opened).
std::vector<uint8_t> ReadFileBytes(const std::string& fileName);
// Writes bytes to a file, replacing it (EFCreateError / EWriteError).
void WriteFileBytes(const std::string& fileName, std::span<const uint8_t> bytes);
// File names are UTF-8 text; a std::filesystem path made from a plain
// string would take it in the system's 8-bit code page on Windows, where
// every name beyond ASCII then names another file. These convert both ways.
std::filesystem::path FilePath(const std::string& fileName);
std::string FileNameOf(const std::filesystem::path& path);
// The absolute form of a path, without touching the file system beyond the
// working directory: the platform's file-name expansion.
std::string ExpandFileName(const std::string& fileName);

}  // namespace zembo
