#include "common/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>

#include "common/text.h"

namespace korvel {
namespace {

namespace fs = std::filesystem;

TEST(LogLineTest, PrintsTheFormattedLineToStandardOutput) {
  testing::internal::CaptureStdout();
  logLine("#### file %s MD5 error %s - %s\n", "a.dll", "x", "y");
  logLine("=================== download time %d =============== \n", 1234);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#### file a.dll MD5 error x - y\n"
            "=================== download time 1234 =============== \n");
}

// The log file gets every line, a held one written later too, after what
// it held already, in UTF-8 while the program's text is in its code page.
TEST(LogLineTest, TheLogFileGetsEveryLineAppendedAsUtf8) {
  const fs::path path =
      fs::temp_directory_path() /
      ("korvel-log-test-" +
       std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
       ".log");
  { std::ofstream(path, std::ios::binary) << "earlier\n"; }

  // 安装 in the program's code page.
  const std::string name = utf8ToAnsi("\xE5\xAE\x89\xE8\xA3\x85");
  ASSERT_NE(name, "\xE5\xAE\x89\xE8\xA3\x85");
  testing::internal::CaptureStdout();
  ASSERT_TRUE(openLogFile(path.u8string()));
  logLine("file %s is in place\n", name.c_str());
  std::string held;
  {
    LogCapture capture;
    logLine("held %d\n", 1);
    held = capture.take();
  }
  writeLogText(held);
  testing::internal::GetCapturedStdout();

  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)),
                         std::istreambuf_iterator<char>());
  EXPECT_EQ(text,
            "earlier\n"
            "file \xE5\xAE\x89\xE8\xA3\x85 is in place\n"
            "held 1\n");
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace
}  // namespace korvel
