// The progress feed of whole silent runs, as software that starts the
// installer reads it: into a file, and through a pipe the test makes (a
// FIFO on Linux, a named pipe under Wine), from the first line to the last
// one with the exit code; also when the reader goes away, and when the
// file cannot be opened.

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/pipe_reader.h"
#include "platform/process.h"
#include "platform_test_support.h"
#include "run_support.h"

namespace korvel {
namespace e2e {
namespace {

constexpr unsigned kInstallLimitMs = 90000;

const char* const kPhases[] = {"manifest", "download", "install", "finish",
                               "done"};

int phaseIndex(const std::string& phase) {
  for (int i = 0; i < 5; ++i) {
    if (phase == kPhases[i])
      return i;
  }
  return -1;
}

// The feed's lines, each parsed; a line that is not a JSON object fails the
// test.
std::vector<Json::Value> parseLines(const std::string& text) {
  std::vector<Json::Value> lines;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "a line is cut off";
  std::istringstream in(text);
  std::string line;
  Json::CharReaderBuilder builder;
  builder["failIfExtra"] = true;
  builder["rejectDupKeys"] = true;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  while (std::getline(in, line)) {
    Json::Value value;
    std::string error;
    EXPECT_TRUE(
        reader->parse(line.data(), line.data() + line.size(), &value, &error) &&
        value.isObject())
        << line << ": " << error;
    lines.push_back(value);
  }
  return lines;
}

// Checks what every feed keeps to, and that it ends with `exitCode` named
// `exitName`: the fields of every line, phases in their order from
// "manifest" on, bytes and files done never going back, lines of one phase
// at least half a second apart, and the last line, and only that, in
// phase "done".
void expectFeed(const std::vector<Json::Value>& lines,
                int exitCode,
                const std::string& exitName) {
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines.front()["phase"].asString(), "manifest");
  int phase = 0;
  int64_t bytesDone = 0;
  int64_t filesDone = 0;
  int64_t lastElapsed = -1;
  for (size_t i = 0; i < lines.size(); ++i) {
    const Json::Value& line = lines[i];
    SCOPED_TRACE(line.toStyledString());
    for (const char* field : {"bytes_done", "bytes_total", "files_done",
                              "files_total", "speed", "elapsed_ms"}) {
      ASSERT_TRUE(line[field].isInt64()) << field;
      EXPECT_GE(line[field].asInt64(), 0) << field;
    }
    const int index = phaseIndex(line["phase"].asString());
    ASSERT_GE(index, 0);
    EXPECT_GE(index, phase) << "a phase came back";
    EXPECT_GE(line["bytes_done"].asInt64(), bytesDone);
    EXPECT_LE(line["bytes_done"].asInt64(), line["bytes_total"].asInt64());
    EXPECT_GE(line["files_done"].asInt64(), filesDone);
    EXPECT_GE(line["elapsed_ms"].asInt64(), lastElapsed);
    // Within one phase no more than two lines a second (the last line is a
    // phase of its own).
    if (i > 0 && index == phase) {
      EXPECT_GE(line["elapsed_ms"].asInt64() - lastElapsed, 500);
    }
    EXPECT_EQ(index == 4, i + 1 == lines.size());
    phase = index;
    bytesDone = line["bytes_done"].asInt64();
    filesDone = line["files_done"].asInt64();
    lastElapsed = line["elapsed_ms"].asInt64();
  }
  const Json::Value& last = lines.back();
  EXPECT_EQ(last["exit_code"], Json::Value(exitCode));
  EXPECT_EQ(last["exit_name"], Json::Value(exitName));
  for (size_t i = 0; i + 1 < lines.size(); ++i)
    EXPECT_FALSE(lines[i].isMember("exit_code"));
}

// What a whole install shows: the download, the finish step, and at the
// end every byte and file of the product in place.
void expectWholeInstall(const std::vector<Json::Value>& lines) {
  expectFeed(lines, 0, "ok");
  if (lines.empty())
    return;
  bool download = false;
  bool finish = false;
  for (const Json::Value& line : lines) {
    download = download || line["phase"] == "download";
    finish = finish || line["phase"] == "finish";
  }
  EXPECT_TRUE(download);
  EXPECT_TRUE(finish);
  const Json::Value& last = lines.back();
  EXPECT_GT(last["bytes_total"].asInt64(), 0);
  EXPECT_EQ(last["bytes_done"], last["bytes_total"]);
  EXPECT_GT(last["files_total"].asInt64(), 0);
  EXPECT_EQ(last["files_done"], last["files_total"]);
}

class ProgressRunTest : public RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    folder_ = std::make_unique<test::TempDir>("korvel-progress");
  }

