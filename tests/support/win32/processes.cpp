// Test support on Windows: the programs and peer tools run through
// CreateProcessW. Under Wine a Unix program (a peer tool such as
// /usr/bin/convert, or /bin/sh for a shell command) starts the same way:
// Wine runs a file that is not a Windows executable as a Unix process, with
// the standard handles it was given.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "support/run_program.h"
#include "support/xvfb.h"

namespace zembo::testing {

namespace {

std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

// One argument as the C runtime's command-line parser reads it back:
// quoted, with backslashes doubled only before a quote.
std::wstring Quoted(const std::wstring& argument) {
  if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  for (auto it = argument.begin();; ++it) {
    size_t backslashes = 0;
    while (it != argument.end() && *it == L'\\') ++it, ++backslashes;
    if (it == argument.end()) {
      quoted.append(backslashes * 2, L'\\');
      break;
    }
    if (*it == L'"') {
      quoted.append(backslashes * 2 + 1, L'\\');
    } else {
      quoted.append(backslashes, L'\\');
    }
    quoted.push_back(*it);
  }
  quoted.push_back(L'"');
  return quoted;
}

// Our environment with the "NAME=value" changes ("NAME=" removes one), as
// the block CreateProcessW takes: sorted, each entry ended by a null, and a
// null at the end.
std::wstring EnvironmentBlock(const std::vector<std::string>& changes) {
  std::vector<std::wstring> entries;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* e = block; *e != L'\0'; e += std::wcslen(e) + 1) entries.emplace_back(e);
    ::FreeEnvironmentStringsW(block);
  }
  auto name = [](const std::wstring& entry) {
    // Entries such as "=C:=C:\" name a drive's directory: the name includes the first "=".
    const size_t at = entry.find(L'=', 1);
    std::wstring n = entry.substr(0, at == std::wstring::npos ? entry.size() : at);
    for (auto& c : n) c = static_cast<wchar_t>(std::towupper(c));
    return n;
  };
  for (const std::string& change : changes) {
    const std::wstring wide = Wide(change);
    const std::wstring changed = name(wide);
    std::erase_if(entries, [&](const std::wstring& e) { return name(e) == changed; });
    if (wide.back() != L'=') entries.push_back(wide);
  }
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return name(a) < name(b); });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';
  return block;
}

