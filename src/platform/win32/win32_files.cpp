#ifdef _WIN32

#include "platform/win32/win32_files.h"

#include <fcntl.h>
#include <io.h>

#include "platform/exceptions.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

namespace zembo {

std::wstring FullPathNameWide(const std::wstring& fileName) {
  if (fileName.empty()) return fileName;
  DWORD needed = ::GetFullPathNameW(fileName.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return fileName;
  std::wstring full(needed, L'\0');
  DWORD length = ::GetFullPathNameW(fileName.c_str(), needed, full.data(), nullptr);
  if (length == 0 || length >= needed) return fileName;
  full.resize(length);
  return full;
}

std::string FullPathName(const std::string& fileName) {
  if (fileName.empty()) return fileName;
  return Utf8FromWide(FullPathNameWide(WideFromUtf8(fileName)));
}

namespace {

[[noreturn]] void Refuse(bool writing, const std::string& fileName, const std::string& reason) {
  if (writing)
    throw EFCreateError(FormatText("Cannot create file \"%s\". %s", {FullPathName(fileName), reason}));
  throw EFOpenError(FormatText("Cannot open file \"%s\". %s", {FullPathName(fileName), reason}));
}

bool IsDirectory(const std::wstring& name) {
  const DWORD attributes = ::GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

int OpenFileDescriptor(const std::string& fileName, bool writing, int64_t* size) {
  const std::wstring name = WideFromUtf8(fileName);
  // An empty name, or one with a zero byte inside, names no file; the system
  // would see a different (shorter) name.
  if (name.empty() || name.find(L'\0') != std::wstring::npos)
    Refuse(writing, fileName, SystemErrorMessage(ERROR_INVALID_NAME));
  // Reserved device names (CON, NUL, COM1, ...) name a device wherever they
  // stand in a path, and the system's full path shows it: "\\.\CON". A
  // device is never opened: reading a serial port or the console is no
  // picture, and only files on a disk are written.
  if (!name.starts_with(L"\\\\") && FullPathNameWide(name).starts_with(L"\\\\.\\"))
    Refuse(writing, fileName, "Not a regular file but a device");
  HANDLE file = writing ? ::CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                        FILE_ATTRIBUTE_NORMAL, nullptr)
                        : ::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                        FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // The system says only "Access denied" for a directory.
    if (IsDirectory(name)) Refuse(writing, fileName, "Is a directory");
    Refuse(writing, fileName, SystemErrorMessage(error));
  }
  // Other ways to a device (a pipe's or a volume's name) end here.
  if (::GetFileType(file) != FILE_TYPE_DISK) {
    ::CloseHandle(file);
    Refuse(writing, fileName, "Not a regular file but a device");
  }
  LARGE_INTEGER length{};
  if (!::GetFileSizeEx(file, &length)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(file);
    Refuse(writing, fileName, SystemErrorMessage(error));
  }
  *size = length.QuadPart;
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(file),
                                   (writing ? _O_WRONLY : _O_RDONLY) | _O_BINARY);
  if (fd < 0) {
    ::CloseHandle(file);
    Refuse(writing, fileName, "Too many open files");
  }
  return fd;
}

}  // namespace zembo

#endif  // _WIN32
