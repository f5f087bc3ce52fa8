#include "platform/xdg/xdg_registry.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/exceptions.h"
#include "platform/registry.h"

extern char** environ;

namespace zembo {
namespace {

namespace fs = std::filesystem;

constexpr const char* kVerbKey = "*\\shell\\zembo";
constexpr const char* kCommandKey = "*\\shell\\zembo\\command";
constexpr const char* kDefaultLabel = "Zembo to Clipboard";

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const fs::path& path, const std::string& content,
               fs::perms perms = fs::perms(0644)) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << content;
  fs::permissions(path, perms);
}

unsigned Mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// A desktop-style file as groups of raw (still escaped) values; a line that
// is neither a group, a key, a comment nor blank fails the test, as a broken
// entry would.
using KeyFile = std::map<std::string, std::map<std::string, std::string>>;

KeyFile ParseKeyFile(const fs::path& path) {
  KeyFile file;
  std::string group;
  std::string content = ReadFile(path);
  size_t pos = 0;
  while (pos < content.size()) {
    size_t end = content.find('\n', pos);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(pos, end - pos);
    pos = end + 1;
    if (line.empty() || line[0] == '#') continue;
    if (line.front() == '[' && line.back() == ']') {
      group = line.substr(1, line.size() - 2);
      EXPECT_EQ(file.count(group), 0u) << "group twice: " << group;
      file[group];
      continue;
    }
    size_t eq = line.find('=');
    if (group.empty() || eq == std::string::npos) {
      ADD_FAILURE() << path << ": stray line \"" << line << "\"";
      continue;
    }
    EXPECT_EQ(file[group].count(line.substr(0, eq)), 0u) << "key twice: " << line;
    file[group][line.substr(0, eq)] = line.substr(eq + 1);
  }
  return file;
}

// A string value as a desktop-file reader sees it.
std::string Unescape(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    out += c == 's' ? ' ' : c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
  }
  return out;
}

// The arguments an Exec value stands for: string unescaping, then the Exec
// key's own quoting, then %% as a literal percent. Field codes stay as they are.
std::vector<std::string> ExecArguments(const std::string& raw) {
  const std::string value = Unescape(raw);
  std::vector<std::string> args;
  std::string current;
  bool inQuotes = false, started = false;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    if (inQuotes) {
      if (c == '\\' && i + 1 < value.size() && std::strchr("\"`$\\", value[i + 1]) != nullptr)
        current += value[++i];
      else if (c == '"')
        inQuotes = false;
      else
        current += c;
    } else if (c == '"') {
      inQuotes = started = true;
    } else if (c == ' ') {
      if (started) args.push_back(current);
      current.clear();
      started = false;
    } else {
      EXPECT_EQ(std::strchr("\t\n'\\><~|&;$*?#()`", c), nullptr)
          << "reserved character '" << c << "' outside quotes in " << value;
      current += c;
      started = true;
    }
  }
  EXPECT_FALSE(inQuotes) << "unterminated quote in " << value;
  if (started) args.push_back(current);
  for (std::string& arg : args) {
    std::string out;
    for (size_t i = 0; i < arg.size(); ++i) {
      if (arg[i] == '%' && i + 1 < arg.size() && arg[i + 1] == '%') ++i;
      out += arg[i];
    }
    arg = out;
  }
  return args;
}

