/*
 * Byte streams over files and memory, and file-name helpers. TStream's helpers work only through a
 * subclass's virtual Read, Write, Seek and Position. TFileStream keeps its own position_ and uses
 * positioned reads and writes at it. Its one byte buffer is either a cached window of the file
 * starting at bufferStart_ (reading) or pending bytes that belong at bufferStart_ (writing); the
 * open mode fixes which. TMemoryStream holds its vector through a shared_ptr and copies it before
 * changing it while another holder shares it.
 */
#include "platform/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <limits>

#include "platform/exceptions.h"
#ifdef _WIN32
#include "platform/win32/win32_files.h"
#endif

#if defined(_WIN32)
#include <io.h>
#endif

namespace zembo {

namespace {

#if defined(_WIN32)
// The C runtime's file calls on a descriptor that the Win32 backend opened
// through the wide-name API, in binary mode. The positioned reads and
// writes seek first (a stream is used by one thread at a time).
constexpr int kOpenFlags = O_BINARY | O_NOINHERIT;
// Zero so that the flags named in the POSIX open calls below still compile here.
constexpr int O_NONBLOCK = 0;
constexpr int O_NOCTTY = 0;
constexpr int O_CLOEXEC = 0;

// Seeks and then reads, so unlike POSIX pread it moves the descriptor's offset. The count is
// capped at 2^30 because _read takes an unsigned count; the callers loop for the rest.
ssize_t pread(int fd, void* buffer, size_t count, int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_read(fd, buffer, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}

ssize_t pwrite(int fd, const void* buffer, size_t count, int64_t offset) {
  if (::_lseeki64(fd, offset, SEEK_SET) < 0) return -1;
  return ::_write(fd, buffer, static_cast<unsigned>(std::min<size_t>(count, 1u << 30)));
}
#else
constexpr int kOpenFlags = 0;
#endif

// Reads and writes of at least this many bytes bypass the buffer.
constexpr size_t kReadBufferSize = 64 * 1024;
constexpr size_t kWriteBufferSize = 64 * 1024;

std::string SystemErrorText(int error) {
  std::string text = std::strerror(error);
  return text;
}

std::string NotRegularFileText(mode_t mode) {
  if (S_ISFIFO(mode)) return "Not a regular file but a named pipe";
  if (S_ISCHR(mode)) return "Not a regular file but a character device";
  if (S_ISBLK(mode)) return "Not a regular file but a block device";
#if defined(S_ISSOCK)
  if (S_ISSOCK(mode)) return "Not a regular file but a socket";
#endif
  return "Not a regular file";
}

}  // namespace

// Remembers the position, seeks to the end and seeks back; the end offset is the size.
int64_t TStream::Size() {
  int64_t here = Position();
  int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

// A count of zero or less does nothing. A short read throws EReadError, and the bytes already read
// stay in the buffer.
void TStream::ReadBuffer(void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Read(buffer, count) != count) throw EReadError();
}

void TStream::WriteBuffer(const void* buffer, int64_t count) {
  if (count <= 0) return;
  if (Write(buffer, count) != count) throw EWriteError();
}

// A negative remainder is clamped to 0, which gives an empty vector.
std::vector<uint8_t> TStream::ReadToEnd() {
  int64_t remaining = std::max<int64_t>(0, Remaining());
  std::vector<uint8_t> bytes(static_cast<size_t>(remaining));
  ReadBuffer(bytes.data(), remaining);
  return bytes;
}

// --- TFileStream -------------------------------------------------------------

TFileStream::TFileStream(const std::string& fileName, uint32_t mode) : fileName_(fileName) {
  // The bits 0xFF00 of mode are compared with fmCreate; any other value there opens the file for
  // reading.
  writing_ = (mode & 0xFF00) == fmCreate;
#ifdef _WIN32
  // Names go through the wide API, which also tells folders and devices
  // (CON, NUL, ...) from files.
  fd_ = OpenFileDescriptor(fileName, writing_, &size_);
  // OpenFileDescriptor fills fd_ and size_, so the POSIX path below is not reached.
  return;
#endif
  if (writing_) {
    // An existing file is emptied, and a new one gets mode 0644 before the umask.
    fd_ = ::open(fileName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | kOpenFlags, 0644);
    if (fd_ < 0) {
      throw EFCreateError(FormatText("Cannot create file \"%s\". %s",
                                     {ExpandFileName(fileName), SystemErrorText(errno)}));
    }
    size_ = 0;
    return;
  }
  // Without O_NONBLOCK a named pipe would hold the open until a writer came;
  // with it the open returns at once and the check below refuses the pipe.
  // (Reads from a regular file never wait, whatever the flag says.)
  fd_ = ::open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | kOpenFlags);
  // errno is saved now, before fstat or close can change it.
  int error = errno;
  std::string reason;
  if (fd_ >= 0) {
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      error = errno;
    } else if (S_ISDIR(st.st_mode)) {
      // A directory opens successfully, so its error is set here to report EISDIR's text.
      error = EISDIR;
    } else if (!S_ISREG(st.st_mode)) {
      // Pipes, devices and sockets may never end, or wait for a writer: only
      // files are pictures.
      reason = NotRegularFileText(st.st_mode);
    } else {
      // The size is cached at open, and Size() returns it without calling fstat.
      size_ = static_cast<int64_t>(st.st_size);
      return;
    }
    ::close(fd_);
    fd_ = -1;
  }
  // The system error text is used only when no non-regular-file message was set.
  if (reason.empty()) reason = SystemErrorText(error);
  throw EFOpenError(FormatText("Cannot open file \"%s\". %s", {ExpandFileName(fileName), reason}));
}

