#include "download/download_pool.h"

#include <system_error>
#include <thread>

#include "common/log.h"
#include "common/scrambled_text.h"
#include "download/http_client.h"

namespace korvel {

namespace {

constexpr auto kBeginDownloadLog = KORVEL_SCRAMBLE_FORMAT("begin download %s\n");
constexpr auto kFileFailedLog =
    KORVEL_SCRAMBLE_FORMAT("#### file down load failed %s\n");

}  // namespace

void CDownloadPool::run(const std::vector<DownloadEntry>& entries,
                        std::vector<DownloadResult>& results) {
  downloadedBytes_.store(0);
  results.clear();
  results.resize(entries.size());

  std::mutex lock;
  std::condition_variable finished;
  int running = 0;
  // A limit of 0 would admit no file and wait for ever.
  const int limit = maxThreads_ == 0 ? 1 : maxThreads_;

  std::vector<std::thread> threads;
  threads.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    {
      std::unique_lock<std::mutex> guard(lock);
      finished.wait(guard, [&] { return limit < 0 || running < limit; });
      ++running;
    }
    DownloadResult* result = &results[i];
    try {
      threads.emplace_back(
          [this, entry = entries[i], result, &lock, &finished, &running] {
            fileWorker(entry, result, &lock, &finished, &running);
          });
    } catch (const std::exception&) {
      // No thread to be had: download this file here instead.
      fileWorker(entries[i], result, &lock, &finished, &running);
    }
  }
  for (std::thread& thread : threads)
    thread.join();
}

void CDownloadPool::fileWorker(const DownloadEntry& entry,
                               DownloadResult* result,
                               std::mutex* lock,
                               std::condition_variable* finished,
                               int* running) {
  bool answered = false;
  try {
    logLine(kBeginDownloadLog, entry.url.c_str());
    CHttpClient client;
    if (chunked_)
      client.setChunked(true);
    answered = client.downloadToMemory(entry, *result);
  } catch (...) {
    // Out of memory on the way: the file fails below.
  }

  // An error answer is never a download, even for an empty file whose size
  // it would match.
  result->ok =
      answered && static_cast<int64_t>(result->data.size()) == entry.size;
  if (result->ok) {
    downloadedBytes_.fetch_add(entry.size);
  } else {
    std::vector<uint8_t>().swap(result->data);
    logLine(kFileFailedLog, entry.url.c_str());
  }

  std::lock_guard<std::mutex> guard(*lock);
  --*running;
  finished->notify_one();
}

}  // namespace korvel
