#include "support/origin_server.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "platform/process.h"

namespace korvel {
namespace test_support {

namespace {

namespace fs = std::filesystem;

constexpr auto kStartLimit = std::chrono::seconds(30);
constexpr auto kStopLimit = std::chrono::seconds(15);

// A state folder of its own below the build tree's.
std::string freshStateFolder() {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  std::ostringstream name;
  name << KORVEL_ORIGIN_STATE_ROOT << "/origin-" << platform::currentProcessId()
       << "-" << std::hex << salt << "-" << std::dec << counter++;
  return name.str();
}

std::string firstLine(const std::string& path) {
  std::ifstream in(nativePath(path));
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
    line.pop_back();
  return line;
}

bool waitFor(const std::function<bool()>& condition,
             std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

}  // namespace

OriginServer::OriginServer() : state_(freshStateFolder()) {
  if (!runScript("start"))
    return;
  // The server writes its URL once it listens; under Wine that is all there
  // is to wait for.
  std::string url;
  const bool up = waitFor(
      [this, &url] {
        url = firstLine(state_ + "/url");
        if (url.empty())
          return false;
        base_ = url;
        return answers();
      },
      kStartLimit);
  running_ = !url.empty();
  if (up)
    space_ = std::make_unique<ServerSpace>(base_);
}

OriginServer::~OriginServer() {
  space_.reset();
  if (running_)
    stop();
  std::error_code ignored;
  fs::remove_all(fs::path(nativePath(state_)), ignored);
}

bool OriginServer::answers() const {
  std::string body;
  long status = 0;
  return !base_.empty() && plainGet(base_ + "/_test/ping", &body, &status) &&
         status == 200;
}

bool OriginServer::stop() {
  if (!runScript("stop"))
    return false;
  running_ = false;
  return waitFor([this] { return !answers(); }, kStopLimit);
}

bool OriginServer::runScript(const std::string& command) {
  // The server keeps what it is given in a temporary folder: in its own
  // state folder, not in the test's, which a test may remove meanwhile (an
  // installer's world goes with its temporary folder).
  const std::string env = KORVEL_ENV_PROGRAM;
  const std::string commandLine = "\"" + env + "\" \"TMPDIR=" + state_ +
                                  "\" \"" + KORVEL_PYTHON3 + "\" \"" +
                                  KORVEL_MAKER_SERVER_PACKAGE + "\" " +
                                  command + " --state-dir \"" + state_ + "\"";
  // Under Wine, process creation has been seen to fail once and work
  // right after.
  platform::ProcessId id = 0;
  bool started = false;
  for (int attempt = 0; attempt < 3 && !started; ++attempt) {
    if (attempt > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    started = platform::startProcess(nativePath(env), commandLine,
                                     std::string(), &id);
  }
  if (!started) {
    std::fprintf(stderr, "%s could not be started\n", commandLine.c_str());
    return false;
  }
  // Under Wine a Unix program has no process to wait on (no id, or one
  // that names none, whose exit code is not known): its effect is what the
  // caller waits for.
  if (id == 0)
    return true;
  int code = -1;
  if (platform::waitForProcessExit(id, 60000, &code) &&
      (code == 0 || code == -1))
    return true;
  std::fprintf(stderr, "%s ended with %d\n", commandLine.c_str(), code);
  return false;
}

}  // namespace test_support
}  // namespace korvel