TFileStream::~TFileStream() {
  if (fd_ < 0) return;
  if (writing_) {
    try {
      FlushWrites();
    } catch (...) {
      // A destructor cannot report; callers that care flush through Seek or Size first.
    }
  }
  ::close(fd_);
}

// pwrite may write fewer bytes than asked, so this loops; EINTR is retried, and any other failure
// or a zero-byte write throws EWriteError.
void TFileStream::WriteAt(const uint8_t* bytes, size_t count, int64_t offset) {
  size_t done = 0;
  while (done < count) {
    ssize_t n = pwrite(fd_, bytes + done, count - done, offset + static_cast<int64_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw EWriteError();
    done += static_cast<size_t>(n);
  }
}

// After the write, bufferStart_ moves past the written bytes, so the next buffered byte belongs at
// the new bufferStart_. An empty buffer writes nothing.
void TFileStream::FlushWrites() {
  WriteAt(buffer_.data(), buffer_.size(), bufferStart_);
  bufferStart_ += static_cast<int64_t>(buffer_.size());
  buffer_.clear();
}

// Each pass either copies from the cached window, reads a large remainder straight into the
// caller's memory, or refills the window at position_. For example, with position 100, count 10
// and an empty buffer, it reads up to 64 KiB at 100, sets bufferStart_ to 100, then copies 10
// bytes. At end of file or on error it returns the shorter total and does not throw.
int64_t TFileStream::Read(void* buffer, int64_t count) {
  if (writing_ || count <= 0) return 0;
  auto* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (count > 0) {
    int64_t bufferEnd = bufferStart_ + static_cast<int64_t>(buffer_.size());
    if (position_ >= bufferStart_ && position_ < bufferEnd) {
      int64_t available = bufferEnd - position_;
      int64_t n = std::min(available, count);
      std::memcpy(out, buffer_.data() + (position_ - bufferStart_), static_cast<size_t>(n));
      out += n;
      position_ += n;
      count -= n;
      total += n;
      continue;
    }
    // The test uses the remaining count, so a read that was partly served from the window can take
    // its rest directly.
    if (static_cast<uint64_t>(count) >= kReadBufferSize) {
      // Large reads go straight to the caller's memory.
      ssize_t n = pread(fd_, out, static_cast<size_t>(count), position_);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      out += n;
      position_ += n;
      count -= n;
      total += n;
      continue;
    }
    buffer_.resize(kReadBufferSize);
    ssize_t n;
    do {
      n = pread(fd_, buffer_.data(), kReadBufferSize, position_);
    } while (n < 0 && errno == EINTR);
    bufferStart_ = position_;
    // On end of file or error the window is left empty at position_, so the next read tries the
    // file again.
    buffer_.resize(n > 0 ? static_cast<size_t>(n) : 0);
    if (n <= 0) break;
  }
  return total;
}

int64_t TFileStream::Write(const void* buffer, int64_t count) {
  if (!writing_ || count <= 0) return 0;
  // Pending bytes must end exactly at position_; otherwise they are flushed and a new run starts
  // here.
  if (position_ != bufferStart_ + static_cast<int64_t>(buffer_.size())) {
    FlushWrites();
    bufferStart_ = position_;
  }
  const auto* in = static_cast<const uint8_t*>(buffer);
  if (static_cast<uint64_t>(count) >= kWriteBufferSize) {
    // Large writes go straight to the file, after what is pending: copying
    // them into the buffer would hold a second copy of the data.
    FlushWrites();
    WriteAt(in, static_cast<size_t>(count), position_);
    // The buffer was emptied by the flush, and the next run starts right after the direct write.
    bufferStart_ = position_ + count;
  } else {
    buffer_.insert(buffer_.end(), in, in + count);
  }
  position_ += count;
  // size_ only grows; writing again after seeking back does not shrink it.
  size_ = std::max(size_, position_);
  // Small writes collect until the buffer reaches 64 KiB; for example, two writes of 40000 bytes
  // go out together as 80000.
  if (buffer_.size() >= kWriteBufferSize) FlushWrites();
  return count;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position_; break;
    // For a written file this is the cached size_, which counts bytes not yet flushed.
    case TSeekOrigin::soEnd: base = Size(); break;
  }
  int64_t target = base + offset;
  // A target before the start is clamped to 0 without an error.
  if (target < 0) target = 0;
  // Pending bytes are written where they belong before the position moves, and the buffer restarts
  // at the target; a seek to the current position flushes nothing.
  if (writing_ && target != position_) FlushWrites(), bufferStart_ = target;
  position_ = target;
  return position_;
}

