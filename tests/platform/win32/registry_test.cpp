// The Explorer verb in the Windows registry: zembo.exe /r writes it, the
// system's reg.exe reads it, zembo.exe /u takes exactly it away.
#ifdef _WIN32

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/frontend.h"
#include "platform/registry.h"
#include "platform/win32/win32_registry.h"
#include "support/run_program.h"
#include "support/xvfb.h"

namespace zembo {
namespace {

testing::ToolResult Reg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"C:\\windows\\system32\\reg.exe"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testing::RunTool(argv, {});
}

struct KeyCase {
  const char* key;        // under HKEY_CLASSES_ROOT
  std::string value;      // its default value
};

TEST(Win32Registry, VerbIsWrittenAndRemovedWithReg) {
  const std::string program = testing::ProgramPath("zembo");
  // The program's path as the system reports it, quoted, then the file.
  const KeyCase keys[] = {
      {"HKCR\\*\\shell\\zembo", "Zembo to Clipboard"},
      {"HKCR\\*\\shell\\zembo\\command", ""},
  };
  const testing::ProgramResult registered = testing::RunProgram("zembo", {"/r"});
  ASSERT_EQ(registered.exitCode, 0) << registered.err;
  EXPECT_EQ(registered.out, "Zembo registered to run in Menu\r\n");  // console text
  for (const KeyCase& k : keys) {
    const testing::ToolResult query = Reg({"query", k.key, "/ve"});
    EXPECT_EQ(query.exitCode, 0) << k.key;
    EXPECT_NE(query.out.find("REG_SZ"), std::string::npos) << query.out;
    if (!k.value.empty()) {
      EXPECT_NE(query.out.find(k.value), std::string::npos) << query.out;
    }
  }
  // The command: the program's full path in quotes, a blank, "%1" in quotes.
  const testing::ToolResult command = Reg({"query", "HKCR\\*\\shell\\zembo\\command", "/ve"});
  const size_t quote = command.out.find('"');
  ASSERT_NE(quote, std::string::npos) << command.out;
  std::string value = command.out.substr(quote);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.pop_back();
  ASSERT_GE(value.size(), 7u);
  EXPECT_EQ(value.substr(value.size() - 5), " \"%1\"");
  const std::string quotedProgram = value.substr(0, value.size() - 5);
  EXPECT_EQ(quotedProgram.front(), '"');
  EXPECT_EQ(quotedProgram.back(), '"');
  EXPECT_NE(quotedProgram.find("zembo.exe"), std::string::npos) << quotedProgram;

  const testing::ProgramResult unregistered = testing::RunProgram("zembo", {"/u"});
  ASSERT_EQ(unregistered.exitCode, 0) << unregistered.err;
  EXPECT_EQ(unregistered.out, "Zembo unregistered\r\n");
  for (const KeyCase& k : keys) EXPECT_NE(Reg({"query", k.key}).exitCode, 0) << k.key << " is still there";
  // The key other verbs live under stays.
  EXPECT_EQ(Reg({"query", "HKCR\\*"}).exitCode, 0);
}

bool KeyExists(const std::string& key) { return Reg({"query", key}).exitCode == 0; }

// Without administrator rights the verb goes to the user's own classes, and
// /u leaves no empty key behind there.
TEST(Win32Registry, UserClassesTakeTheVerbWhenTheMachineIsNotWritable) {
  ASSERT_FALSE(KeyExists("HKCU\\Software\\Classes\\*\\shell\\zembo"));
  const bool starBefore = KeyExists("HKCU\\Software\\Classes\\*");
  SetRegistryBackend(std::make_unique<Win32RegistryBackend>(true));
  RegisterShellVerb();
  EXPECT_TRUE(KeyExists("HKCU\\Software\\Classes\\*\\shell\\zembo\\command"));
  TRegistry registry;
  registry.SetRootKey(HKEY_CLASSES_ROOT);
  EXPECT_TRUE(registry.KeyExists(kVerbCommandKey));  // the merged view shows it
  UnregisterShellVerb();
  EXPECT_FALSE(KeyExists("HKCU\\Software\\Classes\\*\\shell\\zembo"));
  EXPECT_EQ(KeyExists("HKCU\\Software\\Classes\\*"), starBefore);
  SetRegistryBackend(nullptr);
}

}  // namespace
}  // namespace zembo

#endif  // _WIN32
