// The serving process's leaving of its caller: the fork, the session and
// descriptors it must not keep, and the pipe on which it reports that it
// has taken over.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace zembo::detail {

// Raises Exception "Cannot keep the clipboard: <why>".
[[noreturn]] void CannotKeepClipboard(const std::string& why);

// The pipe on which the serving process tells the caller that it has taken
// over. Both ends above the standard streams, which the serving process
// points elsewhere.
struct ReadyPipe {
  int read = -1;
  int write = -1;

  void Open();
  void Close();
  // Waits for the word of the serving process: false when it ended without one.
  bool WaitForWord();
  void SendWord();

 private:
  static int AboveStandardStreams(int fd);
};

// Forks the serving process. A hang-up that comes before that process
// ignores it must not end it: it is held back from before the fork until
// then. Returns the new process's id in the caller, which keeps the read
// end of ready, and 0 in the serving process, which keeps the write end and
// ignores hang-ups and broken pipes. Raises "Cannot keep the clipboard: ..."
// when no process can be made.
pid_t ForkServingProcess(ReadyPipe& ready);

// Leaves the caller's session, standard streams, descriptors and working
// directory. kept: the descriptors serving needs (the X connection, the
// ready pipe).
void DetachFromCaller(const std::vector<int>& kept);

}  // namespace zembo::detail
