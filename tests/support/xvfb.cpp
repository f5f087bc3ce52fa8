/*
 * Starts and stops a private Xvfb server and runs command-line tools as child processes, with each
 * wait bounded by a timeout. Start learns the display number from a pipe that Xvfb writes to, and
 * Stop sends SIGTERM, then SIGKILL if the server lingers, and reaps it. RunningTool writes the
 * input bytes to a file in a fresh temporary directory, spawns the program with standard input
 * from that file and standard output to a sibling file, and Finish waits, kills on timeout and
 * reads the output back. The destructor kills any child still running and deletes the directory.
 */
#include "support/xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace zembo::testing {

namespace {

// Builds the child's environment by dropping every inherited entry whose "NAME=" prefix matches a
// change, then appending each change that does not end in '='. For example, changes {"DISPLAY=:3",
// "HOME="} drop the inherited DISPLAY and HOME and add only "DISPLAY=:3".
std::vector<std::string> Environment(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    std::string name = entry.substr(0, entry.find('=') + 1);
    bool changed = false;
    for (const auto& c : changes) changed |= c.substr(0, c.find('=') + 1) == name;
    if (!changed) result.push_back(entry);
  }
  for (const auto& c : changes)
    if (c.back() != '=') result.push_back(c);
  return result;
}

// The pointers point into the strings' own buffers and end with a null, as argv and envp require,
// so the strings must outlive them and must not be resized.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Waits for the child until the deadline; false when it is still running.
bool WaitForExit(pid_t pid, std::chrono::milliseconds timeout, int* status) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    pid_t done = ::waitpid(pid, status, WNOHANG);
    // A waitpid error also counts as ended, so a child that cannot be waited for does not hold the
    // caller until the deadline.
    if (done == pid || done < 0) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string NewTemporaryDirectory(const std::string& prefix) {
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the XXXXXX in place; on failure the empty result makes the RunningTool
  // destructor skip the removal.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

bool ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && ::access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

bool PrivateXServer::Start(std::string* why) {
  if (!ProgramOnPath("Xvfb")) {
    *why = "Xvfb is not installed";
    return false;
  }
  // The server picks a free display number and writes it to this pipe once
  // it accepts connections.
  int ready[2];
  if (::pipe(ready) != 0) {
    *why = "no pipe";
    return false;
  }
  // Only the read end is closed in the child, so Xvfb inherits the write end under the number
  // passed to -displayfd.
  std::vector<std::string> args{"Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                "1280x1024x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv = Pointers(args);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, ready[0]);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  int spawned = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(ready[1]);
  if (spawned != 0) {
    ::close(ready[0]);
    pid_ = -1;
    *why = "Xvfb could not be started";
    return false;
  }

  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Reads one byte at a time until a newline, and each poll waits only for what is left of the 20
  // seconds.
  while (number.empty() || number.back() != '\n') {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd input{ready[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&input, 1, static_cast<int>(left.count())) <= 0) break;
    char c = 0;
    if (::read(ready[0], &c, 1) != 1) break;
    number += c;
  }
  ::close(ready[0]);
  if (number.empty() || number.back() != '\n') {
    // Kills and reaps a server that never reported, so no process is left behind.
    Stop();
    *why = "Xvfb did not come up";
    return false;
  }
  // For example, "5\n" becomes the display name ":5".
  number.pop_back();
  display_ = ":" + number;
  return true;
}

void PrivateXServer::Stop() {
  // A pid_ of -1 means nothing is running, so a second Stop and the destructor do nothing.
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Gives the server 5 seconds to exit on SIGTERM; the blocking waitpid after SIGKILL reaps it so
  // no zombie remains.
  if (!WaitForExit(pid_, std::chrono::seconds(5), &status)) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  display_.clear();
}

RunningTool::RunningTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                         const std::string& input, const std::string& cwd)
    : dir_(NewTemporaryDirectory("zembo-tool-")) {
  std::string inPath = dir_ + "/in", outPath = dir_ + "/out";
  // The input file is complete before the spawn, so the child reads all of it from the start.
  std::ofstream(inPath, std::ios::binary) << input;

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  std::vector<std::string> args = argv;
  std::vector<std::string> env = Environment(environment);
  std::vector<char*> argPointers = Pointers(args), envPointers = Pointers(env);
  // The changed PATH, if any, is not the one searched: the tools come from ours.
  if (posix_spawnp(&pid_, args[0].c_str(), &actions, nullptr, argPointers.data(), envPointers.data()) != 0)
    pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

RunningTool::~RunningTool() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!dir_.empty()) std::filesystem::remove_all(dir_);
}

ToolResult RunningTool::Finish(std::chrono::milliseconds timeout) {
  ToolResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  if (!WaitForExit(pid_, timeout, &status)) {
    result.timedOut = true;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  }
  pid_ = -1;
  // For example, a child ended by SIGKILL (signal 9) reports 137.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // Read only after the child has ended, so the output is complete.
  result.out = Slurp(dir_ + "/out");
  return result;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& input, const std::string& cwd, std::chrono::milliseconds timeout) {
  RunningTool tool(argv, environment, input, cwd);
  return tool.Finish(timeout);
}

std::vector<pid_t> ProcessesWithArgument(const std::string& text) {
  std::vector<pid_t> found;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    // Only directories named by digits alone are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    // A zombie has an empty command line, so only live processes match.
    std::string cmdline = Slurp(entry.path().string() + "/cmdline");
    std::stringstream args(cmdline);
    std::string arg;
    // The arguments in cmdline are separated by NUL bytes.
    while (std::getline(args, arg, '\0')) {
      if (arg.find(text) != std::string::npos) {
        found.push_back(static_cast<pid_t>(std::stol(name)));
        // Stops at the first match so that each process is listed once.
        break;
      }
    }
  }
  return found;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked before the deadline, so a condition that already holds returns true
  // even with a zero timeout.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace zembo::testing
