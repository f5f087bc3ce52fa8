#include "support/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace zembo::testing {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Our environment with the "NAME=value" changes; "NAME=" removes a variable.
std::vector<std::string> ChangedEnvironment(const std::vector<std::string>& environment) {
  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& o : environment)
      overridden |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& o : environment)
    if (o.back() != '=') envStrings.push_back(o);
  return envStrings;
}

std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (auto& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

int ExitCode(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

}  // namespace

std::string ProgramPath(const std::string& program) {
  if (!program.empty() && program[0] == '/') return program;  // a peer tool, such as /usr/bin/convert
  return std::string(ZEMBO_BINARY_DIR) + "/" + program;
}

// The program's path and the argument and environment arrays of one start.
struct Command {
  Command(const std::string& program, const std::vector<std::string>& args,
          const std::vector<std::string>& environment)
      : path(ProgramPath(program)), argvStrings(Arguments(path, args)), envStrings(ChangedEnvironment(environment)),
        argv(Pointers(argvStrings)), envp(Pointers(envStrings)) {}
  // The arrays point into the strings: a copy would point into the original.
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  static std::vector<std::string> Arguments(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all{path};
    all.insert(all.end(), args.begin(), args.end());
    return all;
  }

  std::string path;
  std::vector<std::string> argvStrings;
  std::vector<std::string> envStrings;
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& cwd) {
  auto tmp = std::filesystem::temp_directory_path() /
             ("zembo-run-" + std::to_string(::getpid()) + "-" + std::to_string(rand()));
  std::filesystem::create_directories(tmp);
  std::string outPath = (tmp / "out").string(), errPath = (tmp / "err").string();

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Standard input is a terminal of its own, as when a user runs the program
  // from a shell: messages then go to the streams only, never to a window.
  int terminal = ::posix_openpt(O_RDWR | O_NOCTTY);
  const char* terminalName = nullptr;
  if (terminal >= 0 && ::grantpt(terminal) == 0 && ::unlockpt(terminal) == 0) terminalName = ::ptsname(terminal);
  posix_spawn_file_actions_addopen(&actions, 0, terminalName ? terminalName : "/dev/null", O_RDWR | O_NOCTTY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());

  const Command command(program, args, environment);

  ProgramResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, command.path.c_str(), &actions, nullptr, command.argv.data(), command.envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = ExitCode(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (terminal >= 0) ::close(terminal);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  std::filesystem::remove_all(tmp);
  return result;
}

int RunShell(const std::string& command) { return std::system(command.c_str()); }

ProgramResult RunProgramOnClosingTerminal(const std::string& program, const std::vector<std::string>& args,
                                          const std::vector<std::string>& environment,
                                          std::chrono::milliseconds timeout) {
  const Command command(program, args, environment);

  ProgramResult result;
  int terminal = -1;
  // The child starts a session whose controlling terminal is the new one.
  pid_t pid = ::forkpty(&terminal, nullptr, nullptr, nullptr);
  if (pid < 0) return result;
  if (pid == 0) {
    ::execve(command.path.c_str(), command.argv.data(), command.envp.data());
    ::_exit(127);
  }
  ::fcntl(terminal, F_SETFL, ::fcntl(terminal, F_GETFL) | O_NONBLOCK);
  auto readTerminal = [&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(terminal, buffer, sizeof buffer)) > 0) result.out.append(buffer, static_cast<size_t>(n));
  };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    // Output wakes us; the end of the program is looked for every few milliseconds.
    pollfd output{terminal, POLLIN, 0};
    ::poll(&output, 1, 10);
    readTerminal();
  }
  readTerminal();
  // The terminal goes at once, as a terminal window does when its program ends.
  ::close(terminal);
  result.exitCode = ExitCode(status);
  return result;
}

}  // namespace zembo::testing
