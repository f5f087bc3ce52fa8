#include "support/run_program.h"

#include <fcntl.h>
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

}  // namespace

std::string ProgramPath(const std::string& program) {
  return std::string(ZEMBO_BINARY_DIR) + "/" + program;
}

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

  std::string path = ProgramPath(program);
  std::vector<std::string> argvStrings{path};
  argvStrings.insert(argvStrings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvStrings) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry = *e;
    bool overridden = false;
    for (const auto& o : environment)
      overridden |= entry.substr(0, entry.find('=') + 1) == o.substr(0, o.find('=') + 1);
    if (!overridden) envStrings.push_back(entry);
  }
  for (const auto& o : environment)
    if (o.back() != '=') envStrings.push_back(o);  // "NAME=" removes the variable
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  ProgramResult result;
  pid_t pid = 0;
  if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (terminal >= 0) ::close(terminal);
  result.out = Slurp(outPath);
  result.err = Slurp(errPath);
  std::filesystem::remove_all(tmp);
  return result;
}

}  // namespace zembo::testing
