/*
 * Implements the registry backend with the wide registry API, mapping the platform's roots onto
 * the system's: the classes root becomes HKEY_CLASSES_ROOT and any other root HKEY_CURRENT_USER.
 * For the classes root, writes try the machine's view first and go to the user's Software\Classes
 * only when access is denied, or go there directly with userClassesOnly_, while lookups and
 * deletes cover both places. Each helper opens, uses and drops its key in one call, the Key guard
 * closing whatever handle it was given.
 */
#ifdef _WIN32

#include "platform/win32/win32_registry.h"

#include <cstdint>

#include "platform/win32/wide_text.h"
#include "platform/win32/windows_api.h"

// The system's HKEY and its root macros share their names with the platform
// layer's own: the calls live outside namespace zembo, where the names are
// the system's.
namespace {

constexpr uint32_t kClassesRoot = 0x80000000u;
// Joined by plain concatenation: "*\shell" becomes "Software\Classes\*\shell" under
// HKEY_CURRENT_USER, the trailing backslash making the join.
const wchar_t* const kUserClasses = L"Software\\Classes\\";

bool IsClassesRoot(zembo::HKEY root) { return static_cast<uint32_t>(root) == kClassesRoot; }

// Copied out of the macros here, outside zembo, so the member functions below reach the system's
// roots past the namesakes.
const HKEY kSystemClassesRoot = HKEY_CLASSES_ROOT;
const HKEY kSystemCurrentUser = HKEY_CURRENT_USER;

// Every root that is not the classes root maps to the current user.
HKEY SystemRoot(zembo::HKEY root) { return IsClassesRoot(root) ? kSystemClassesRoot : kSystemCurrentUser; }

// A key opened or made, closed when it goes.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (handle_ != nullptr) ::RegCloseKey(handle_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For the calls that fill in a handle; whatever they store is closed by the destructor.
  HKEY* Out() { return &handle_; }
  HKEY Handle() const { return handle_; }

 private:
  HKEY handle_ = nullptr;
};

LSTATUS Open(HKEY root, const std::wstring& path, REGSAM access, Key& key) {
  return ::RegOpenKeyExW(root, path.c_str(), 0, access, key.Out());
}

LSTATUS Create(HKEY root, const std::wstring& path) {
  // The key is closed at once: callers only need it to exist, and an existing key opens without
  // error.
  Key key;
  return ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, key.Out(),
                           nullptr);
}

LSTATUS SetString(HKEY root, const std::wstring& path, const std::wstring& name, const std::wstring& value) {
  Key key;
  LSTATUS status = Open(root, path, KEY_SET_VALUE, key);
  if (status != ERROR_SUCCESS) return status;
  // REG_SZ size in bytes counts the terminator: "abc" gives (3 + 1) * 2 = 8.
  const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
  return ::RegSetValueExW(key.Handle(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          bytes);
}

bool Exists(HKEY root, const std::wstring& path) {
  Key key;
  return Open(root, path, KEY_READ, key) == ERROR_SUCCESS;
}

bool DeleteTree(HKEY root, const std::wstring& path) {
  // A missing key answers false without trying to delete.
  if (!Exists(root, path)) return false;
  return ::RegDeleteTreeW(root, path.c_str()) == ERROR_SUCCESS && ::RegDeleteKeyW(root, path.c_str()) == ERROR_SUCCESS;
}

// Whether the key holds neither subkeys nor values.
bool IsEmptyKey(HKEY root, const std::wstring& path) {
  Key key;
  // A key that cannot be opened counts as not empty, which stops the caller's parent clean-up
  // there.
  if (Open(root, path, KEY_READ, key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  if (::RegQueryInfoKeyW(key.Handle(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                         nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return false;
  return subkeys == 0 && values == 0;
}

// Only this status sends a write on to the user's classes; any other failure at the machine's
// classes is the answer.
bool Denied(LSTATUS status) { return status == ERROR_ACCESS_DENIED; }

}  // namespace

namespace zembo {

bool Win32RegistryBackend::KeyExists(HKEY root, const std::string& key) {
  const std::wstring path = WideFromUtf8(key);
  if (Exists(SystemRoot(root), path)) return true;
  // The user's classes directly as well: not every system merges them into
  // HKEY_CLASSES_ROOT's view (Wine does not).
  return IsClassesRoot(root) && Exists(kSystemCurrentUser, kUserClasses + path);
}

bool Win32RegistryBackend::CreateKey(HKEY root, const std::string& key) {
  const std::wstring path = WideFromUtf8(key);
  // Roots other than the classes root have a single place and no fallback.
  if (!IsClassesRoot(root)) return Create(SystemRoot(root), path) == ERROR_SUCCESS;
  if (!userClassesOnly_) {
    const LSTATUS status = Create(kSystemClassesRoot, path);
    // Success, or a failure not about rights, ends here.
    if (!Denied(status)) return status == ERROR_SUCCESS;
  }
  return Create(kSystemCurrentUser, kUserClasses + path) == ERROR_SUCCESS;
}

bool Win32RegistryBackend::WriteString(HKEY root, const std::string& key, const std::string& name,
                                       const std::string& value) {
  const std::wstring path = WideFromUtf8(key), wideName = WideFromUtf8(name), wideValue = WideFromUtf8(value);
  if (!IsClassesRoot(root)) return SetString(SystemRoot(root), path, wideName, wideValue) == ERROR_SUCCESS;
  if (!userClassesOnly_) {
    const LSTATUS status = SetString(kSystemClassesRoot, path, wideName, wideValue);
    // Same order as CreateKey: the machine's classes, then the user's on access denied.
    if (!Denied(status)) return status == ERROR_SUCCESS;
  }
  return SetString(kSystemCurrentUser, kUserClasses + path, wideName, wideValue) == ERROR_SUCCESS;
}

bool Win32RegistryBackend::DeleteKey(HKEY root, const std::string& key) {
  const std::wstring path = WideFromUtf8(key);
  if (!IsClassesRoot(root)) return DeleteTree(SystemRoot(root), path);
  const std::wstring userPath = kUserClasses + path;
  // deleted is true when either place had the key and lost it.
  bool deleted = DeleteTree(kSystemCurrentUser, userPath);
  if (!userClassesOnly_) deleted |= DeleteTree(kSystemClassesRoot, path);
  // Making the key in the user's classes made its parents too ("*",
  // "*\shell"); left empty, they go as well.
  for (size_t cut = userPath.rfind(L'\\'); cut != std::wstring::npos && cut > wcslen(kUserClasses) - 1;
       cut = userPath.rfind(L'\\', cut - 1)) {
    // cut steps back over the backslashes, stopping before the one ending the prefix: for
    // "Software\Classes\*\shell\open" the parents tried are "...\*\shell" then "...\*"; the first
    // that is not empty or will not go ends the walk.
    const std::wstring parent = userPath.substr(0, cut);
    if (!IsEmptyKey(kSystemCurrentUser, parent) || ::RegDeleteKeyW(kSystemCurrentUser, parent.c_str()) != ERROR_SUCCESS)
      break;
  }
  // The answer is about the key itself; the parents' clean-up does not change it.
  return deleted;
}

}  // namespace zembo

#endif  // _WIN32
