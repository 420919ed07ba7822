#include "install/progress_feed.h"

#include <algorithm>
#include <system_error>

#include "common/exit_codes.h"
#include "common/format.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/download_manager.h"

namespace korvel {

namespace {

using Clock = std::chrono::steady_clock;

constexpr auto kManifestPhase = KORVEL_SCRAMBLE("manifest");
constexpr auto kDownloadPhase = KORVEL_SCRAMBLE("download");
constexpr auto kInstallPhase = KORVEL_SCRAMBLE("install");
constexpr auto kFinishPhase = KORVEL_SCRAMBLE("finish");
constexpr auto kDonePhase = KORVEL_SCRAMBLE("done");

constexpr auto kLineFormat = KORVEL_SCRAMBLE_FORMAT(
    "{\"phase\":\"%s\",\"bytes_done\":%lld,\"bytes_total\":%lld,"
    "\"files_done\":%lld,\"files_total\":%lld,\"speed\":%lld,"
    "\"elapsed_ms\":%lld}\n");
constexpr auto kLastLineFormat = KORVEL_SCRAMBLE_FORMAT(
    "{\"phase\":\"%s\",\"bytes_done\":%lld,\"bytes_total\":%lld,"
    "\"files_done\":%lld,\"files_total\":%lld,\"speed\":%lld,"
    "\"elapsed_ms\":%lld,\"exit_code\":%d,\"exit_name\":\"%s\"}\n");

constexpr auto kReaderGoneLog = KORVEL_SCRAMBLE_FORMAT(
    "#### progress feed %s: the reader is gone; no more lines\n");
constexpr auto kReaderStalledLog = KORVEL_SCRAMBLE_FORMAT(
    "#### progress feed %s: the reader takes nothing; no more lines\n");
constexpr auto kWriteFailedLog = KORVEL_SCRAMBLE_FORMAT(
    "#### progress feed %s can't be written; no more lines\n");

std::string phaseName(ProgressPhase phase) {
  switch (phase) {
    case ProgressPhase::kManifest:
      return kManifestPhase.str();
    case ProgressPhase::kDownload:
      return kDownloadPhase.str();
    case ProgressPhase::kInstall:
      return kInstallPhase.str();
    case ProgressPhase::kFinish:
      return kFinishPhase.str();
    case ProgressPhase::kDone:
      break;
  }
  return kDonePhase.str();
}

bool sameReading(const ProgressReading& a, const ProgressReading& b) {
  return a.phase == b.phase && a.bytesDone == b.bytesDone &&
         a.bytesTotal == b.bytesTotal && a.filesDone == b.filesDone &&
         a.filesTotal == b.filesTotal;
}

}  // namespace

ProgressReading installProgress(CDownloadManager& downloads, bool finishing) {
  ProgressReading figures;
  figures.bytesDone = downloads.progressBytes();
  figures.bytesTotal = downloads.totalBytes();
  figures.filesDone = static_cast<int64_t>(downloads.filesInPlace());
  figures.filesTotal = static_cast<int64_t>(downloads.fileCount());
  const bool downloaded = downloads.downloadEnded();
  if (finishing)
    figures.phase = ProgressPhase::kFinish;
  else if (downloaded && downloads.installDirKnown())
    figures.phase = ProgressPhase::kInstall;
  else if (downloaded || figures.filesTotal > 0)
    figures.phase = ProgressPhase::kDownload;
  return figures;
}

void RateMeter::add(int64_t timeMs, int64_t count) {
  samples_.emplace_back(timeMs, count);
  // The oldest sample kept is the last one at or before the window's start.
  while (samples_.size() > 2 && samples_[1].first <= timeMs - windowMs_)
    samples_.pop_front();
}

int64_t RateMeter::perSecond() const {
  if (samples_.size() < 2)
    return 0;
  const auto& oldest = samples_.front();
  const auto& newest = samples_.back();
  const int64_t span = std::max<int64_t>(newest.first - oldest.first, 1000);
  return std::max<int64_t>(newest.second - oldest.second, 0) * 1000 / span;
}

ProgressFeed::ProgressFeed(platform::BoundedOutput output,
                           std::string name,
                           const Timing& timing)
    : output_(std::move(output)),
      name_(std::move(name)),
      timing_(timing),
      startedAt_(Clock::now()),
      rate_(timing.speedWindowMs) {}

ProgressFeed::~ProgressFeed() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void ProgressFeed::start(Sampler sampler) {
  std::lock_guard<std::mutex> guard(lock_);
  if (started_ || stopping_)
    return;
  started_ = true;
  sampler_ = std::move(sampler);
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // Without a thread of its own the feed writes its last line only.
  }
}

