/*
 * Windows side of user messages: NeedsMessageBox checks whether a standard stream leads anywhere,
 * ShowMessageBox converts its UTF-8 text to wide for MessageBoxW, and ModuleFileName asks for the
 * program's path, growing its buffer when the answer is cut short.
 */
#ifdef _WIN32

#include "platform/win32/win32_messages.h"

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace zembo {

bool NeedsMessageBox(TMessageStream stream) {
  HANDLE handle = ::GetStdHandle(stream == TMessageStream::output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return true;
  // A console, pipe or disk file reports a known type and gets no box; a missing handle or
  // FILE_TYPE_UNKNOWN does.
  return ::GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

void ShowMessageBox(const std::string& title, const std::string& text, bool error) {
  const UINT style = MB_OK | MB_SETFOREGROUND | (error ? MB_ICONERROR : 0u);
  ::MessageBoxW(nullptr, WideFromUtf8(text).c_str(), WideFromUtf8(title).c_str(), style);
}

void SystemBeep(unsigned type) { ::MessageBeep(type); }

std::string ModuleFileName() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "zembo.exe";
    // A length equal to the buffer size means the path was cut short.
    if (length < path.size()) {
      path.resize(length);
      return Utf8FromWide(path);
    }
    // Cut short: the path is longer than MAX_PATH.
    if (path.size() >= 32768) return "zembo.exe";
    // Doubling from MAX_PATH (260) reaches 33280 after seven steps; a path still cut short there
    // answers the fixed name.
    path.resize(path.size() * 2);
  }
}

}  // namespace zembo

#endif  // _WIN32