int64_t TFileStream::Size() {
  if (size_ >= 0) return size_;
  struct stat st {};
  // When fstat fails, the size is 0.
  if (::fstat(fd_, &st) != 0) return 0;
  return static_cast<int64_t>(st.st_size);
}

// --- TMemoryStream -----------------------------------------------------------

TMemoryStream::TMemoryStream(const void* bytes, size_t count)
    : data_(std::make_shared<std::vector<uint8_t>>(static_cast<const uint8_t*>(bytes),
                                                   static_cast<const uint8_t*>(bytes) + count)) {}

int64_t TMemoryStream::Read(void* buffer, int64_t count) {
  // A read at or past the end returns 0.
  if (count <= 0 || position_ >= Size()) return 0;
  int64_t n = std::min(count, Size() - position_);
  std::memcpy(buffer, data_->data() + position_, static_cast<size_t>(n));
  position_ += n;
  return n;
}

int64_t TMemoryStream::Write(const void* buffer, int64_t count) {
  if (count <= 0) return 0;
  // Writing past the end grows the vector and zero-fills the gap: with size 10, position 20 and 5
  // bytes written, the size becomes 25 and bytes 10 to 19 are 0.
  size_t end = static_cast<size_t>(position_ + count);
  // Copy-on-write: other holders keep the bytes they saw.
  if (data_.use_count() > 1) data_ = std::make_shared<std::vector<uint8_t>>(*data_);
  if (end > data_->size()) data_->resize(end);
  std::memcpy(data_->data() + position_, buffer, static_cast<size_t>(count));
  position_ += count;
  return count;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
  int64_t base = 0;
  switch (origin) {
    case TSeekOrigin::soBeginning: base = 0; break;
    case TSeekOrigin::soCurrent: base = position_; break;
    case TSeekOrigin::soEnd: base = Size(); break;
  }
  // Only a negative target is clamped; positions past the end are allowed.
  position_ = std::max<int64_t>(0, base + offset);
  return position_;
}

void TMemoryStream::LoadFromFile(const std::string& fileName) {
  data_ = std::make_shared<std::vector<uint8_t>>(ReadFileBytes(fileName));
  position_ = 0;
}

std::vector<uint8_t> TMemoryStream::TakeBytes() {
  position_ = 0;
  // Moves the bytes when this stream is their only holder and copies them otherwise; the stream is
  // left empty at position 0.
  std::vector<uint8_t> bytes = data_.use_count() == 1 ? std::move(*data_) : *data_;
  data_ = std::make_shared<std::vector<uint8_t>>();
  return bytes;
}

std::vector<uint8_t> ReadFileBytes(const std::string& fileName) {
  TFileStream stream(fileName, fmOpenRead | fmShareDenyWrite);
  return stream.ReadToEnd();
}

void WriteFileBytes(const std::string& fileName, std::span<const uint8_t> bytes) {
  TFileStream stream(fileName, fmCreate);
  stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
  stream.Seek(0, TSeekOrigin::soBeginning);  // flushes, so a full disk is reported here
}

std::filesystem::path FilePath(const std::string& fileName) {
#ifdef _WIN32
  // The name's bytes are taken as UTF-8.
  return std::filesystem::path(std::u8string(fileName.begin(), fileName.end()));
#else
  return std::filesystem::path(fileName);
#endif
}

std::string FileNameOf(const std::filesystem::path& path) {
#ifdef _WIN32
  const std::u8string name = path.u8string();
  return std::string(name.begin(), name.end());
#else
  return path.string();
#endif
}

std::string ExpandFileName(const std::string& fileName) {
#ifdef _WIN32
  // The full name comes from FullPathName, and the code below is not reached.
  return FullPathName(fileName);
#endif
  std::filesystem::path path(fileName);
  if (path.is_relative()) {
    std::error_code error;
    std::filesystem::path cwd = std::filesystem::current_path(error);
    // When the working directory cannot be found, the name is returned unchanged.
    if (error) return fileName;
    path = cwd / path;
  }
  // "." and ".." go, as the platform's expansion removes them.
  return path.lexically_normal().string();
}

}  // namespace zembo