  void TearDown() override {
    folder_.reset();
    RunTest::TearDown();
  }

  // Runs a silent install with `args` to its end; its exit code.
  int runSilent(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-slient"};
    all.insert(all.end(), args.begin(), args.end());
    const platform::ProcessId id = startInstaller(installerProgram(), all);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    const InstallerExit exit = waitForInstaller(id, kInstallLimitMs);
    EXPECT_TRUE(exit.ended) << "the installer did not end";
    return exit.code;
  }

  // Starts a silent install with `args` and reads `pipe` until the
  // installer has ended and its end is closed; the text read, and the
  // installer's exit code in `*code`. With `leaveAfterFirstLine` the reader
  // goes away after the first line, while the installer runs on.
  std::string readRun(platform::PipeReader& pipe,
                      const std::vector<std::string>& args,
                      int* code,
                      bool leaveAfterFirstLine = false) {
    std::vector<std::string> all = {"-slient"};
    all.insert(all.end(), args.begin(), args.end());
    const platform::ProcessId id = startInstaller(installerProgram(), all);
    test::ProcessGuard guard(id);
    EXPECT_NE(id, 0u);
    std::string text;
    bool ended = false;
    bool reading = true;
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(kInstallLimitMs);
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      if (reading) {
        const platform::PipeReader::Read read = pipe.read(&text, 100);
        if (read == platform::PipeReader::Read::kEnded ||
            read == platform::PipeReader::Read::kFailed)
          reading = false;
        if (leaveAfterFirstLine && text.find('\n') != std::string::npos) {
          pipe.close();
          reading = false;
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      ended = platform::waitForProcessExit(id, 0, code);
    }
    EXPECT_TRUE(ended) << "the installer did not end";
    // What it wrote before it ended is still in the pipe.
    while (reading &&
           pipe.read(&text, 1000) == platform::PipeReader::Read::kData) {
    }
    return text;
  }

  std::unique_ptr<test::TempDir> folder_;
};

// Over a slow link (the product's 400 KB in about two seconds) the
// download shows itself as it goes: bytes done between none and all, and a
// speed.
TEST_F(ProgressRunTest, ASilentInstallWritesItsProgressIntoAFile) {
  publishProduct();
  ASSERT_TRUE(maker_->setStandingFault("download/files/", "linkrate:200000"));
  world_->removeAfterwards("korvel", "Korvel");
  const std::string file = folder_->file("progress.jsonl");
  // An earlier run's file is made anew.
  { std::ofstream(file, std::ios::binary) << "an earlier run\n"; }
  ASSERT_EQ(runSilent({"-progress", file}), 0);
  const std::vector<Json::Value> lines = parseLines(readFile(file));
  expectWholeInstall(lines);
  bool midway = false;
  for (const Json::Value& line : lines) {
    midway = midway ||
             (line["phase"] == "download" && line["bytes_done"].asInt64() > 0 &&
              line["bytes_done"] != line["bytes_total"] &&
              line["speed"].asInt64() > 0);
  }
  EXPECT_TRUE(midway) << readFile(file);
  expectProductFiles(world_->installDir("korvel"));
}

// Runs that end early end their feed with their own code: the manifest
// cannot be fetched, it is not well-formed, there is no skin.
TEST_F(ProgressRunTest, AFailingRunEndsItsFeedWithItsExitCode) {
  const struct {
    const char* name;
    const char* path;   // where the fault is
    const char* fault;  // null: a malformed manifest
    int code;
    const char* exitName;
  } cases[] = {
      {"manifest unreachable", "download/korvel_manifest.xml", "status:404", 6,
       "manifest_unreachable"},
      {"manifest not well-formed", "download/korvel_manifest.xml", nullptr, 3,
       "manifest_invalid"},
      {"no skin", "skins/production/korvel.zip", "status:404", 4,
       "skin_unavailable"},
  };
  world_->removeAfterwards("korvel", "Korvel");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fault == nullptr) {
      ASSERT_TRUE(maker_->putManifest("<manifest><item></manifest>"));
    } else {
      ASSERT_TRUE(maker_->setStandingFault(c.path, c.fault));
    }
    const std::string file = folder_->file(std::to_string(c.code) + ".jsonl");
    EXPECT_EQ(runSilent({"-progress", file}), c.code);
    const std::vector<Json::Value> lines = parseLines(readFile(file));
    expectFeed(lines, c.code, c.exitName);
    // Nothing was downloaded, let alone installed.
    for (size_t i = 0; i + 1 < lines.size(); ++i)
      EXPECT_LE(phaseIndex(lines[i]["phase"].asString()), 1) << lines[i];
    if (c.fault != nullptr) {
      ASSERT_TRUE(maker_->setStandingFault(c.path, ""));
    }
  }
}

