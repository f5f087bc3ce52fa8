// The Explorer verb in the Windows registry: zembo.exe /r writes it, this
// test reads the registry itself, zembo.exe /u takes exactly it away.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <cwchar>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "platform/picture.h"
#include "platform/registry.h"
#include "platform/win32/wide_text.h"
#include "platform/win32/win32_files.h"
#include "platform/win32/win32_registry.h"
#include "support/run_program.h"
#include "platform/win32/windows_api.h"

// The registry as any other program reads it. The system's HKEY and root
// names clash with the platform layer's, so these live outside zembo.
namespace {

// The key's default value, or nothing when the key is not there.
std::optional<std::wstring> DefaultValue(HKEY root, const wchar_t* key) {
  DWORD bytes = 0;
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (::RegGetValueW(root, key, nullptr, RRF_RT_REG_SZ, nullptr, value.data(), &bytes) != ERROR_SUCCESS)
    return std::nullopt;
  value.resize(wcslen(value.c_str()));
  return value;
}

bool ClassesKeyExists(const wchar_t* key) {
  HKEY handle = nullptr;
  if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

bool UserClassesKeyExists(const std::wstring& key) {
  HKEY handle = nullptr;
  const std::wstring path = L"Software\\Classes\\" + key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  ::RegCloseKey(handle);
  return true;
}

std::optional<std::wstring> ClassesDefaultValue(const wchar_t* key) { return DefaultValue(HKEY_CLASSES_ROOT, key); }

}  // namespace

namespace zembo {
namespace {

struct KeyCase {
  const wchar_t* key;         // under HKEY_CLASSES_ROOT
  std::wstring value;         // its default value
};

TEST(Win32Registry, VerbIsWrittenAndRemoved) {
  const std::wstring program = WideFromUtf8(FullPathName(testing::ProgramPath("zembo")));
  const testing::ProgramResult registered = testing::RunProgram("zembo", {"/r"});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  EXPECT_EQ(registered.out, "Zembo registered to run in Menu\r\n");  // console text
  // The command: the program's full path in quotes, a blank, "%1" in quotes.
  const KeyCase keys[] = {
      {L"*\\shell\\zembo", L"Zembo to Clipboard"},
      {L"*\\shell\\zembo\\command", L"\"" + program + L"\" \"%1\""},
  };
  for (const KeyCase& k : keys) {
    const std::optional<std::wstring> value = ClassesDefaultValue(k.key);
    ASSERT_TRUE(value.has_value()) << Utf8FromWide(k.key);
    // The same file, whatever case the system reports its path in.
    EXPECT_EQ(AsciiLowerCase(Utf8FromWide(*value)), AsciiLowerCase(Utf8FromWide(k.value)));
  }

  const testing::ProgramResult unregistered = testing::RunProgram("zembo", {"/u"});
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "Zembo unregistered\r\n");
  for (const KeyCase& k : keys) EXPECT_FALSE(ClassesKeyExists(k.key)) << Utf8FromWide(k.key);
  // The key other verbs live under stays.
  EXPECT_TRUE(ClassesKeyExists(L"*"));
}

// Without administrator rights the verb goes to the user's own classes, and
// /u leaves no empty key behind there.
TEST(Win32Registry, UserClassesTakeTheVerbWhenTheMachineIsNotWritable) {
  ASSERT_FALSE(UserClassesKeyExists(L"*\\shell\\zembo"));
  const bool shellBefore = UserClassesKeyExists(L"*\\shell");
  SetRegistryBackend(std::make_unique<Win32RegistryBackend>(true));
  RegisterShellVerb();
  EXPECT_TRUE(UserClassesKeyExists(L"*\\shell\\zembo\\command"));
  EXPECT_FALSE(ClassesKeyExists(L"*\\shell\\zembo") && !UserClassesKeyExists(L"*\\shell\\zembo"));
  UnregisterShellVerb();
  EXPECT_FALSE(UserClassesKeyExists(L"*\\shell\\zembo"));
  EXPECT_EQ(UserClassesKeyExists(L"*\\shell"), shellBefore);
  SetRegistryBackend(nullptr);
}

}  // namespace
}  // namespace zembo

#endif  // _WIN32
