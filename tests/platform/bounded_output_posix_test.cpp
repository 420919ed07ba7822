// What only POSIX has: a FIFO that nobody has open for reading.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/bounded_output.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

// Opening it for writing would wait for a reader for ever; the output
// fails at once instead, and says why.
TEST(BoundedOutputPosixTest, AFifoThatNobodyReadsFailsAtOnce) {
  test::TempDir dir("korvel-fifo");
  const std::string fifo = dir.file("feed");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  BoundedOutput output;
  std::string reason;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(output.open(fifo, &reason));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  EXPECT_EQ(reason, "no process reads the pipe");
}

}  // namespace
}  // namespace platform
}  // namespace korvel