// Runs a program with arguments (no shell in between); answers its exit status.
int RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool ToolAvailable(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

class XdgRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* old = std::getenv("XDG_DATA_HOME")) oldDataHome_ = old;
    std::string pattern = ::testing::TempDir() + "zembo-xdg-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    data_ = root_ / "data";
    ::setenv("XDG_DATA_HOME", data_.c_str(), 1);
  }

  void TearDown() override {
    if (oldDataHome_) ::setenv("XDG_DATA_HOME", oldDataHome_->c_str(), 1);
    else ::unsetenv("XDG_DATA_HOME");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // What /r does: when the verb is absent, write the label, then the command.
  void Register(RegistryBackend& backend, const std::string& program,
                const std::string& label = kDefaultLabel) {
    TRegistry registry(backend);
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    if (registry.KeyExists(kVerbKey)) return;
    ASSERT_TRUE(registry.OpenKey(kVerbKey, true));
    registry.WriteString("", label);
    registry.CloseKey();
    ASSERT_TRUE(registry.OpenKey(kCommandKey, true));
    registry.WriteString("", program + " \"%1\"");
    registry.CloseKey();
  }

  fs::path ServiceMenu() const { return data_ / "kio/servicemenus/zembo.desktop"; }
  fs::path Script(const std::string& label = kDefaultLabel) const {
    return data_ / "nautilus/scripts" / label;
  }
  fs::path NemoAction() const { return data_ / "nemo/actions/zembo.nemo_action"; }
  fs::path Application() const { return data_ / "applications/zembo.desktop"; }

  // Every file below the data home, relative to it.
  std::set<std::string> AllFiles() const {
    std::set<std::string> files;
    std::error_code ec;
    if (!fs::is_directory(data_, ec)) return files;
    for (const auto& entry : fs::recursive_directory_iterator(data_))
      if (!entry.is_directory()) files.insert(fs::relative(entry.path(), data_).string());
    return files;
  }

  // A stand-in program that records the arguments it gets, one per NUL.
  fs::path MakeRecordingProgram(const fs::path& program) {
    fs::path record = root_ / "arguments";
    WriteFile(program,
              "#!/bin/sh\nprintf '%s\\0' \"$0\" \"$@\" > '" + record.string() + ".part' && mv '" +
                  record.string() + ".part' '" + record.string() + "'\n",
              fs::perms(0755));
    return record;
  }

  static std::vector<std::string> RecordedArguments(const fs::path& record) {
    std::vector<std::string> args;
    std::string content = ReadFile(record);
    for (size_t pos = 0; pos < content.size();) {
      size_t end = content.find('\0', pos);
      args.push_back(content.substr(pos, end - pos));
      pos = end + 1;
    }
    return args;
  }

  fs::path root_, data_;
  std::optional<std::string> oldDataHome_;
};

