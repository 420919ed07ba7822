#include "common/log.h"

#include <gtest/gtest.h>

namespace korvel {
namespace {

TEST(LogLineTest, PrintsTheFormattedLineToStandardOutput) {
  testing::internal::CaptureStdout();
  logLine("#### file %s MD5 error %s - %s\n", "a.dll", "x", "y");
  logLine("=================== download time %d =============== \n", 1234);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "#### file a.dll MD5 error x - y\n"
            "=================== download time 1234 =============== \n");
}

}  // namespace
}  // namespace korvel