// A pipe that the caller made and reads as the lines come: a FIFO on
// Linux, a named pipe under Wine.
TEST_F(ProgressRunTest, ThroughAPipeTheCallerReadsTheLinesAsTheyCome) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  platform::PipeReader pipe;
  const std::string path =
      platform::pipePath(folder_->path(), test::uniqueName("korvel-progress"));
  ASSERT_TRUE(pipe.create(path)) << path;
  int code = -1;
  const std::string text = readRun(pipe, {"-progress", path}, &code);
  EXPECT_EQ(code, 0);
  expectWholeInstall(parseLines(text));
}

// A reader that goes away costs the install nothing: the feed stops, says
// so in the log, and the install ends as it would have.
TEST_F(ProgressRunTest, AReaderThatGoesAwayLeavesTheInstallAlone) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  // The first package answers late, so that the reader is gone long before
  // the run ends.
  ASSERT_TRUE(maker_->setStandingFault("download/files/Korvel.exe", "delay:2"));
  platform::PipeReader pipe;
  const std::string path =
      platform::pipePath(folder_->path(), test::uniqueName("korvel-progress"));
  ASSERT_TRUE(pipe.create(path)) << path;
  const std::string log = folder_->file("setup.log");
  int code = -1;
  const std::string text =
      readRun(pipe, {"-progress", path, "-log", log}, &code, true);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(text.compare(0, 19, "{\"phase\":\"manifest\""), 0) << text;
  expectProductFiles(world_->installDir("korvel"));
  EXPECT_NE(readFile(log).find("the reader is gone; no more lines"),
            std::string::npos)
      << readFile(log);
}

// The wizard feeds as a silent run does: waiting on its options page it
// has downloaded every package, and shows half the bytes done (nothing is
// unpacked before the install press). A silent second copy, which leaves
// at once, ends its own feed with 5.
TEST_F(ProgressRunTest, TheWizardFeedsTooAndASecondCopyEndsItsFeedWith5) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  const std::string firstFile = folder_->file("first.jsonl");
  const platform::ProcessId first =
      startInstaller(installerProgram(), {"-progress", firstFile});
  test::ProcessGuard firstGuard(first);
  ASSERT_NE(first, 0u);
  auto downloaded = [&] {
    const std::string text = readFile(firstFile);
    if (text.empty() || text.back() != '\n')
      return false;
    const std::vector<Json::Value> lines = parseLines(text);
    const Json::Value& line = lines.back();
    return line["phase"] == "download" && line["files_total"].asInt64() > 0 &&
           line["bytes_done"].asInt64() == line["bytes_total"].asInt64() / 2;
  };
  ASSERT_TRUE(waitUntil(downloaded, 30000)) << readFile(firstFile);

  const std::string secondFile = folder_->file("second.jsonl");
  EXPECT_EQ(runSilent({"-progress", secondFile}), 5);
  const std::vector<Json::Value> second = parseLines(readFile(secondFile));
  ASSERT_EQ(second.size(), 1u) << readFile(secondFile);
  EXPECT_EQ(second[0]["phase"], "done");
  EXPECT_EQ(second[0]["exit_code"], 5);
  EXPECT_EQ(second[0]["exit_name"], "another_copy_running");

  // The first copy still waits for its user: nothing was installed, so
  // its feed has gone no further.
  EXPECT_FALSE(platform::waitForProcessExit(first, 0, nullptr));
  for (const Json::Value& line : parseLines(readFile(firstFile)))
    EXPECT_LE(phaseIndex(line["phase"].asString()), 1) << line;
}

TEST_F(ProgressRunTest, AFileThatCannotBeOpenedCostsOneLogLine) {
  publishProduct();
  world_->removeAfterwards("korvel", "Korvel");
  const std::string file = folder_->file("no such folder") + "/progress.jsonl";
  const std::string log = folder_->file("setup.log");
  ASSERT_EQ(runSilent({"-progress", file, "-log", log}), 0);
  expectProductFiles(world_->installDir("korvel"));
  EXPECT_NE(readFile(log).find("#### progress file "), std::string::npos)
      << readFile(log);
}

}  // namespace
}  // namespace e2e
}  // namespace korvel
