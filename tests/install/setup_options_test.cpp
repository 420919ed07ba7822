#include "install/setup_options.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

// The argument list starts with the program path, as a real command line does, and the flags are
// the state expected after parsing it.
struct SwitchCase {
  const char* name;
  std::vector<std::wstring> args;
  bool autoStart, silent, noShortcut;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the struct. Without it a failure would show the row as raw bytes.
void PrintTo(const SwitchCase& c, std::ostream* os) {
  *os << c.name;
}

// Switches match as whole arguments in any letter case, and -slient is the spelling that the
// parser accepts. Thus -slient=1 and -slien set nothing, and a first element of -slient is skipped
// as the program path. Every row expects autoStart to be true: none of these switches turns it
// off.
const SwitchCase kSwitchCases[] = {
    {"no arguments", {L"setup.exe"}, true, false, false},
    {"empty list", {}, true, false, false},
    {"silent", {L"setup.exe", L"-slient"}, true, true, false},
    {"upper case", {L"setup.exe", L"-SLIENT"}, true, true, false},
    {"silent run", {L"setup.exe", L"-SlientRun"}, true, true, false},
    {"autostart alone changes nothing",
     {L"setup.exe", L"-autostart"},
     true,
     false,
     false},
    {"silent without shortcut still starts",
     {L"setup.exe", L"-noshortcut", L"-slient"},
     true,
     true,
     true},
    {"repeated", {L"setup.exe", L"-slient", L"-slient"}, true, true, false},
    // Near misses are not switches.
    {"correct spelling is not a switch",
     {L"setup.exe", L"-silent"},
     true,
     false,
     false},
    {"slash form", {L"setup.exe", L"/slient"}, true, false, false},
    {"attached value", {L"setup.exe", L"-slient=1"}, true, false, false},
    {"prefix", {L"setup.exe", L"-slien"}, true, false, false},
    {"program path is not read", {L"-slient"}, true, false, false},
};

class SetupOptionsTest : public ::testing::TestWithParam<SwitchCase> {};

TEST_P(SetupOptionsTest, SetsFlagsFromSwitches) {
  SetupOptions options;
  options.parseCommandLine(GetParam().args);
  EXPECT_EQ(options.autoStart(), GetParam().autoStart);
  EXPECT_EQ(options.silent(), GetParam().silent);
  EXPECT_EQ(options.noShortcut(), GetParam().noShortcut);
}

// No name generator is given, so tests are numbered by row, and inserting a row renumbers those
// after it.
INSTANTIATE_TEST_SUITE_P(Cases,
                         SetupOptionsTest,
                         ::testing::ValuesIn(kSwitchCases));

struct ValueCase {
  const char* name;
  std::vector<std::wstring> args;
  const char* installFolder;
  const char* logFile;
  bool silent;
  const char* language = "";
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.name;
}

const ValueCase kValueCases[] = {
    {"both with a silent run",
     {L"setup.exe", L"-slient", L"-dir", L"D:\\Apps", L"-log", L"C:\\s.log"},
     "D:\\Apps",
     "C:\\s.log",
     true},
    {"any letter case", {L"setup.exe", L"-DIR", L"D:\\x"}, "D:\\x", "", false},
    {"a value that looks like a switch is a value",
     {L"setup.exe", L"-dir", L"-slient"},
     "-slient",
     "",
     false},
    {"the later one wins",
     {L"setup.exe", L"-log", L"a.log", L"-log", L"b.log"},
     "",
     "b.log",
     false},
    {"no value after it", {L"setup.exe", L"-slient", L"-dir"}, "", "", true},
    {"attached value is no switch",
     {L"setup.exe", L"-dir=D:\\x"},
     "",
     "",
     false},
    // Which values name a language is the start-up's to judge.
    {"the language as given",
     {L"setup.exe", L"-LANG", L"En", L"-slient"},
     "",
     "",
     true,
     "En"},
};

class SetupOptionsValueTest : public ::testing::TestWithParam<ValueCase> {};

TEST_P(SetupOptionsValueTest, TakesTheArgumentAfterTheSwitch) {
  SetupOptions options;
  options.parseCommandLine(GetParam().args);
  EXPECT_EQ(options.installFolder(), GetParam().installFolder);
  EXPECT_EQ(options.logFile(), GetParam().logFile);
  EXPECT_EQ(options.silent(), GetParam().silent);
  EXPECT_EQ(options.language(), GetParam().language);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SetupOptionsValueTest,
                         ::testing::ValuesIn(kValueCases));

struct UninstallCase {
  const char* name;
  std::vector<std::wstring> args;
  bool uninstall;
  const char* cleanupTarget;
  uint32_t waitProcess;
};

void PrintTo(const UninstallCase& c, std::ostream* os) {
  *os << c.name;
}

// A bad process id is dropped as a whole: 42x gives 0, not 42, and 4294967296, which is 2^32 and
// one more than a uint32_t can hold, also gives 0. The target path contains a space and still
// arrives as a single argument.
const UninstallCase kUninstallCases[] = {
    {"none", {L"setup.exe", L"-slient"}, false, "", 0},
    {"uninstall in any case", {L"setup.exe", L"-UnInstall"}, true, "", 0},
    {"self-removal",
     {L"copy.exe", L"-cleanup", L"C:\\P F\\Uninstall.exe", L"-waitpid",
      L"4242"},
     false,
     "C:\\P F\\Uninstall.exe",
     4242},
    {"a process id that is not a number",
     {L"copy.exe", L"-waitpid", L"42x"},
     false,
     "",
     0},
    {"a process id too large",
     {L"copy.exe", L"-waitpid", L"4294967296"},
     false,
     "",
     0},
    {"no value after it", {L"copy.exe", L"-cleanup"}, false, "", 0},
};

class SetupOptionsUninstallTest
    : public ::testing::TestWithParam<UninstallCase> {};

TEST_P(SetupOptionsUninstallTest, ReadsTheUninstallSwitches) {
  SetupOptions options;
  options.parseCommandLine(GetParam().args);
  EXPECT_EQ(options.uninstall(), GetParam().uninstall);
  EXPECT_EQ(options.cleanupTarget(), GetParam().cleanupTarget);
  EXPECT_EQ(options.cleanupWaitProcess(), GetParam().waitProcess);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SetupOptionsUninstallTest,
                         ::testing::ValuesIn(kUninstallCases));

TEST(SetupOptionsFeedTest, ReadsTheProgressFileAndTheHelpSwitches) {
  const struct {
    const char* name;
    std::vector<std::wstring> args;
    const char* progressFile;
    bool help;
  } cases[] = {
      {"a progress file",
       {L"setup.exe", L"-slient", L"-Progress", L"C:\\p.jsonl"},
       "C:\\p.jsonl",
       false},
      {"a named pipe",
       {L"setup.exe", L"-progress", L"\\\\.\\pipe\\deploy"},
       "\\\\.\\pipe\\deploy",
       false},
      {"no value after it", {L"setup.exe", L"-progress"}, "", false},
      {"-help", {L"setup.exe", L"-HELP"}, "", true},
      {"-h", {L"setup.exe", L"-h"}, "", true},
      {"/?", {L"setup.exe", L"/?"}, "", true},
      {"near misses", {L"setup.exe", L"/help", L"-?", L"--help"}, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetupOptions options;
    options.parseCommandLine(c.args);
    EXPECT_EQ(options.progressFile(), c.progressFile);
    EXPECT_EQ(options.help(), c.help);
  }
}

TEST(SetupOptionsInstanceTest, ReadsThisProcessesCommandLine) {
  // The test runner is started without installer switches.
  SetupOptions::instance().parseCommandLine();
  // These are the same results as the "no arguments" row above; starting the runner with a silent
  // switch would break them.
  EXPECT_TRUE(SetupOptions::instance().autoStart());
  EXPECT_FALSE(SetupOptions::instance().silent());
  // Both calls must yield one object, or options parsed in one place would be lost to readers
  // elsewhere.
  EXPECT_EQ(&SetupOptions::instance(), &SetupOptions::instance());
}

}  // namespace
}  // namespace korvel
