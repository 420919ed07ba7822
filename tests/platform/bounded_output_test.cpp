#include "platform/bounded_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>

#include "platform/pipe_reader.h"
#include "platform_test_support.h"

namespace korvel {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using Written = BoundedOutput::Written;

int64_t msSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                               start)
      .count();
}

class BoundedOutputTest : public ::testing::Test {
 protected:
  // A pipe of the test made and read by it, the output open on it.
  void openPipe(size_t bufferBytes = 0) {
    path_ = pipePath(dir_.path(), test::uniqueName("korvel-pipe"));
    ASSERT_TRUE(reader_.create(path_, bufferBytes)) << path_;
    std::string reason;
    ASSERT_TRUE(output_.open(path_, &reason)) << reason;
  }

  test::TempDir dir_{"korvel-output"};
  std::string path_;
  PipeReader reader_;
  BoundedOutput output_;
};

TEST_F(BoundedOutputTest, AFileIsMadeAnewAndWrittenAtItsEnd) {
  const std::string file = dir_.file("feed.jsonl");
  { std::ofstream(file, std::ios::binary) << "an earlier run's lines\n"; }
  std::string reason;
  ASSERT_TRUE(output_.open(file, &reason)) << reason;
  EXPECT_EQ(output_.write("one\n", 1000), Written::kAll);
  EXPECT_EQ(output_.write("two\n", 1000), Written::kAll);
  // Flushed as written: the file holds both lines while it is open.
  EXPECT_EQ(test::readFileBytes(file), "one\ntwo\n");
}

TEST_F(BoundedOutputTest, AFileThatCannotBeMadeSaysWhy) {
  std::string reason;
  EXPECT_FALSE(
      output_.open(dir_.file("no such folder") + "/feed.jsonl", &reason));
  EXPECT_FALSE(reason.empty());
  EXPECT_FALSE(output_.isOpen());
  EXPECT_EQ(output_.write("line\n", 100), Written::kFailed);
}

TEST_F(BoundedOutputTest, APipeTakesEachLineWhole) {
  openPipe();
  const std::string line = "{\"phase\":\"download\"}\n";
  EXPECT_EQ(output_.write(line, 1000), Written::kAll);
  EXPECT_EQ(output_.write(line, 1000), Written::kAll);
  std::string got;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (got.size() < 2 * line.size() && Clock::now() < deadline)
    reader_.read(&got, 100);
  EXPECT_EQ(got, line + line);
}

// On POSIX the write would raise SIGPIPE, which ends a process by default:
// the test would not live to check the result.
TEST_F(BoundedOutputTest, AReaderThatIsGoneIsAResultNotAnEnd) {
  openPipe();
  EXPECT_EQ(output_.write("first\n", 1000), Written::kAll);
  reader_.close();
  EXPECT_EQ(output_.write("second\n", 1000), Written::kReaderGone);
  EXPECT_EQ(output_.write("third\n", 1000), Written::kReaderGone);
}

TEST_F(BoundedOutputTest, AReaderThatTakesNothingCostsTheTimeGivenAndNoMore) {
  openPipe(4096);
  const std::string chunk(1000, 'x');
  Written written = Written::kAll;
  int64_t lastMs = 0;
  // The pipe fills (a few kilobytes, whatever the system rounds its buffer
  // to), then a write waits its 200 ms and gives up.
  for (int i = 0; i < 1000 && written == Written::kAll; ++i) {
    const Clock::time_point start = Clock::now();
    written = output_.write(chunk, 200);
    lastMs = msSince(start);
  }
  EXPECT_EQ(written, Written::kTimedOut);
  EXPECT_GE(lastMs, 150);
  EXPECT_LT(lastMs, 5000);
  // Once the reader takes what is there, the pipe takes lines again.
  std::string got;
  while (reader_.read(&got, 200) == PipeReader::Read::kData) {
  }
  EXPECT_FALSE(got.empty());
  EXPECT_EQ(output_.write("after\n", 1000), Written::kAll);
}

TEST(PipeReaderTest, AReadBeforeAnyWriterCameWaitsAndFindsNothing) {
  test::TempDir dir("korvel-pipe");
  PipeReader reader;
  ASSERT_TRUE(reader.create(pipePath(dir.path(), test::uniqueName("p"))));
  std::string got;
  const Clock::time_point start = Clock::now();
  EXPECT_EQ(reader.read(&got, 200), PipeReader::Read::kTimedOut);
  EXPECT_GE(msSince(start), 150);
  EXPECT_TRUE(got.empty());
}

}  // namespace
}  // namespace platform
}  // namespace korvel