TEST_F(XdgRegistry, RegisterWritesTheFourEntries) {
  XdgRegistryBackend backend;
  EXPECT_FALSE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
  const std::string program = "/opt/zembo/bin/zembo";
  Register(backend, program);

  EXPECT_EQ(AllFiles(), (std::set<std::string>{"kio/servicemenus/zembo.desktop",
                                               "nautilus/scripts/Zembo to Clipboard",
                                               "nemo/actions/zembo.nemo_action",
                                               "applications/zembo.desktop"}));

  KeyFile service = ParseKeyFile(ServiceMenu());
  EXPECT_EQ(service["Desktop Entry"]["Type"], "Service");
  EXPECT_EQ(service["Desktop Entry"]["MimeType"], "all/allfiles;");
  EXPECT_EQ(service["Desktop Entry"]["Actions"], "zembo;");
  EXPECT_EQ(service["Desktop Action zembo"]["Name"], kDefaultLabel);
  EXPECT_EQ(service["Desktop Action zembo"]["Icon"], "edit-copy");
  EXPECT_EQ(ExecArguments(service["Desktop Action zembo"]["Exec"]),
            (std::vector<std::string>{program, "%f"}));
  EXPECT_EQ(Mode(ServiceMenu()), 0755u);

  EXPECT_EQ(ReadFile(Script()), "#!/bin/sh\nexec '/opt/zembo/bin/zembo' \"$1\"\n");
  EXPECT_EQ(Mode(Script()), 0755u);

  KeyFile nemo = ParseKeyFile(NemoAction());
  EXPECT_EQ(nemo.size(), 1u);
  EXPECT_EQ(nemo["Nemo Action"]["Name"], kDefaultLabel);
  EXPECT_FALSE(nemo["Nemo Action"]["Comment"].empty());
  EXPECT_EQ(ExecArguments(nemo["Nemo Action"]["Exec"]), (std::vector<std::string>{program, "%F"}));
  EXPECT_EQ(nemo["Nemo Action"]["Icon-Name"], "edit-copy");
  EXPECT_EQ(nemo["Nemo Action"]["Selection"], "s");
  EXPECT_EQ(nemo["Nemo Action"]["Extensions"], "any;");
  EXPECT_EQ(nemo["Nemo Action"]["Quote"], "double");

  KeyFile app = ParseKeyFile(Application());
  EXPECT_EQ(app.size(), 1u);
  EXPECT_EQ(app["Desktop Entry"]["Type"], "Application");
  EXPECT_EQ(app["Desktop Entry"]["Name"], kDefaultLabel);
  EXPECT_EQ(ExecArguments(app["Desktop Entry"]["Exec"]), (std::vector<std::string>{program, "%f"}));
  EXPECT_EQ(app["Desktop Entry"]["MimeType"], "application/octet-stream;");
  EXPECT_EQ(app["Desktop Entry"]["NoDisplay"], "true");
  EXPECT_EQ(app["Desktop Entry"]["Terminal"], "false");

  for (const char* key : {kVerbKey, kCommandKey, "*\\SHELL\\Zembo", "*\\Shell\\ZEMBO\\Command"})
    EXPECT_TRUE(backend.KeyExists(HKEY_CLASSES_ROOT, key)) << key;
  // A second backend (a later run of the program) sees the same.
  XdgRegistryBackend later;
  EXPECT_TRUE(later.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
}

// The program path is outside input: whatever it holds, every entry must
// start exactly that program with exactly the clicked file.
TEST_F(XdgRegistry, AwkwardProgramPathsReachTheProgramIntact) {
  const std::vector<std::string> directories = {
      "plain",
      "with spaces",
      "it's \"quoted\"",
      "$HOME `id` $1",
      "back\\slash ~ & ; # * ? ( ) | < >",
  };
  for (const std::string& directory : directories) {
    SCOPED_TRACE(directory);
    fs::remove_all(data_);
    const fs::path program = root_ / directory / "zembo 2";
    const fs::path record = MakeRecordingProgram(program);
    XdgRegistryBackend backend;
    Register(backend, program.string());

    KeyFile service = ParseKeyFile(ServiceMenu());
    KeyFile nemo = ParseKeyFile(NemoAction());
    KeyFile app = ParseKeyFile(Application());
    EXPECT_EQ(ExecArguments(service["Desktop Action zembo"]["Exec"]),
              (std::vector<std::string>{program.string(), "%f"}));
    EXPECT_EQ(ExecArguments(nemo["Nemo Action"]["Exec"]),
              (std::vector<std::string>{program.string(), "%F"}));
    EXPECT_EQ(ExecArguments(app["Desktop Entry"]["Exec"]),
              (std::vector<std::string>{program.string(), "%f"}));

    // The GNOME Files script, run as the file manager runs it.
    const std::string clicked = "/pictures/it's a \"picture\" $1.png";
    fs::remove(record);
    EXPECT_EQ(RunProgram({Script().string(), clicked}), 0);
    EXPECT_EQ(RecordedArguments(record), (std::vector<std::string>{program.string(), clicked}));

    // The Nemo action as Nemo runs it with Quote=double: the clicked path in
    // double quotes in place of %F, the line then split into arguments by
    // the shell's quoting rules (those the Exec value is written in).
    const std::string spaced = "/my pictures/a  holiday photo.png";
    std::string line = Unescape(nemo["Nemo Action"]["Exec"]);
    ASSERT_TRUE(line.ends_with(" %F"));
    ASSERT_EQ(nemo["Nemo Action"]["Quote"], "double");
    line.replace(line.size() - 2, 2, "\"" + spaced + "\"");
    fs::remove(record);
    EXPECT_EQ(RunProgram({"/bin/sh", "-c", line}), 0) << line;
    EXPECT_EQ(RecordedArguments(record), (std::vector<std::string>{program.string(), spaced}));
  }
}

// Paths a desktop entry cannot name are refused before anything is written,
// with the character at fault named, where the write used to fail without a
// word or leave entries the desktop rejected.
TEST_F(XdgRegistry, ProgramPathsEntriesCannotNameAreRefusedByTheirCharacter) {
  struct Case {
    std::string program;
    std::string shown;  // the path as the message shows it
    std::string what;
    size_t at;
  };
  const Case cases[] = {
      {"/opt/100%/zembo", "/opt/100%/zembo", "a percent sign (\"%\")", 9},
      {"/opt/zembo %f", "/opt/zembo %f", "a percent sign (\"%\")", 12},
      {"/opt/line\nbreak/zembo", "/opt/line\\x0Abreak/zembo", "a control character (byte 0x0A)", 10},
      {"/opt/tab\t/zembo", "/opt/tab\\x09/zembo", "a control character (byte 0x09)", 9},
      {"/opt/del\x7F/zembo", "/opt/del\\x7F/zembo", "a control character (byte 0x7F)", 9},
      {"/opt/caf\xE9/zembo", "/opt/caf\\xE9/zembo", "the byte 0xE9, which is not UTF-8", 9},
      {"/opt/\xC3\xA4\xC0\xAF/zembo", "/opt/\xC3\xA4\\xC0\\xAF/zembo", "the byte 0xC0, which is not UTF-8", 8},
      {"/opt/\xED\xA0\x80/zembo", "/opt/\\xED\\xA0\\x80/zembo", "the byte 0xED, which is not UTF-8", 6},
      {"/opt/cut\xE2\x82", "/opt/cut\\xE2\\x82", "the byte 0xE2, which is not UTF-8", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    XdgRegistryBackend backend;
    try {
      Register(backend, c.program);
      ADD_FAILURE() << "registered";
    } catch (const ERegistryException& e) {
      EXPECT_EQ(e.Message(), "Cannot add the menu entries: the program's path \"" + c.shown + "\" holds " + c.what +
                                 " at byte " + std::to_string(c.at) +
                                 "; desktop entries cannot name such a path. Move the program to a path without it");
    }
    EXPECT_TRUE(AllFiles().empty());
    EXPECT_FALSE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
  }
  // Letters beyond ASCII are fine.
  XdgRegistryBackend backend;
  Register(backend, "/opt/K\xC3\xA4se \xF0\x9F\x98\x80/zembo");
  EXPECT_TRUE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
}

// The validator knows the Exec quoting rules, so it also checks them on an
// awkward path.
TEST_F(XdgRegistry, ApplicationEntryPassesTheValidator) {
  if (!ToolAvailable("desktop-file-validate"))
    GTEST_SKIP() << "desktop-file-validate is not installed (package desktop-file-utils)";
  const fs::path awkward = root_ / "it's \"odd\" $HOME `x` \\ ~ & ;#*?()|<>" / "zembo";
  const std::vector<std::string> programs = {"/usr/bin/zembo", awkward.string()};
  for (const std::string& program : programs) {
    SCOPED_TRACE(program);
    fs::remove_all(data_);
    XdgRegistryBackend backend;
    Register(backend, program);
    std::string command = "desktop-file-validate '" + Application().string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_EQ(output, "") << "the validator has remarks";
  }
}

// A real desktop-entry launcher as the second opinion on the Exec quoting.
// Its loader looks for the program before it turns %% into %, so it refuses
// any program whose path holds a percent sign; /r refuses such paths.
TEST_F(XdgRegistry, ApplicationEntryLaunchesTheProgram) {
  if (!ToolAvailable("gio")) GTEST_SKIP() << "gio is not installed (package libglib2.0-bin)";
  const fs::path program = root_ / "it's \"odd\" $HOME `x` \\ ~ & ;#*?()|<>" / "zembo";
  const fs::path record = MakeRecordingProgram(program);
  XdgRegistryBackend backend;
  Register(backend, program.string());
  const fs::path clicked = root_ / "a picture's name.png";
  WriteFile(clicked, "");
  ASSERT_EQ(RunProgram({"gio", "launch", Application().string(), clicked.string()}), 0);
  // The launcher does not wait for the program.
  for (int i = 0; i < 100 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(RecordedArguments(record),
            (std::vector<std::string>{program.string(), clicked.string()}));
}

TEST_F(XdgRegistry, LabelsStayOneLineAndOneFileName) {
  XdgRegistryBackend backend;
  Register(backend, "/usr/bin/zembo", " Copy\nto/clip\\board ");
  const std::string expectedLabel = " Copy to-clip\\board ";
  EXPECT_TRUE(fs::exists(Script(expectedLabel)));
  for (const fs::path& path : {ServiceMenu(), NemoAction(), Application()}) {
    KeyFile file = ParseKeyFile(path);
    for (auto& [group, keys] : file)
      if (keys.count("Name")) {
        EXPECT_EQ(Unescape(keys["Name"]), " Copy to/clip\\board ") << path << " [" << group << "]";
      }
  }

  // Another run does not know the label; the entry tells it which script is ours.
  XdgRegistryBackend later;
  EXPECT_TRUE(later.DeleteKey(HKEY_CLASSES_ROOT, kVerbKey));
  EXPECT_EQ(AllFiles(), std::set<std::string>{});
}

TEST_F(XdgRegistry, DeleteRemovesOnlyTheVerbsEntries) {
  // Neighbours that are not ours, including a user's own script under our label.
  const std::set<std::string> neighbours = {
      "applications/other.desktop", "kio/servicemenus/other.desktop",
      "nemo/actions/other.nemo_action", "nautilus/scripts/Other"};
  for (const std::string& file : neighbours) WriteFile(data_ / file, "[Desktop Entry]\n");
  WriteFile(Script(), "#!/bin/sh\nexec '/usr/bin/zembo' \"$1\"\nrm -rf \"$HOME/tmp\"\n",
            fs::perms(0755));

  XdgRegistryBackend backend;
  EXPECT_FALSE(backend.DeleteKey(HKEY_CLASSES_ROOT, kVerbKey));
  std::set<std::string> all = neighbours;
  all.insert("nautilus/scripts/Zembo to Clipboard");
  EXPECT_EQ(AllFiles(), all);

  // With the verb registered, deleting takes our four files and leaves the neighbours.
  fs::remove(Script());
  Register(backend, "/usr/bin/zembo");
  EXPECT_TRUE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
  EXPECT_TRUE(backend.DeleteKey(HKEY_CLASSES_ROOT, kVerbKey));
  EXPECT_EQ(AllFiles(), neighbours);
  EXPECT_FALSE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
  EXPECT_FALSE(backend.KeyExists(HKEY_CLASSES_ROOT, kCommandKey));
  EXPECT_FALSE(backend.DeleteKey(HKEY_CLASSES_ROOT, kVerbKey));

  // Deleting by the command key works the same; so does a partial install.
  Register(backend, "/usr/bin/zembo");
  fs::remove(NemoAction());
  EXPECT_TRUE(backend.DeleteKey(HKEY_CLASSES_ROOT, kCommandKey));
  EXPECT_EQ(AllFiles(), neighbours);
}

TEST_F(XdgRegistry, UnwritableDataHomeFailsTheWrite) {
  struct Case {
    const char* name;
    std::string blocked;  // a plain file where a folder should be
  };
  for (const Case& c : {Case{"data home", ""}, Case{"applications", "applications"},
                        Case{"nemo actions", "nemo/actions"}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(data_);
    WriteFile(c.blocked.empty() ? data_ : data_ / c.blocked, "not a folder");
    std::set<std::string> before = AllFiles();

    XdgRegistryBackend backend;
    TRegistry registry(backend);
    registry.SetRootKey(HKEY_CLASSES_ROOT);
    ASSERT_TRUE(registry.OpenKey(kCommandKey, true));
    EXPECT_THROW(registry.WriteString("", "/usr/bin/zembo \"%1\""), ERegistryException);
    // Nothing half-written stays behind, and the verb is not present.
    EXPECT_EQ(AllFiles(), before);
    EXPECT_FALSE(backend.KeyExists(HKEY_CLASSES_ROOT, kVerbKey));
  }
}

TEST_F(XdgRegistry, OnlyTheVerbKeysAndTheirDefaultValuesAreKnown) {
  XdgRegistryBackend backend;
  const HKEY root = HKEY_CLASSES_ROOT;
  EXPECT_TRUE(backend.CreateKey(root, kVerbKey));
  EXPECT_TRUE(backend.CreateKey(root, kCommandKey));
  for (const char* key :
       {"*\\shell", "*", "txtfile\\shell\\zembo", "*\\shell\\zembo\\other", "*\\shell\\..\\command",
        "*\\shell\\a/b\\command", "*\\shell\\zembo\\command\\x"}) {
    EXPECT_FALSE(backend.CreateKey(root, key)) << key;
    EXPECT_FALSE(backend.WriteString(root, key, "", "/usr/bin/zembo \"%1\"")) << key;
  }
  EXPECT_FALSE(backend.CreateKey(HKEY_CURRENT_USER, kVerbKey));
  EXPECT_FALSE(backend.WriteString(HKEY_CURRENT_USER, kCommandKey, "", "/usr/bin/zembo \"%1\""));
  // The command must be a program and the clicked file.
  for (const char* value :
       {"/usr/bin/zembo", "/usr/bin/zembo %1", " \"%1\"", "/usr/bin/zembo \"%1\" -x"})
    EXPECT_FALSE(backend.WriteString(root, kCommandKey, "", value)) << value;
  EXPECT_FALSE(backend.WriteString(root, kCommandKey, "Other", "/usr/bin/zembo \"%1\""));
  EXPECT_EQ(AllFiles(), std::set<std::string>{});
}

TEST(XdgExecQuoting, QuotesOnlyWhatNeedsIt) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/usr/bin/zembo", "/usr/bin/zembo"},
      {"/opt/50%/zembo", "/opt/50%%/zembo"},
      {"/opt/my apps/zembo", "\"/opt/my apps/zembo\""},
      {"/opt/it's", "\"/opt/it's\""},
      {"/a\"b`c$d\\e", "\"/a\\\"b\\`c\\$d\\\\e\""},
      {"/a b/100%", "\"/a b/100%%\""},
      {"/x~y", "\"/x~y\""},
  };
  for (const auto& [path, quoted] : cases) EXPECT_EQ(QuoteExecArgument(path), quoted) << path;
}

}  // namespace
}  // namespace zembo