// An inheritable handle: a file (created, for output) or the null device.
HANDLE InheritableFile(const std::wstring& path, bool output) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  return ::CreateFileW(path.c_str(), output ? GENERIC_WRITE : GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &inherit, output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Paths the tests join on Windows have "\" between their parts, where a
// Unix program wants "/". (Scratch folders under Wine are Unix paths without
// a drive: see scratch_directory.h.)
std::string ForUnix(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Started {
  int exitCode = -1;
  bool timedOut = false;
  std::string out;
  std::string err;
};

// The folder for one start's files: under ZEMBO_TEST_TMPDIR when set (a
// Unix folder without a drive, see scratch_directory.h), which Unix programs
// reach too.
std::filesystem::path RunFolder() {
  const char* unixTemp = std::getenv("ZEMBO_TEST_TMPDIR");
  const std::filesystem::path base = unixTemp != nullptr && unixTemp[0] != '\0'
                                         ? std::filesystem::path(unixTemp)
                                         : std::filesystem::temp_directory_path();
  std::random_device random;
  auto dir = base / ("zembo-run-" + std::to_string(::GetCurrentProcessId()) + "-" + std::to_string(random()));
  std::filesystem::create_directories(dir);
  return dir;
}

// A word for the POSIX shell: in single quotes, which keep everything but
// themselves.
std::string ShellWord(const std::string& word) {
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// Starts the program with the arguments, standard input from the given
// bytes, standard output and error into files; waits for the end (killed
// past the timeout) and answers what it printed.
//
// Wine starts a Unix program (unixProgram) as a process of its own that
// Windows cannot wait for: its handle is signalled, with exit code 0, as soon
// as it has started. So a Unix program runs from a shell script that
// redirects it, bounds it with timeout(1) and writes its exit status to a
// file when it ends; the status file appears whole (renamed into place). The
// script also spares the arguments a trip through a Windows command line.
Started Start(bool unixProgram, const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& environment, const std::string& cwd, const std::string& input,
              std::chrono::milliseconds timeout) {
  const std::filesystem::path dir = RunFolder();
  std::ofstream(dir / "in", std::ios::binary) << input;

  std::wstring application = Wide(program);
  std::wstring commandLine = Quoted(application);
  if (unixProgram) {
    const std::string d = ShellWord(ForUnix(dir.string()));
    std::string script;
    if (!cwd.empty()) script += "cd " + ShellWord(ForUnix(cwd)) + " && ";
    script += "timeout -s KILL " + std::to_string((timeout.count() + 999) / 1000) + " " + ShellWord(program);
    for (const std::string& a : args) script += " " + ShellWord(ForUnix(a));
    script += " <" + d + "/in >" + d + "/out 2>" + d + "/err\n";
    script += "echo $? >" + d + "/status.part && mv " + d + "/status.part " + d + "/status\n";
    std::ofstream(dir / "run.sh", std::ios::binary) << script;
    application = L"/bin/sh";
    commandLine = L"/bin/sh " + Quoted(Wide(ForUnix((dir / "run.sh").string())));
  } else {
    for (const std::string& a : args) commandLine += L" " + Quoted(Wide(a));
  }
  std::wstring block = EnvironmentBlock(environment);
  const std::wstring directory = Wide(cwd);

  Started result;
  HANDLE in = InheritableFile((dir / "in").wstring(), false);
  HANDLE out = InheritableFile((dir / "out").wstring(), true);
  HANDLE err = InheritableFile((dir / "err").wstring(), true);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in;
  startup.hStdOutput = out;
  startup.hStdError = err;
  PROCESS_INFORMATION process{};
  const bool started = ::CreateProcessW(application.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                        CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW, block.data(),
                                        directory.empty() ? nullptr : directory.c_str(), &startup, &process);
  for (HANDLE h : {in, out, err})
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
  if (started) {
    if (unixProgram) {
      // timeout(1) ends the program; the margin is for the shell around it.
      const std::filesystem::path status = dir / "status";
      result.timedOut = !WaitUntil([&] { return std::filesystem::exists(status); },
                                   timeout + std::chrono::seconds(10));
      if (!result.timedOut) {
        result.exitCode = std::stoi("0" + Slurp(status));
        result.timedOut = result.exitCode == 137;
      }
    } else {
      if (::WaitForSingleObject(process.hProcess, static_cast<DWORD>(timeout.count())) == WAIT_TIMEOUT) {
        result.timedOut = true;
        ::TerminateProcess(process.hProcess, 137);
        ::WaitForSingleObject(process.hProcess, INFINITE);
      }
      DWORD code = 0;
      if (::GetExitCodeProcess(process.hProcess, &code)) result.exitCode = static_cast<int>(code);
    }
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
  }
  result.out = Slurp(dir / "out");
  result.err = Slurp(dir / "err");
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  return result;
}

}  // namespace

std::string ProgramPath(const std::string& program) {
  if (!program.empty() && program[0] == '/') return program;  // a peer tool, such as /usr/bin/convert
  if (program.empty()) return std::string(ZEMBO_BINARY_DIR) + "/";
  return std::string(ZEMBO_BINARY_DIR) + "/" + program + ".exe";
}

ProgramResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                         const std::vector<std::string>& environment, const std::string& cwd) {
  // Our own programs are Windows ones; a program given by its absolute path
  // is a peer tool or another build's program, a Unix one under Wine.
  const bool unixProgram = !program.empty() && program[0] == '/';
  const Started s =
      Start(unixProgram, ProgramPath(program), args, environment, cwd, "", std::chrono::minutes(5));
  return {s.exitCode, s.out, s.err};
}

ProgramResult RunProgramOnClosingTerminal(const std::string&, const std::vector<std::string>&,
                                          const std::vector<std::string>&, std::chrono::milliseconds) {
  return {};  // Windows has no terminals to close; the tests that need one are Linux's
}

int RunShell(const std::string& command) {
  return Start(true, "/bin/sh", {"-c", command}, {}, "", "", std::chrono::minutes(5)).exitCode;
}

bool ProgramOnPath(const std::string& name) {
  return RunShell("command -v '" + name + "' >/dev/null 2>&1") == 0;
}

ToolResult RunTool(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                   const std::string& input, const std::string& cwd, std::chrono::milliseconds timeout) {
  ToolResult result;
  if (argv.empty()) return result;
  // The tools are the Unix peers, found on PATH.
  const Started s = Start(true, argv[0], {argv.begin() + 1, argv.end()}, environment, cwd, input, timeout);
  result.exitCode = s.exitCode;
  result.timedOut = s.timedOut;
  result.out = s.out;
  return result;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace zembo::testing
