#include "platform/xdg/xdg_registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/exceptions.h"
#include "platform/picture.h"

namespace zembo {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kDefaultLabel = "Zembo to Clipboard";
// The command value is the program followed by this: the file the user clicked.
constexpr std::string_view kCommandSuffix = " \"%1\"";

constexpr std::string_view kScriptHead = "#!/bin/sh\nexec ";
constexpr std::string_view kScriptTail = " \"$1\"\n";

struct VerbKey {
  std::string verb;  // lower case: keys compare without regard to case, file names do not
  bool command = false;
};

// Verb names become file names and a group name in the service menu, so only
// plain names are taken.
bool IsPlainName(std::string_view name) {
  if (name.empty() || name.front() == '.') return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// "*\shell\<verb>" or "*\shell\<verb>\command" under HKEY_CLASSES_ROOT; any
// other key is not something a file manager has.
std::optional<VerbKey> ParseKey(HKEY root, const std::string& key) {
  if (root != HKEY_CLASSES_ROOT) return std::nullopt;
  std::vector<std::string> parts;
  std::string lower = AsciiLowerCase(key);
  size_t start = 0;
  for (;;) {
    size_t end = lower.find('\\', start);
    parts.push_back(lower.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  if (parts.size() < 3 || parts.size() > 4 || parts[0] != "*" || parts[1] != "shell")
    return std::nullopt;
  if (parts.size() == 4 && parts[3] != "command") return std::nullopt;
  if (!IsPlainName(parts[2])) return std::nullopt;
  return VerbKey{parts[2], parts.size() == 4};
}

// Menu labels are one line of text; control characters (a newline above all)
// would break the entry files, so they become blanks.
std::string CleanLabel(std::string_view label) {
  std::string clean(label);
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  if (clean.find_first_not_of(' ') == std::string::npos) return std::string(kDefaultLabel);
  return clean;
}

// The label names the script file, so it must stay one name inside the folder.
std::string ScriptFileName(const std::string& label) {
  std::string name = label;
  for (char& c : name)
    if (c == '/') c = '-';
  if (name == "." || name == "..") return std::string(kDefaultLabel);
  return name;
}

// A value as a desktop file stores it: the reader turns \\, \n, \t, \r and \s
// back into characters before anything else sees the value. A leading or
// trailing blank would be trimmed, so those are written as \s.
std::optional<std::string> EscapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    char c = value[i];
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case ' ': out += (i == 0 || i + 1 == value.size()) ? "\\s" : " "; break;
      default:
        // No escape exists for the other control characters.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        out += c;
    }
  }
  return out;
}

std::string UnescapeValue(std::string_view value) {
  std::string out;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    switch (value[++i]) {
      case 's': out += ' '; break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case '\\': out += '\\'; break;
      default: out += '\\'; out += value[i];
    }
  }
  return out;
}

std::string ShellQuote(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

// Whether the script holds exactly what WriteString writes, for some program:
// only such a script is ours to delete.
bool IsOurScript(const std::string& content) {
  if (content.size() < kScriptHead.size() + kScriptTail.size() + 2) return false;
  if (!content.starts_with(kScriptHead) || !content.ends_with(kScriptTail)) return false;
  std::string_view quoted(content);
  quoted.remove_prefix(kScriptHead.size());
  quoted.remove_suffix(kScriptTail.size());
  if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'') return false;
  quoted = quoted.substr(1, quoted.size() - 2);
  // Inside, a quote may only appear as the '\'' of ShellQuote.
  for (size_t i = 0; i < quoted.size(); ++i) {
    if (quoted[i] != '\'') continue;
    if (quoted.substr(i, 4) != "'\\''") return false;
    i += 3;
  }
  return true;
}

// The length of the UTF-8 sequence starting at text[at], 0 when the bytes
// there are not one (a stray continuation byte, a cut sequence, an overlong
// form, a surrogate, a value beyond U+10FFFF).
size_t Utf8SequenceLength(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length = 0;
  uint32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) length = 2, value = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) length = 3, value = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) length = 4, value = lead & 0x07;
  else return 0;
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    value = (value << 6) | (byte(at + i) & 0x3F);
  }
  const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < smallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  return length;
}

// The path with its control characters and its bytes that are not UTF-8
// written as \xNN, so a message can show it.
std::string Printable(std::string_view path) {
  std::string out;
  for (size_t i = 0; i < path.size();) {
    const size_t length = Utf8SequenceLength(path, i);
    const auto c = static_cast<unsigned char>(path[i]);
    if (length == 0 || c < 0x20 || c == 0x7F) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
      ++i;
      continue;
    }
    out.append(path.substr(i, length));
    i += length;
  }
  return out;
}

