// The progress feed for software that starts the installer ("-progress
// <file>"): one JSON object per line, UTF-8, in a file or in a pipe the
// caller made (docs/formats.md, "Progress feed"). A line is written at
// every change of phase, otherwise at most one per half second while the
// figures change, and the last one, phase "done", carries the code the
// process ends with and its name.
//
// Threads: the feed's own thread reads the figures (the sampler) every
// 100 ms and writes every line, each with a bounded wait
// (platform/bounded_output.h), so neither the install nor its end waits on
// the reader for long. A reader that is gone, or that takes nothing for a
// whole second, stops the feed's writing for the rest of the run (one log
// line says so); the install goes on. finish() hands the exit code to the
// feed's thread, which writes the last line and ends, and joins it; the
// destructor ends and joins the thread without a last line. The feed's one
// lock guards what the threads share (the stop and the exit code); the
// sampler and the writes run on the feed's thread without it.

#ifndef INSTALL_PROGRESS_FEED_H_
#define INSTALL_PROGRESS_FEED_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/bounded_output.h"

namespace korvel {

class CDownloadManager;

// The phases of a run, in their order; a feed never goes back to an
// earlier one.
enum class ProgressPhase {
  kManifest,  // start-up: the skin, the dictionary, the manifest
  kDownload,  // the manifest is read; packages arrive (and may be unpacked
              // beside), or the wizard waits for the install press
  kInstall,   // every package has arrived or failed; the rest is unpacked
              // and checked
  kFinish,    // the finish step: registration, shortcut, report, start
  kDone,      // the process ends (the last line)
};

// What a line tells, read from the install.
struct ProgressReading {
  ProgressPhase phase = ProgressPhase::kManifest;
  int64_t bytesDone = 0;
  int64_t bytesTotal = 0;
  int64_t filesDone = 0;
  int64_t filesTotal = 0;
};

// The figures of a run from its download manager: the wizard's progress
// bytes and total, the files in place of the manifest's, and the phase
// (`finishing` once the finish step has begun).
ProgressReading installProgress(CDownloadManager& downloads, bool finishing);

// How fast a count grows, over the last few seconds of its samples.
class RateMeter {
 public:
  explicit RateMeter(int64_t windowMs) : windowMs_(windowMs) {}

  // `count` at `timeMs` (milliseconds of a monotonic clock, never earlier
  // than the sample before).
  void add(int64_t timeMs, int64_t count);

  // Growth per second from the oldest sample of the window to the newest,
  // taken over at least one second, so that a first jump is not read as a
  // rate; 0 before two samples.
  int64_t perSecond() const;

 private:
  int64_t windowMs_;
  std::deque<std::pair<int64_t, int64_t>> samples_;  // time, count
};

class ProgressFeed {
 public:
  // Reads the figures; called on the feed's thread.
  using Sampler = std::function<ProgressReading()>;

  struct Timing {
    int sampleMs = 100;        // how often the figures are read
    int lineMs = 500;          // the least time between two lines of a phase
    int writeLimitMs = 1000;   // the longest one line may wait for the reader
    int speedWindowMs = 5000;  // the speed is measured over that
  };

  // A feed into `output` (open), named `name` in its log lines.
  ProgressFeed(platform::BoundedOutput output,
               std::string name,
               const Timing& timing);
  ProgressFeed(platform::BoundedOutput output, std::string name)
      : ProgressFeed(std::move(output), std::move(name), Timing()) {}
  ~ProgressFeed();
  ProgressFeed(const ProgressFeed&) = delete;
  ProgressFeed& operator=(const ProgressFeed&) = delete;

  // Starts the feed's thread, which writes the first line at once. Only
  // the first call counts; none after finish().
  void start(Sampler sampler);

  // The last line: phase "done" with `exitCode` and its name, and the last
  // figures; returns once it is written (or its time is up) and the feed's
  // thread has ended. A feed never started writes that one line from the
  // calling thread. Only the first call counts.
  void finish(int exitCode);

 private:
  void run();
  // The figures read now, never behind those shown before.
  ProgressReading sampleForward();
  // A line for each phase after `after` (null: from the first) up to that
  // of `figures`.
  void writePhasesTo(const ProgressReading& figures,
                     const ProgressPhase* after);
  void writeLine(const ProgressReading& figures,
                 int64_t speed,
                 const int* exitCode);

  platform::BoundedOutput output_;
  const std::string name_;
  const Timing timing_;
  const std::chrono::steady_clock::time_point startedAt_;
  Sampler sampler_;

  // Only on the feed's thread (or on finish()'s, without one).
  bool writable_ = true;
  ProgressReading shown_;
  int64_t readAtMs_ = 0;  // when shown_ was read, since startedAt_
  RateMeter rate_;

  std::mutex lock_;
  std::condition_variable wake_;
  bool started_ = false;   // under lock_
  bool stopping_ = false;  // under lock_
  bool finished_ = false;  // under lock_
  int exitCode_ = 0;       // under lock_
  std::thread thread_;
};

}  // namespace korvel

#endif  // INSTALL_PROGRESS_FEED_H_
