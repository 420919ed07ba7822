// The edge between the program and the system on POSIX: the program's
// paths are in code page 936, as on Windows; the file system's names, the
// environment and command lines are UTF-8. Each path crosses once, in the
// stand-ins, so a name written one way is found every other way.

#include <stdlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "platform/environment.h"
#include "platform/file_system.h"
#include "platform/module.h"
#include "platform/native_path.h"
#include "platform/posix_support.h"
#include "platform/process.h"
#include "platform/shell.h"
#include "platform/text_codec.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kWaitMs = 10000;

struct NameCase {
  const char* name;
  std::string ansi;  // the program's form: code page 936
  std::string utf8;  // the system's form
};

void PrintTo(const NameCase& c, std::ostream* out) {
  *out << c.name;
}

const NameCase kNames[] = {
    {"ascii", "Program Files", "Program Files"},
    // 程序
    {"chinese", "Program Files \xB3\xCC\xD0\xF2",
     "Program Files \xE7\xA8\x8B\xE5\xBA\x8F"},
    // 乗: its second byte in code page 936 is a backslash, which must not
    // escape the quote after it.
    {"second byte a backslash", "\x81\x5C", "\xE4\xB9\x97"},
};

// An environment variable set to raw system bytes for a scope.
class SystemEnvironment {
 public:
  SystemEnvironment(const char* name, const std::string& value) : name_(name) {
    const char* previous = getenv(name);
    had_ = previous != nullptr;
    if (had_)
      previous_ = previous;
    setenv(name, value.c_str(), 1);
  }
  ~SystemEnvironment() {
    if (had_)
      setenv(name_, previous_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_ = false;
  std::string previous_;
};

std::vector<std::string> namesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.push_back(entry.path().filename().native());
  return names;
}

// The program an Exec line starts: its first word, unquoted.
std::string execProgram(const std::string& value) {
  if (value.empty() || value[0] != '"')
    return value.substr(0, value.find(' '));
  return value.substr(1, value.find('"', 1) - 1);
}

// An Exec word for a path without quotes, backslashes or '$' in it.
std::string execWord(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

std::string desktopValue(const std::string& text, const std::string& key) {
  const size_t start = text.find("\n" + key + "=");
  if (start == std::string::npos)
    return std::string();
  const size_t value = start + key.size() + 2;
  return text.substr(value, text.find('\n', value) - value);
}

class SystemNamesTest : public testing::TestWithParam<NameCase> {
 protected:
  // Its own path is ASCII: the same in both forms.
  test::TempDir dir_{"korvel-names"};
};

TEST_P(SystemNamesTest, TheTwoFormsConvertIntoEachOther) {
  const NameCase& c = GetParam();
  EXPECT_EQ(posix::systemText(c.ansi), c.utf8);
  EXPECT_EQ(posix::programText(c.utf8), c.ansi);
  EXPECT_EQ(nativePathFromAnsi(c.ansi), c.utf8);
  EXPECT_EQ(nativePath(ansiToWide(c.ansi.data(), c.ansi.size())), c.utf8);
}

TEST_P(SystemNamesTest, FilesAndFoldersLandUnderTheirUtf8Names) {
  const NameCase& c = GetParam();
  const std::string folder = dir_.file(c.ansi);
  const fs::path onDisk = dir_.file(c.utf8);
  ASSERT_TRUE(createFolders(folder + "/sub/"));
  EXPECT_TRUE(fs::is_directory(onDisk / "sub"));
  // No twin under the code page's bytes.
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{c.utf8});

  const std::string file = folder + "/sub/" + c.ansi + ".txt";
  File out = openFile(file, "wb");
  ASSERT_TRUE(out);
  std::fputs("bytes", out.get());
  ASSERT_TRUE(out.close());
  EXPECT_TRUE(fs::is_regular_file(onDisk / "sub" / (c.utf8 + ".txt")));
  EXPECT_TRUE(pathExists(file));
  std::string read;
  EXPECT_TRUE(readFile(file, &read));
  EXPECT_EQ(read, "bytes");

  const std::string moved = folder + "/" + c.ansi + ".moved";
  ASSERT_TRUE(replaceFile(file, moved));
  EXPECT_TRUE(fs::is_regular_file(onDisk / (c.utf8 + ".moved")));
  EXPECT_FALSE(pathExists(file));
  EXPECT_TRUE(removeFile(moved));
  EXPECT_FALSE(fs::exists(onDisk / (c.utf8 + ".moved")));
}

TEST_P(SystemNamesTest, FoldersFromTheEnvironmentArriveInTheCodePage) {
  const NameCase& c = GetParam();
  const std::string system = dir_.file(c.utf8);
  const std::string program = dir_.file(c.ansi);
  {
    SystemEnvironment programFiles("KORVEL_PROGRAM_FILES", system);
    SystemEnvironment desktop("KORVEL_DESKTOP_DIR", system + "/");
    SystemEnvironment temp("TMPDIR", system);
    EXPECT_EQ(knownFolderPath(KnownFolder::kProgramFiles), program);
    EXPECT_EQ(knownFolderPath(KnownFolder::kDesktop), program);
    EXPECT_EQ(tempFolder(), program + "/");
    EXPECT_EQ(environmentVariable("KORVEL_PROGRAM_FILES"), program);
  }
  // And back out: a variable the program sets is UTF-8 for its children.
  test::ScopedEnvironment set("KORVEL_NAMES_TEST", program);
  EXPECT_EQ(std::string(getenv("KORVEL_NAMES_TEST")), system);
}

TEST_P(SystemNamesTest, AStartedProgramGetsItsPathArgumentsAndFolderInUtf8) {
  const NameCase& c = GetParam();
  const std::string folder = dir_.file(c.ansi);
  const std::string systemFolder = dir_.file(c.utf8);
  ASSERT_TRUE(createFolders(folder));
  ASSERT_TRUE(test::copyHelper(systemFolder + "/helper"));
  const std::string out = dir_.file("args.txt");
  // The folder quoted as the program quotes paths: the quote follows the
  // last byte of the name.
  const std::string program = folder + "/helper";
  const std::string commandLine =
      "\"" + program + "\" args " + out + " \"" + folder + "\"";
  ProcessId id = 0;
  ASSERT_TRUE(startProcess(program, commandLine, folder, &id));
  int exitCode = -1;
  ASSERT_TRUE(waitForProcessExit(id, kWaitMs, &exitCode));
  EXPECT_EQ(exitCode, 0);
  ASSERT_TRUE(test::waitForFile(out, kWaitMs));
  const std::string text = test::readFileBytes(out);
  const std::string expected = "4\n" + systemFolder + "/helper\nargs\n" + out +
                               "\n" + systemFolder + "\ncwd=";
  ASSERT_EQ(text.compare(0, expected.size(), expected), 0) << text;
  std::string cwd = text.substr(expected.size());
  cwd.pop_back();  // the line end
  EXPECT_TRUE(fs::equivalent(cwd, systemFolder)) << cwd;
}

TEST_P(SystemNamesTest, AProgramFindsItsOwnPathInTheCodePage) {
  const NameCase& c = GetParam();
  const std::string folder = dir_.file(c.ansi);
  ASSERT_TRUE(createFolders(folder));
  ASSERT_TRUE(test::copyHelper(dir_.file(c.utf8) + "/helper"));
  const std::string out = dir_.file("self.txt");
  const std::string program = folder + "/helper";
  ProcessId id = 0;
  ASSERT_TRUE(startProcess(program, "\"" + program + "\" self " + out,
                           std::string(), &id));
  ASSERT_TRUE(waitForProcessExit(id, kWaitMs, nullptr));
  ASSERT_TRUE(test::waitForFile(out, kWaitMs));
  EXPECT_EQ(test::readFileBytes(out), program);
}

TEST_P(SystemNamesTest, ALinkNamesItsFilesByTheirNamesOnDisk) {
  const NameCase& c = GetParam();
  const std::string folder = dir_.file(c.ansi);
  const std::string systemFolder = dir_.file(c.utf8);
  ASSERT_TRUE(createFolders(folder));
  for (const char* name : {"/Korvel.exe", "/korvel.ico"}) {
    ASSERT_TRUE(openFile(folder + name, "wb"));
  }
  ShellLink link;
  link.target = folder + "/Korvel.exe";
  link.arguments = "\"" + folder + "\"";
  link.iconPath = folder + "/korvel.ico";
  link.description = c.ansi;
  const std::string linkPath = dir_.file(c.ansi + ".desktop");
  ASSERT_TRUE(saveShellLink(link, linkPath, nullptr));

  const std::string text = test::readFileBytes(dir_.file(c.utf8 + ".desktop"));
  ASSERT_FALSE(text.empty()) << "no link under the UTF-8 name";
  const std::string exec = desktopValue(text, "Exec");
  EXPECT_EQ(exec, execWord(systemFolder + "/Korvel.exe") + " " +
                      execWord(systemFolder));
  EXPECT_TRUE(fs::is_regular_file(execProgram(exec))) << exec;
  EXPECT_EQ(desktopValue(text, "Icon"), systemFolder + "/korvel.ico");
  EXPECT_TRUE(fs::is_regular_file(desktopValue(text, "Icon")));
  EXPECT_EQ(desktopValue(text, "Name"), c.utf8);
  EXPECT_EQ(desktopValue(text, "Comment"), c.utf8);

  ShellLink back;
  ASSERT_TRUE(loadShellLink(linkPath, &back));
  EXPECT_EQ(back.target, link.target);
  EXPECT_EQ(back.arguments.value_or(""), *link.arguments);
  EXPECT_EQ(back.iconPath.value_or(""), *link.iconPath);
  EXPECT_EQ(back.description.value_or(""), c.ansi);
}

INSTANTIATE_TEST_SUITE_P(Names,
                         SystemNamesTest,
                         testing::ValuesIn(kNames),
                         [](const testing::TestParamInfo<NameCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             name += *p == ' ' ? '_' : *p;
                           return name;
                         });

// What the code page cannot hold arrives as '?', as from Windows' ANSI
// functions.
TEST(SystemNamesOneWayTest, TextTheCodePageCannotHoldArrivesAsQuestionMarks) {
  const struct {
    const char* name;
    std::string utf8;
    std::string ansi;
  } cases[] = {
      {"hangul", "a\xED\x95\x9C", "a?"},
      {"not UTF-8", "a\xFF", "a?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(posix::programText(c.utf8), c.ansi);
    SystemEnvironment folder("KORVEL_PROGRAM_FILES", "/x/" + c.utf8);
    EXPECT_EQ(knownFolderPath(KnownFolder::kProgramFiles), "/x/" + c.ansi);
  }
}

}  // namespace
}  // namespace platform
}  // namespace korvel
