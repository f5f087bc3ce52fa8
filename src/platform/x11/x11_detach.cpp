#include "platform/x11/x11_detach.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/exceptions.h"

namespace zembo::detail {

namespace {

// Closes the descriptors from first to last that are open.
void CloseDescriptors(unsigned int first, unsigned int last) {
  if (first > last || ::close_range(first, last, 0) == 0) return;
  // A kernel without close_range: the open ones, as the process lists them.
  std::vector<unsigned int> open;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    const std::string name = entry.path().filename().string();
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos)
      open.push_back(static_cast<unsigned int>(std::stoul(name)));
  }
  for (unsigned int fd : open)
    if (fd >= first && fd <= last) ::close(static_cast<int>(fd));
}

// Every descriptor above the standard streams except the kept ones.
void CloseInheritedDescriptors(std::vector<int> kept) {
  std::sort(kept.begin(), kept.end());
  unsigned int from = STDERR_FILENO + 1;
  for (int fd : kept) {
    if (fd < static_cast<int>(from)) continue;
    CloseDescriptors(from, static_cast<unsigned int>(fd) - 1);
    from = static_cast<unsigned int>(fd) + 1;
  }
  CloseDescriptors(from, UINT_MAX);
}

}  // namespace

void DetachFromCaller(const std::vector<int>& kept) {
  // Out of the caller's session: a terminal that closes once the caller has
  // ended (xterm -e, ssh -t) hangs up its whole session.
  ::setsid();
  // A caller reading our output, as in $(zembo FILE), waits until every copy
  // of its pipe is closed; the serving process must not hold one.
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, STDIN_FILENO);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) ::close(null);
  }
  // Nor one of any other descriptor it handed down ($(zembo FILE 3>&1), a
  // build tool's pipes), nor the terminal a caller left open: the serving
  // process outlives the caller by hours.
  CloseInheritedDescriptors(kept);
  // Keep no directory busy (an unmounted stick's, say): file names are absolute by now.
  if (::chdir("/") != 0) {
    // The old directory stays current; serving does not depend on it.
  }
}

[[noreturn]] void CannotKeepClipboard(const std::string& why) {
  throw Exception(FormatText("Cannot keep the clipboard: %s", {why}));
}

void ReadyPipe::Open() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) CannotKeepClipboard(std::strerror(errno));
  read = AboveStandardStreams(ends[0]);
  write = AboveStandardStreams(ends[1]);
  if (read < 0 || write < 0) {
    int error = errno;
    Close();
    CannotKeepClipboard(std::strerror(error));
  }
}

void ReadyPipe::Close() {
  if (read >= 0) ::close(read);
  if (write >= 0) ::close(write);
  read = write = -1;
}

bool ReadyPipe::WaitForWord() {
  char word = 0;
  ssize_t n;
  do {
    n = ::read(read, &word, 1);
  } while (n < 0 && errno == EINTR);
  return n == 1;
}

void ReadyPipe::SendWord() {
  const char word = 1;
  ssize_t n;
  do {
    n = ::write(write, &word, 1);
  } while (n < 0 && errno == EINTR);
}

int ReadyPipe::AboveStandardStreams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  ::close(fd);
  return moved;
}

pid_t ForkServingProcess(ReadyPipe& ready) {
  sigset_t hangUp, previousMask;
  sigemptyset(&hangUp);
  sigaddset(&hangUp, SIGHUP);
  ::sigprocmask(SIG_BLOCK, &hangUp, &previousMask);
  const pid_t child = ::fork();
  const int forkError = errno;
  if (child != 0) ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  if (child < 0) {
    ready.Close();
    CannotKeepClipboard(std::strerror(forkError));
  }
  if (child > 0) {
    ::close(ready.write);
    ready.write = -1;
    return child;
  }
  ::close(ready.read);
  ready.read = -1;
  ::signal(SIGHUP, SIG_IGN);
  // Our caller may be gone by the time we tell it we are ready.
  ::signal(SIGPIPE, SIG_IGN);
  ::sigprocmask(SIG_SETMASK, &previousMask, nullptr);
  return 0;
}

}  // namespace zembo::detail
