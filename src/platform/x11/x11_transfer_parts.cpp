/*
 * Provides a temporary file that has no name, and a way to send such a file in parts. TUnnamedFile
 * opens an O_TMPFILE descriptor in the first temporary directory that accepts one, then reads,
 * writes and seeks it, retrying on EINTR. TFileParts takes the finished file, records its size and
 * rewinds it.
 */
#include "platform/x11/x11_transfer_parts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "platform/exceptions.h"

namespace zembo::detail {

TUnnamedFile::TUnnamedFile() {
  const char* tmpdir = std::getenv("TMPDIR");
  // TMPDIR is tried first, then /var/tmp, then /tmp; a TMPDIR that is unset or empty is skipped.
  for (const char* dir : {tmpdir, "/var/tmp", "/tmp"}) {
    if (dir == nullptr || *dir == '\0') continue;
    fd_ = ::open(dir, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd_ >= 0) return;
  }
  // errno comes from the last open that was tried.
  throw EFCreateError("Cannot create a temporary file. " + std::string(std::strerror(errno)));
}

TUnnamedFile::~TUnnamedFile() { ::close(fd_); }

int64_t TUnnamedFile::Read(void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(fd_, static_cast<uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    // A read of zero bytes, or a failed one, ends the loop, so a short count means end of file or
    // an error.
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TUnnamedFile::Write(const void* buffer, int64_t count) {
  int64_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(fd_, static_cast<const uint8_t*>(buffer) + done, static_cast<size_t>(count - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += n;
  }
  return done;
}

int64_t TUnnamedFile::Seek(int64_t offset, TSeekOrigin origin) {
  const int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                     : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                        : SEEK_END;
  return ::lseek(fd_, offset, whence);
}

TFileParts::TFileParts(std::unique_ptr<TUnnamedFile> file) : file_(std::move(file)) {
  size_ = static_cast<uint64_t>(file_->Size());
  // Rewinds so that Read sends from the first byte, whatever position the writing left.
  file_->SetPosition(0);
}

}  // namespace zembo::detail