void ProgressFeed::finish(int exitCode) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (finished_)
      return;
    finished_ = true;
    stopping_ = true;
    exitCode_ = exitCode;
  }
  wake_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    return;
  }
  // No thread: the last line from here, after the figures as they stand.
  const ProgressReading figures = sampleForward();
  writeLine(figures, rate_.perSecond(), &exitCode);
}

void ProgressFeed::run() {
  bool shownAny = false;
  ProgressReading lastLine;
  int64_t lastLineAtMs = 0;
  for (;;) {
    const ProgressReading figures = sampleForward();
    if (!shownAny || figures.phase != lastLine.phase) {
      writePhasesTo(figures, shownAny ? &lastLine.phase : nullptr);
      shownAny = true;
      lastLine = figures;
      lastLineAtMs = readAtMs_;
    } else if (!sameReading(figures, lastLine) &&
               readAtMs_ - lastLineAtMs >= timing_.lineMs) {
      writeLine(figures, rate_.perSecond(), nullptr);
      lastLine = figures;
      lastLineAtMs = readAtMs_;
    }
    int exitCode = 0;
    {
      std::unique_lock<std::mutex> lock(lock_);
      wake_.wait_for(lock, std::chrono::milliseconds(timing_.sampleMs),
                     [this] { return stopping_; });
      if (!stopping_)
        continue;
      if (!finished_)
        return;
      exitCode = exitCode_;
    }
    // The phases reached since the last reading, then the end.
    const ProgressReading last = sampleForward();
    if (last.phase != lastLine.phase)
      writePhasesTo(last, shownAny ? &lastLine.phase : nullptr);
    writeLine(last, rate_.perSecond(), &exitCode);
    return;
  }
}

void ProgressFeed::writePhasesTo(const ProgressReading& figures,
                                 const ProgressPhase* after) {
  // A phase passed between two readings (a quick download, an install with
  // every file in place) still gets its line: each one reached, in order,
  // with the figures as they are now.
  int phase = after != nullptr ? static_cast<int>(*after) + 1 : 0;
  for (; phase <= static_cast<int>(figures.phase); ++phase) {
    ProgressReading line = figures;
    line.phase = static_cast<ProgressPhase>(phase);
    writeLine(line, rate_.perSecond(), nullptr);
  }
}

ProgressReading ProgressFeed::sampleForward() {
  ProgressReading figures = sampler_ ? sampler_() : shown_;
  // Bytes and files done and the phase only ever grow: a package fetched
  // again no longer counts as downloaded, but what the caller was shown
  // stands.
  figures.phase = std::max(figures.phase, shown_.phase);
  figures.bytesDone = std::max(figures.bytesDone, shown_.bytesDone);
  figures.filesDone = std::max(figures.filesDone, shown_.filesDone);
  shown_ = figures;
  readAtMs_ = std::chrono::duration_cast<std::chrono::milliseconds>(
                  Clock::now() - startedAt_)
                  .count();
  rate_.add(readAtMs_, figures.bytesDone);
  return figures;
}

void ProgressFeed::writeLine(const ProgressReading& figures,
                             int64_t speed,
                             const int* exitCode) {
  if (!writable_)
    return;
  // The time of the reading, not of the write: lines of one phase are
  // then exactly as far apart as the readings they show.
  const long long elapsed = static_cast<long long>(readAtMs_);
  const std::string line =
      exitCode == nullptr
          ? formatText(kLineFormat, phaseName(figures.phase).c_str(),
                       static_cast<long long>(figures.bytesDone),
                       static_cast<long long>(figures.bytesTotal),
                       static_cast<long long>(figures.filesDone),
                       static_cast<long long>(figures.filesTotal),
                       static_cast<long long>(speed), elapsed)
          : formatText(kLastLineFormat, phaseName(ProgressPhase::kDone).c_str(),
                       static_cast<long long>(figures.bytesDone),
                       static_cast<long long>(figures.bytesTotal),
                       static_cast<long long>(figures.filesDone),
                       static_cast<long long>(figures.filesTotal),
                       static_cast<long long>(speed), elapsed, *exitCode,
                       exitCodeName(*exitCode).c_str());
  switch (output_.write(line, timing_.writeLimitMs)) {
    case platform::BoundedOutput::Written::kAll:
      return;
    case platform::BoundedOutput::Written::kReaderGone:
      logLine(kReaderGoneLog, name_.c_str());
      break;
    case platform::BoundedOutput::Written::kTimedOut:
      logLine(kReaderStalledLog, name_.c_str());
      break;
    case platform::BoundedOutput::Written::kFailed:
      logLine(kWriteFailedLog, name_.c_str());
      break;
  }
  writable_ = false;
}

}  // namespace korvel
