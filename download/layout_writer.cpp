#include "download/layout_writer.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/package_sources.h"
#include "download/signing.h"
#include "download/source_folder.h"
#include "platform/file_system.h"
#include "platform/module.h"

namespace korvel {

namespace {

constexpr auto kWrittenLog = KORVEL_SCRAMBLE_FORMAT("layout: %s\n");
constexpr auto kInLayoutLog =
    KORVEL_SCRAMBLE_FORMAT("layout: %s is there already\n");
constexpr auto kWriteFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### layout: %s can't be written\n");
constexpr auto kRefetchLog = KORVEL_SCRAMBLE_FORMAT(
    "layout: %s: the package's SHA-256 is not the published one; fetching "
    "it again\n");
constexpr auto kSha256ErrorLog =
    KORVEL_SCRAMBLE_FORMAT("#### layout: %s package SHA-256 error %s - %s\n");
constexpr auto kDamageSetAsideLog = KORVEL_SCRAMBLE_FORMAT(
    "#### file %s: source %s set aside: %s; going on from %s at byte 0\n");
constexpr auto kTemporarySuffix = KORVEL_SCRAMBLE(".tmp");

}  // namespace

LayoutWriter::LayoutWriter(const std::vector<DownloadEntry>& entries,
                           std::vector<DownloadResult>& results,
                           CDownloadPool& pool,
                           BufferShelf& shelf,
                           std::string folder)
    : entries_(entries),
      results_(results),
      pool_(pool),
      shelf_(shelf),
      folder_(std::move(folder)) {}

LayoutWriter::~LayoutWriter() {
  finish();
}

void LayoutWriter::start() {
  try {
    thread_ = std::thread([this] { work(); });
  } catch (const std::system_error&) {
    // Without a thread, finish() writes everything that arrived.
  }
}

void LayoutWriter::arrived(size_t index) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    waiting_.push_back(index);
  }
  changed_.notify_all();
}

void LayoutWriter::work() {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> guard(lock_);
      changed_.wait(
          guard, [this] { return closed_ || nextWaiting_ < waiting_.size(); });
      if (nextWaiting_ == waiting_.size())
        return;
      index = waiting_[nextWaiting_++];
    }
    write(index, true);
  }
}

void LayoutWriter::finish() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    closed_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) {
    thread_.join();
    return;
  }
  // No thread was had: what arrived is written here.
  std::vector<size_t> left;
  {
    std::lock_guard<std::mutex> guard(lock_);
    left.assign(waiting_.begin() + static_cast<std::ptrdiff_t>(nextWaiting_),
                waiting_.end());
    nextWaiting_ = waiting_.size();
  }
  for (size_t index : left)
    write(index, true);
}

void LayoutWriter::refetch() {
  if (refetch_.empty())
    return;
  pool_.setFileDone(nullptr);
  pool_.setHoldLimit(0);
  while (!refetch_.empty()) {
    std::vector<size_t> round;
    round.swap(refetch_);
    for (size_t index : round) {
      std::vector<DownloadResult> fetched;
      pool_.run({entries_[index]}, fetched);
      results_[index] = std::move(fetched.front());
      write(index, false);
    }
  }
}

void LayoutWriter::write(size_t index, bool mayRefetch) {
  DownloadResult& result = results_[index];
  const DownloadEntry& entry = entries_[index];
  const std::string relative = SourceFolder::packagePath(entry);
  const std::string path = folder_ + relative;
  if (result.ok && result.fromFolder) {
    // Read from this folder itself: it is there under one of its names.
    ++written_;
    logLine(kInLayoutLog, entry.url.c_str());
  } else if (result.ok) {
    const std::string sha256 =
        !result.sha256.empty()
            ? result.sha256
            : sha256Hex(std::string_view(
                  reinterpret_cast<const char*>(result.data.data()),
                  result.data.size()));
    if (sha256 != entry.sha256) {
      // Never written: the servers that delivered it are set aside where
      // the item has others, and it is fetched again from the next.
      PackageSources& sources = pool_.sources();
      const std::vector<std::string> aside =
          sources.setAsideForDamage(entry, result.servedBy);
      std::string next;
      PackageSources::Cursor cursor;
      if (!aside.empty() && sources.next(entry, &cursor, &next)) {
        for (const std::string& server : aside)
          logLine(kDamageSetAsideLog, entry.url.c_str(), server.c_str(),
                  sources.whyAside(server).c_str(),
                  PackageSources::serverOf(next).c_str());
      }
      if (mayRefetch || !aside.empty()) {
        logLine(kRefetchLog, entry.url.c_str());
        refetch_.push_back(index);
      } else {
        logLine(kSha256ErrorLog, entry.url.c_str(), sha256.c_str(),
                entry.sha256.c_str());
      }
    } else if (relative.empty() ||
               !platform::createFolders(
                   path.substr(0, path.rfind(platform::kPathSeparator))) ||
               !platform::writeFileAtomically(
                   path, path + kTemporarySuffix.str(), result.data.data(),
                   result.data.size())) {
      logLine(kWriteFailedLog, path.c_str());
    } else {
      ++written_;
      logLine(kWrittenLog, path.c_str());
    }
  }
  // A failed download's buffer is the pool's; a judged one's is ours.
  if (result.ok) {
    shelf_.giveBack(result.data);
    pool_.releaseHeld(entry.size);
  }
}

}  // namespace korvel