// Why a desktop entry cannot name the program, empty when it can. Entries are
// UTF-8 text; a control character has no place in a command line; and a
// percent sign, though an entry may write it as "%%", is taken for a field
// code by launchers that look for the program before they undo the doubling,
// so the menu entry would be written and then refused on every click.
std::string ProgramPathTrouble(std::string_view program) {
  for (size_t i = 0; i < program.size();) {
    const auto c = static_cast<unsigned char>(program[i]);
    std::string what;
    if (c == '%') {
      what = "a percent sign (\"%\")";
    } else if (c < 0x20 || c == 0x7F) {
      char text[48];
      std::snprintf(text, sizeof text, "a control character (byte 0x%02X)", c);
      what = text;
    } else if (const size_t length = Utf8SequenceLength(program, i); length == 0) {
      char text[48];
      std::snprintf(text, sizeof text, "the byte 0x%02X, which is not UTF-8", c);
      what = text;
    } else {
      i += length;
      continue;
    }
    return FormatText(
        "Cannot add the menu entries: the program's path \"%s\" holds %s at byte %s; "
        "desktop entries cannot name such a path. Move the program to a path without it",
        {Printable(program), what, std::to_string(i + 1)});
  }
  return {};
}

struct EntryFiles {
  fs::path serviceMenu, nemoAction, application, scriptFolder;
};

EntryFiles FilesOf(const std::string& dataHome, const std::string& verb) {
  fs::path home(dataHome);
  return {home / "kio" / "servicemenus" / (verb + ".desktop"),
          home / "nemo" / "actions" / (verb + ".nemo_action"),
          home / "applications" / (verb + ".desktop"), home / "nautilus" / "scripts"};
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int Get() const { return fd_; }
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Writes through a hidden temporary file in the same folder and renames it
// into place, so a file manager never reads a half-written entry.
bool WriteFileAtomically(const fs::path& path, std::string_view content, mode_t mode) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec || !fs::is_directory(path.parent_path(), ec)) return false;

  std::string hidden = ".";
  hidden += path.filename().string();
  hidden += ".XXXXXX";
  std::string temp = (path.parent_path() / hidden).string();
  FileDescriptor fd(::mkstemp(temp.data()));
  if (fd.Get() < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < content.size();) {
    ssize_t n = ::write(fd.Get(), content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  // mkstemp makes the file private; the entries are ordinary user files.
  ok = ok && ::fchmod(fd.Get(), mode) == 0 && ::fsync(fd.Get()) == 0;
  ok = fd.Close() && ok;
  ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> ReadSmallFile(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::symlink_status(path, ec)) || fs::file_size(path, ec) > 64 * 1024)
    return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The label our applications entry was written with, so that /u finds the
// script even when the label is not the default one.
std::optional<std::string> LabelOfEntry(const fs::path& application) {
  std::optional<std::string> content = ReadSmallFile(application);
  if (!content) return std::nullopt;
  size_t pos = 0;
  while (pos < content->size()) {
    size_t end = content->find('\n', pos);
    if (end == std::string::npos) end = content->size();
    std::string_view line(content->data() + pos, end - pos);
    if (line.starts_with("Name=")) return UnescapeValue(line.substr(5));
    pos = end + 1;
  }
  return std::nullopt;
}

bool RemoveFile(const fs::path& path) {
  std::error_code ec;
  return fs::remove(path, ec);
}

}  // namespace

bool XdgRegistryBackend::KeyExists(HKEY root, const std::string& key) {
  std::optional<VerbKey> parsed = ParseKey(root, key);
  std::string home = DataHome();
  if (!parsed || home.empty()) return false;
  std::error_code ec;
  return fs::exists(FilesOf(home, parsed->verb).application, ec);
}

// Nothing is made on disk until the command arrives: the entries need both
// the label and the program, and a folder made for nothing helps no one.
bool XdgRegistryBackend::CreateKey(HKEY root, const std::string& key) {
  return ParseKey(root, key).has_value() && !DataHome().empty();
}

