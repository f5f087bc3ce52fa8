// Test support: a private X server for one test suite, and the X tools the
// tests paste with, each run with a timeout so that no test can hang.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace zembo::testing {

// Whether an executable of that name is on PATH.
bool ProgramOnPath(const std::string& name);

// An Xvfb on a display number it picks itself, ready for connections once
// Start returns true; stopped (and waited for) by Stop or the destructor.
class PrivateXServer {
 public:
  PrivateXServer() = default;
  PrivateXServer(const PrivateXServer&) = delete;
  PrivateXServer& operator=(const PrivateXServer&) = delete;
  ~PrivateXServer() { Stop(); }

  // False, with the reason in *why, when no server could be started.
  bool Start(std::string* why);
  void Stop();
  bool Running() const { return pid_ > 0; }
  // "DISPLAY=:N", for the environment of a program run against it.
  std::string DisplayVariable() const { return "DISPLAY=" + display_; }
  const std::string& DisplayName() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct ToolResult {
  int exitCode = -1;        // 128 + signal number when a signal ended it
  bool timedOut = false;    // killed at the deadline
  std::string out;          // standard output, byte for byte
};

// A program from PATH, running in the background: standard input from the
// given bytes, standard output collected, standard error discarded.
// "NAME=value" entries set variables, "NAME=" removes one.
class RunningTool {
 public:
  RunningTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
              const std::string& input = "", const std::string& cwd = "");
  RunningTool(const RunningTool&) = delete;
  RunningTool& operator=(const RunningTool&) = delete;
  ~RunningTool();

  pid_t Pid() const { return pid_; }
  // Waits for the end; past the timeout the program is killed.
  ToolResult Finish(std::chrono::milliseconds timeout = std::chrono::seconds(20));

 private:
  pid_t pid_ = -1;
  std::string dir_;
};

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& input = "", const std::string& cwd = "",
                   std::chrono::milliseconds timeout = std::chrono::seconds(20));

// Live processes (zombies excluded) with an argument that contains text.
std::vector<pid_t> ProcessesWithArgument(const std::string& text);

// Polls the condition until it holds or the timeout passes.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace zembo::testing