bool XdgRegistryBackend::WriteString(HKEY root, const std::string& key, const std::string& name,
                                     const std::string& value) {
  std::optional<VerbKey> parsed = ParseKey(root, key);
  std::string home = DataHome();
  if (!parsed || !name.empty() || home.empty()) return false;
  if (!parsed->command) {
    label_ = value;
    return true;
  }

  if (value.size() <= kCommandSuffix.size() || !value.ends_with(kCommandSuffix)) return false;
  const std::string program = value.substr(0, value.size() - kCommandSuffix.size());
  // Said plainly before anything is written, rather than a bare write failure.
  if (std::string trouble = ProgramPathTrouble(program); !trouble.empty()) throw ERegistryException(trouble);
  const std::string label = CleanLabel(label_.empty() ? kDefaultLabel : label_);
  const std::string& verb = parsed->verb;

  std::optional<std::string> nameValue = EscapeValue(label);
  std::optional<std::string> execProgram = EscapeValue(QuoteExecArgument(program));
  if (!nameValue || !execProgram) return false;

  const EntryFiles files = FilesOf(home, verb);
  const fs::path script = files.scriptFolder / ScriptFileName(label);

  const std::string serviceMenu =
      "[Desktop Entry]\n"
      "Type=Service\n"
      // Older file managers of the same desktop list a service menu only with this key.
      "X-KDE-ServiceTypes=KonqPopupMenu/Plugin\n"
      "MimeType=all/allfiles;\n"
      "Actions=" + verb + ";\n"
      "\n"
      "[Desktop Action " + verb + "]\n"
      "Name=" + *nameValue + "\n"
      "Icon=edit-copy\n"
      "Exec=" + *execProgram + " %f\n";
  const std::string scriptText =
      std::string(kScriptHead) + ShellQuote(program) + std::string(kScriptTail);
  const std::string nemoAction =
      "[Nemo Action]\n"
      "Name=" + *nameValue + "\n"
      "Comment=Copy the picture and the file to the clipboard\n"
      "Exec=" + *execProgram + " %F\n"
      // Without it, releases that put the clicked path in as it stands split
      // a path holding a blank into several arguments.
      "Quote=double\n"
      "Icon-Name=edit-copy\n"
      "Selection=s\n"
      "Extensions=any;\n";
  const std::string application =
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Version=1.0\n"
      "Name=" + *nameValue + "\n"
      "Exec=" + *execProgram + " %f\n"
      "MimeType=application/octet-stream;\n"
      "NoDisplay=true\n"
      "Terminal=false\n";

  // The applications entry is what makes the verb count as present, so it
  // comes last; a failure takes back what this call wrote, leaving the verb
  // absent and a later /r free to try again.
  struct Output {
    const fs::path& path;
    const std::string& content;
    mode_t mode;
  };
  const Output outputs[] = {{files.serviceMenu, serviceMenu, 0755},
                            {script, scriptText, 0755},
                            {files.nemoAction, nemoAction, 0644},
                            {files.application, application, 0644}};
  for (size_t i = 0; i < std::size(outputs); ++i) {
    if (WriteFileAtomically(outputs[i].path, outputs[i].content, outputs[i].mode)) continue;
    for (size_t j = 0; j < i; ++j) RemoveFile(outputs[j].path);
    return false;
  }
  return true;
}

bool XdgRegistryBackend::DeleteKey(HKEY root, const std::string& key) {
  std::optional<VerbKey> parsed = ParseKey(root, key);
  std::string home = DataHome();
  if (!parsed || home.empty()) return false;
  const EntryFiles files = FilesOf(home, parsed->verb);

  // The script is named by its label, which /u is not told: look under the
  // label the entry was written with, the label set in this process, and the
  // default one, and take only a script that is exactly what we write.
  std::vector<std::string> labels{std::string(kDefaultLabel)};
  if (std::optional<std::string> written = LabelOfEntry(files.application))
    labels.push_back(*written);
  if (!label_.empty()) labels.push_back(label_);

  bool removed = false;
  for (const std::string& label : labels) {
    fs::path script = files.scriptFolder / ScriptFileName(CleanLabel(label));
    std::optional<std::string> content = ReadSmallFile(script);
    if (content && IsOurScript(*content)) removed = RemoveFile(script) || removed;
  }
  removed = RemoveFile(files.serviceMenu) || removed;
  removed = RemoveFile(files.nemoAction) || removed;
  // Last, for the same reason it is written last.
  removed = RemoveFile(files.application) || removed;
  return removed;
}

std::string XdgRegistryBackend::DataHome() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  // Without a usable HOME the password database knows the home folder; a
  // relative or empty base would put the entries somewhere arbitrary.
  std::string home;
  if (const char* env = std::getenv("HOME"); env != nullptr && env[0] == '/') {
    home = env;
  } else if (const passwd* pw = ::getpwuid(::getuid());
             pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    home = pw->pw_dir;
  }
  if (home.empty()) return {};
  return (fs::path(home) / ".local" / "share").string();
}

std::string QuoteExecArgument(const std::string& path) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  const bool quote = path.find_first_of(kReserved) != std::string::npos;
  if (quote) out += '"';
  for (char c : path) {
    if (c == '%') {
      out += "%%";
      continue;
    }
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

}  // namespace zembo
