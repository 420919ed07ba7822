#include "download/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <random>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "common/format.h"
#include "common/log.h"
#include "common/scrambled_text.h"
#include "common/text.h"
#include "download/md5.h"
#include "download/proxy_setup.h"
#include "platform/file_system.h"
#include "platform/memory.h"

namespace korvel {

namespace {

constexpr auto kChunkFailedLog =
    KORVEL_SCRAMBLE_FORMAT("Chunk %lld-%lld failed after retries\n");

// Receive buffer of the downloads into memory: libcurl's 16 KiB default
// costs one poll and one receive per 16 KiB, which for a package of a
// gigabyte is measurably more CPU time than the copy itself.
constexpr long kDownloadBufferSize = 256 * 1024;
constexpr std::chrono::milliseconds kRetryWait(1000);
// Interface requests are answered at once or not at all.
constexpr long kRequestTimeoutSeconds = 10;
// A data transfer stalls below this many bytes in the stall time.
constexpr long kStallBytes = 1024;
constexpr std::chrono::seconds kStallTime(30);

constexpr long kPartialContent = 206;
// An error answer's body up to this length is read and dropped rather than
// cut off, which would close the connection.
constexpr curl_off_t kDrainedErrorBodyBytes = 64 * 1024;
constexpr long kTooManyRequests = 429;
constexpr long kUnavailable = 503;
// Waits between attempts without progress double from the first up to the
// longest; a Retry-After of the server is kept up to its own limit.
constexpr std::chrono::milliseconds kLongestRetryWait(30000);
constexpr std::chrono::milliseconds kLongestRetryAfter(60000);

// Whether a completed answer delivered the document.
bool isSuccess(int64_t status) {
  return status >= 200 && status < 300;
}

// Whether an error answer may change if asked again: a timeout, too many
// requests, or a fault of the server. Any other error is final.
bool isRetryable(int64_t status) {
  return status == 408 || status == 429 || status >= 500;
}

// Only web addresses are fetched, also after a redirect: a manifest or a
// redirect that names another scheme (file:, smb:, ...) must not make the
// installer read local files or speak other protocols.
constexpr char kAllowedProtocols[] = "http,https";

CHttpClient::RetryWait& retryWait() {
  static CHttpClient::RetryWait wait;
  return wait;
}

std::chrono::seconds& stallTime() {
  static std::chrono::seconds time = kStallTime;
  return time;
}

// Waits `wait`, through the tests' seam when one is set. A real wait gets
// up to a tenth more at random, so that clients that failed together do not
// come back together.
void waitBeforeRetry(std::chrono::milliseconds wait = kRetryWait) {
  if (const CHttpClient::RetryWait& seam = retryWait()) {
    seam(wait);
    return;
  }
  thread_local std::minstd_rand jitterSource(std::random_device{}());
  const auto spread = std::max<int64_t>(wait.count() / 10, 1);
  std::uniform_int_distribution<int64_t> jitter(0, spread);
  std::this_thread::sleep_for(wait +
                              std::chrono::milliseconds(jitter(jitterSource)));
}

// When a data transfer tries again: at once after an attempt that brought
// bytes; after an attempt that brought none, following a wait that doubles
// from one second up to 30 (for 429 and 503, the server's Retry-After, up to
// 60 seconds); never after `attempts` attempts in a row brought nothing.
class RetrySchedule {
 public:
  explicit RetrySchedule(int attempts) : attempts_(attempts) {}

  bool again(bool progressed, int64_t status, int64_t retryAfterSeconds) {
    if (progressed) {
      idle_ = 0;
      return true;
    }
    if (++idle_ >= attempts_)
      return false;
    std::chrono::milliseconds wait =
        std::min(kRetryWait * (int64_t{1} << std::min(idle_ - 1, 15)),
                 kLongestRetryWait);
    if ((status == kTooManyRequests || status == kUnavailable) &&
        retryAfterSeconds > 0) {
      // Clamped as seconds first: a server's number must not overflow.
      wait = std::chrono::seconds(std::min<int64_t>(
          retryAfterSeconds,
          std::chrono::duration_cast<std::chrono::seconds>(kLongestRetryAfter)
              .count()));
    }
    waitBeforeRetry(wait);
    return true;
  }

 private:
  int attempts_;
  int idle_ = 0;
};

// Keeps the seconds of a Retry-After header line (the delay form; a date is
// not used).
size_t keepRetryAfter(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  static const char kName[] = "retry-after:";
  const size_t nameLength = sizeof(kName) - 1;
  if (bytes <= nameLength ||
      !equalsIgnoringAsciiCase(std::string_view(data, nameLength), kName)) {
    return bytes;
  }
  // Digits only, read by hand: the line comes from the server, and nothing
  // may throw out of a libcurl callback.
  int64_t seconds = 0;
  size_t i = nameLength;
  while (i < bytes && (data[i] == ' ' || data[i] == '\t'))
    ++i;
  const size_t digits = i;
  for (; i < bytes && data[i] >= '0' && data[i] <= '9'; ++i) {
    if (seconds < 1000000)
      seconds = seconds * 10 + (data[i] - '0');
  }
  if (i > digits && seconds > 0)
    *static_cast<int64_t*>(target) = seconds;
  return bytes;
}

// Write callback of get and post: appends everything to a string.
size_t appendToString(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  try {
    static_cast<std::string*>(target)->append(data, bytes);
    return bytes;
  } catch (...) {
    return 0;  // out of memory: libcurl ends the transfer as failed
  }
}

// Write callback of downloadToFile: a short write ends the transfer.
// What the first block of an answer tells a data transfer's sink, looked at
// once per answer.
struct AnswerStart {
  CURL* curl = nullptr;  // the transfer, for its status
  bool resumed = false;  // the request asked for the rest of a file
  bool started = false;  // the first block has been looked at
  // The status of an error answer whose body was refused (0: none).
  long refusedStatus = 0;
  bool discarding = false;  // the error body is read and dropped

  enum Verdict { kTake, kRefuse, kDiscard, kFromTheStart };

  // The body of an error answer is never taken for data. A short one that
  // announces its length is read and dropped, so the connection stays open
  // for the next request (a manifest with many missing files would
  // otherwise cost a new connection each); any other ends the transfer
  // with its first block. A server that ignores the range of a resumed
  // request sends from the start, which replaces what was in hand.
  Verdict judge() {
    if (started)
      return discarding ? kDiscard : kTake;
    started = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (!isSuccess(status)) {
      refusedStatus = status;
      curl_off_t announced = -1;
      curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
      discarding = announced >= 0 && announced <= kDrainedErrorBodyBytes;
      return discarding ? kDiscard : kRefuse;
    }
    return resumed && status != kPartialContent ? kFromTheStart : kTake;
  }
};

// Where downloadToFile writes: the file, counting its bytes.
struct FileSink {
  AnswerStart answer;
  std::FILE* file = nullptr;
  const char* path = nullptr;
  int64_t written = 0;  // bytes in the file, those of earlier attempts too
  bool tooLarge = false;  // the answer is larger than kFileDownloadLimit
};

size_t writeToFile(char* data, size_t size, size_t count, void* target) {
  FileSink* sink = static_cast<FileSink*>(target);
  const size_t bytes = size * count;
  const bool first = !sink->answer.started;
  switch (sink->answer.judge()) {
    case AnswerStart::kRefuse:
      return 0;
    case AnswerStart::kDiscard:
      return bytes;
    case AnswerStart::kFromTheStart:
      sink->file = std::freopen(sink->path, "wb", sink->file);
      sink->written = 0;
      if (sink->file == nullptr)
        return 0;
      break;
    case AnswerStart::kTake:
      break;
  }
  // A file larger than the limit is refused as soon as its answer says so,
  // or at the latest when it passes the limit.
  curl_off_t announced = -1;
  if (first) {
    curl_easy_getinfo(sink->answer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                      &announced);
  }
  if ((announced >= 0 && sink->written + announced > kFileDownloadLimit) ||
      static_cast<int64_t>(bytes) > kFileDownloadLimit - sink->written) {
    sink->tooLarge = true;
    return 0;
  }
  const size_t put = std::fwrite(data, 1, bytes, sink->file);
  sink->written += static_cast<int64_t>(put);
  return put;
}

// The request body of a post, handed out from the front.
struct PostSource {
  const std::string* body;
  size_t offset;
};

size_t readPostBody(char* buffer, size_t size, size_t count, void* source) {
  PostSource* post = static_cast<PostSource*>(source);
  const size_t left = post->body->size() - post->offset;
  const size_t bytes = std::min(size * count, left);
  std::memcpy(buffer, post->body->data() + post->offset, bytes);
  post->offset += bytes;
  return bytes;
}

// The answer of a download into memory, with a fixed limit: into a fixed
// place (a range of the file's buffer) or appended to a vector reserved in
// advance. Nothing past the limit is kept: the transfer is ended there and
// the sink notes that the answer was longer.
struct CappedSink {
  AnswerStart answer;
  uint8_t* place = nullptr;             // fixed place of `limit` bytes, or
  std::vector<uint8_t>* vec = nullptr;  // a vector that holds up to `limit`
  // Gives `place` when the first bytes of a success answer arrive.
  const std::function<uint8_t*()>* makePlace = nullptr;
  int64_t limit = 0;
  // Bytes in hand; a resumed transfer starts with those of the attempts
  // before it and asks for the rest.
  int64_t received = 0;
  bool overflow = false;
};

size_t writeCapped(char* data, size_t size, size_t count, void* target) {
  CappedSink* sink = static_cast<CappedSink*>(target);
  const size_t bytes = size * count;
  switch (sink->answer.judge()) {
    case AnswerStart::kRefuse:
      return 0;
    case AnswerStart::kDiscard:
      return bytes;
    case AnswerStart::kFromTheStart:
      sink->received = 0;
      if (sink->vec != nullptr)
        sink->vec->clear();
      break;
    case AnswerStart::kTake:
      break;
  }
  // Memory is made only now that a server delivers: an error answer or a
  // missing file costs none. A vector gets room for what the answer
  // announces (at most the limit) in one piece.
  if (sink->place == nullptr && sink->makePlace != nullptr) {
    sink->place = (*sink->makePlace)();
    if (sink->place == nullptr)
      return 0;
  }
  if (sink->vec != nullptr &&
      sink->vec->capacity() < static_cast<size_t>(sink->limit)) {
    curl_off_t announced = -1;
    curl_easy_getinfo(sink->answer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
                      &announced);
    int64_t room = sink->limit;
    if (announced >= 0)
      room = std::min<int64_t>(room, sink->received + announced);
    try {
      if (static_cast<size_t>(room) > sink->vec->capacity()) {
        sink->vec->reserve(static_cast<size_t>(room));
        platform::prepareLargeBuffer(sink->vec->data() + sink->vec->size(),
                                     static_cast<size_t>(room) -
                                         sink->vec->size());
      }
    } catch (...) {
      return 0;
    }
  }
  const int64_t room = sink->limit - sink->received;
  const size_t take =
      static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(bytes), room));
  try {
    if (take > 0) {
      const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data);
      if (sink->place != nullptr)
        std::memcpy(sink->place + sink->received, bytes, take);
      else
        sink->vec->insert(sink->vec->end(), bytes, bytes + take);
    }
  } catch (...) {
    return 0;
  }
  sink->received += static_cast<int64_t>(take);
  if (take < bytes)
    sink->overflow = true;  // the short count makes libcurl stop
  return take;
}

}  // namespace

CHttpClient::CHttpClient() : handle_(platform::TransferHandle::create()) {
  if (CURL* curl = handle_.get()) {
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPIDLE, 300L);
    curl_easy_setopt(curl, CURLOPT_TCP_KEEPINTVL, 20L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 20L);
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, kAllowedProtocols);
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, kAllowedProtocols);
  }
  reset(nullptr);
}

CHttpClient::CHttpClient(WithoutHandle) {
  reset(nullptr);
}

CHttpClient::~CHttpClient() {
  curl_slist_free_all(headers_);
}

void CHttpClient::setRetryWait(RetryWait wait) {
  retryWait() = std::move(wait);
}

void CHttpClient::setStallTime(std::chrono::seconds time) {
  stallTime() = time.count() > 0 ? time : kStallTime;
}

bool CHttpClient::globalInit() {
  static std::once_flag once;
  static bool initialised = false;
  std::call_once(once, [] {
    initialised = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  });
  return initialised;
}

void CHttpClient::reset(const char* url) {
  if (url != nullptr)
    url_ = url;
  body_.clear();
  lastError_.clear();
  curl_slist_free_all(headers_);
  headers_ = nullptr;
}

void CHttpClient::addHeader(const std::string& line) {
  curl_slist* grown = curl_slist_append(headers_, line.c_str());
  // On failure libcurl leaves the list as it was; the line is lost.
  if (grown != nullptr)
    headers_ = grown;
}

std::string CHttpClient::signatureLine(const char* digestFormat,
                                       const char* keyedFormat,
                                       const char* lineFormat,
                                       const std::string& version,
                                       const std::string& appName,
                                       const std::string& appKey,
                                       int64_t unixTime) {
  const long long time = static_cast<long long>(unixTime);
  const std::string first = asciiUpper(
      md5Of(formatText(digestFormat, version.c_str(), appName.c_str(), time)));
  std::string keyed = formatText(keyedFormat, first.c_str(), appKey.c_str());
  const std::string second = asciiUpper(md5Of(keyed));
  // The keyed text holds the key.
  wipeSecret(keyed);
  return formatText(lineFormat, version.c_str(), time, appName.c_str(),
                    second.c_str());
}

void CHttpClient::addSignature(const std::string& version,
                               const std::string& appName,
                               const std::string& appKey) {
  const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  addHeader(signatureLine(profile::kHttpAuthDigestFormat.reveal().c_str(),
                          profile::kHttpAuthKeyedFormat.reveal().c_str(),
                          profile::kHttpAuthHeaderFormat.reveal().c_str(),
                          version, appName, appKey, now));
}

bool CHttpClient::perform(TransferKind kind,
                          const std::function<void(Curl_easy*)>& configure) {
  body_.clear();
  lastError_.clear();
  if (!handle_) {
    lastError_ = curl_easy_strerror(CURLE_FAILED_INIT);
    return false;
  }
  CURL* curl = handle_.get();
  // libcurl copies option strings, so the restored texts may be wiped
  // right after.
  curl_easy_setopt(curl, CURLOPT_USERAGENT,
                   profile::kHttpUserAgent.reveal().c_str());
  curl_easy_setopt(curl, CURLOPT_REFERER,
                   profile::kHttpReferer.reveal().c_str());
  retryAfterSeconds_ = 0;
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepRetryAfter);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &retryAfterSeconds_);
  if (kind == TransferKind::kRequest) {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, kRequestTimeoutSeconds);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 0L);
  } else {
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, kStallBytes);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>(stallTime().count()));
  }
  curl_easy_setopt(curl, CURLOPT_URL, url_.c_str());
  // The address may have changed since the last transfer (reset), and
  // with it the proxy; the connect limit covers the proxy's connect too.
  applySystemProxy(handle_, url_);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers_);
  // A range belongs to one transfer only; a reused handle must not send it
  // again with the next request.
  curl_easy_setopt(curl, CURLOPT_RANGE, static_cast<char*>(nullptr));
  configure(curl);

  responseStatus_ = 0;
  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    responseStatus_ = status;
    return true;
  }
  lastError_ = curl_easy_strerror(code);
  return false;
}

bool CHttpClient::get() {
  return perform(TransferKind::kRequest, [this](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
  });
}

bool CHttpClient::post(const std::string& body) {
  const std::string copy = body;
  PostSource source{&copy, 0};
  return perform(TransferKind::kRequest, [this, &source](CURL* curl) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(source.body->size()));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPostBody);
    curl_easy_setopt(curl, CURLOPT_READDATA, &source);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
  });
}

bool CHttpClient::downloadToFile(const char* path) {
  if (!handle_) {
    // No attempt can succeed: fail at once, without touching the file.
    lastError_ = curl_easy_strerror(CURLE_FAILED_INIT);
    return false;
  }
  RetrySchedule schedule(kDownloadAttempts);
  int64_t have = 0;  // bytes of the answer already in the file
  for (;;) {
    const int64_t before = have;
    std::FILE* file =
        path != nullptr
            ? platform::openFile(path, have > 0 ? "ab" : "wb").release()
            : nullptr;
    if (file == nullptr) {
      lastError_ = profile::kHttpFileOpenError.reveal().str();
      have = 0;
    } else {
      FileSink sink;
      sink.answer.curl = handle_.get();
      sink.answer.resumed = have > 0;
      sink.file = file;
      sink.path = path;
      sink.written = have;
      const std::string range = have > 0 ? std::to_string(have) + "-" : "";
      bool completed = perform(TransferKind::kData, [&sink, &range](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeToFile);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
        if (!range.empty())
          curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      });
      have = sink.written;
      if (sink.tooLarge) {
        // The same server would send the same file again: final.
        if (sink.file != nullptr)
          std::fclose(sink.file);
        platform::removeFile(path);
        lastError_ = "larger than " + std::to_string(kFileDownloadLimit) +
                     " bytes";
        return false;
      }
      // Bytes still buffered are written by fclose; if that fails the file
      // is incomplete and the download has not succeeded.
      if (sink.file == nullptr || std::fclose(sink.file) != 0) {
        if (completed)
          lastError_ = curl_easy_strerror(CURLE_WRITE_ERROR);
        completed = false;
        have = 0;
      }
      if (sink.answer.refusedStatus != 0) {
        responseStatus_ = sink.answer.refusedStatus;
        completed = true;
      }
      if (completed && isSuccess(responseStatus_))
        return true;
      if (completed) {
        // An error answer is never taken for the file.
        platform::removeFile(path);
        have = 0;
        lastError_ = "HTTP " + std::to_string(responseStatus_);
        if (!isRetryable(responseStatus_))
          return false;
      }
    }
    if (!schedule.again(have > before, responseStatus_, retryAfterSeconds_))
      return false;
  }
}

bool CHttpClient::getDocument(int attempts) {
  RetrySchedule schedule(attempts);
  for (;;) {
    const bool completed = perform(TransferKind::kData, [this](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
    });
    if (completed && isSuccess(responseStatus_))
      return true;
    body_.clear();
    if (completed) {
      lastError_ = "HTTP " + std::to_string(responseStatus_);
      if (!isRetryable(responseStatus_))
        return false;
    }
    if (!handle_ ||
        !schedule.again(false, responseStatus_, retryAfterSeconds_))
      return false;
  }
}

bool CHttpClient::transferResuming(int64_t first,
                                   int64_t last,
                                   uint8_t* place,
                                   const std::function<uint8_t*()>* makePlace,
                                   std::vector<uint8_t>* vec,
                                   int64_t limit,
                                   int64_t slack,
                                   int attempts,
                                   int64_t* received) {
  RetrySchedule schedule(attempts);
  int64_t have = 0;
  for (;;) {
    CappedSink sink;
    sink.answer.curl = handle_.get();
    sink.answer.resumed = have > 0;
    sink.place = place;
    sink.makePlace = makePlace;
    sink.vec = vec;
    sink.limit = limit;
    sink.received = have;
    // The first missing byte onwards; a whole file from its start needs no
    // range at all.
    std::string range;
    if (first + have > 0 || last >= 0) {
      range = std::to_string(first + have) + "-";
      if (last >= 0)
        range += std::to_string(last);
    }
    bool completed = perform(TransferKind::kData, [&sink, &range](CURL* curl) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeCapped);
      curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
      if (!range.empty())
        curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
      curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
    });
    *received = sink.received;
    if (sink.overflow) {
      // A complete but too long answer: the same server would send it
      // again, so it ends the loop and the size test rejects it.
      long status = 0;
      curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE,
                        &status);
      responseStatus_ = status;
      lastError_.clear();
      // In a fixed place the excess has no room; count one byte of it so
      // the answer shows as longer than the range.
      if (vec == nullptr)
        *received = limit + 1;
      return true;
    }
    if (sink.answer.refusedStatus != 0) {
      responseStatus_ = sink.answer.refusedStatus;
      completed = true;
    }
    if (completed && isSuccess(responseStatus_))
      return true;
    bool progressed = sink.received > have;
    if (completed) {
      // An error answer: nothing of it is kept. A 404 and the other errors
      // that will not pass are final; the rest are asked again.
      lastError_ = "HTTP " + std::to_string(responseStatus_);
      if (!isRetryable(responseStatus_))
        return false;
      progressed = false;
    } else if (sink.answer.started && sink.received >= limit - slack) {
      // Broken off after the last expected byte: everything is in hand,
      // and the size and the digest judge it.
      long status = 0;
      curl_easy_getinfo(handle_.get(), CURLINFO_RESPONSE_CODE,
                        &status);
      responseStatus_ = status;
      return true;
    }
    have = sink.received;
    if (!schedule.again(progressed, responseStatus_, retryAfterSeconds_))
      return false;
  }
}

bool CHttpClient::downloadWhole(const DownloadEntry& entry,
                                DownloadResult& result,
                                int attempts) {
  reset(entry.url.c_str());
  // A buffer the caller lent for the file keeps its memory for the answer.
  result.data.clear();
  if (!handle_) {
    lastError_ = curl_easy_strerror(CURLE_FAILED_INIT);
    return false;
  }
  const int64_t expected = std::max<int64_t>(entry.size, 0);
  // One byte more than expected is enough to show that an answer was too
  // long. The room is made when a success answer's first bytes arrive.
  const int64_t limit = expected + 1;
  int64_t received = 0;
  const bool completed = transferResuming(0, -1, nullptr, nullptr,
                                          &result.data, limit, 1, attempts,
                                          &received);
  if (!completed || !isSuccess(responseStatus_))
    releaseMemory(result.data);
  return completed;
}

bool CHttpClient::downloadRange(const std::string& url,
                                ChunkJob& chunk,
                                int attempts) {
  reset(url.c_str());
  const int64_t length = chunk.end - chunk.start + 1;
  chunk.ok = false;
  chunk.received = 0;
  if (chunk.start < 0 || length <= 0) {
    lastError_ = curl_easy_strerror(CURLE_BAD_FUNCTION_ARGUMENT);
    return false;
  }
  if (!handle_) {
    lastError_ = curl_easy_strerror(CURLE_FAILED_INIT);
    return false;
  }
  // In a fixed place the range has room for itself only; in a vector one
  // byte more shows an answer that was too long.
  const bool placed = chunk.target != nullptr || chunk.makeTarget;
  const int64_t limit = placed ? length : length + 1;
  if (!placed)
    chunk.data.clear();
  int64_t received = 0;
  const bool completed = transferResuming(
      chunk.start, chunk.end, chunk.target,
      chunk.target == nullptr && chunk.makeTarget ? &chunk.makeTarget
                                                  : nullptr,
      placed ? nullptr : &chunk.data, limit, placed ? 0 : 1, attempts,
      &received);
  chunk.received = received;
  if (!completed || !isSuccess(responseStatus_)) {
    releaseMemory(chunk.data);
    chunk.received = 0;
    chunk.ok = false;
    return false;
  }
  chunk.ok = true;
  return true;
}

bool CHttpClient::downloadToMemory(const DownloadEntry& entry,
                                   DownloadResult& result) {
  result.relativePath = entry.relativePath;
  result.md5 = entry.md5;
  if (!handle_) {
    releaseMemory(result.data);
    return false;
  }
  if (!chunked_ || entry.size <= kChunkSize)
    return downloadWhole(entry, result, kDownloadAttempts);

  // Each range is written straight into its place in the file's buffer, so
  // the file is held once; the buffer is made when the first range
  // delivers. One range after another over this client's connection; the
  // pool fetches the ranges of its files in parallel.
  releaseMemory(result.data);
  std::vector<ChunkJob> chunks = planRanges(entry.size);
  for (ChunkJob& chunk : chunks) {
    const int64_t start = chunk.start;
    chunk.makeTarget = [&result, &entry, start]() -> uint8_t* {
      return fileBuffer(result.data, entry.size) + start;
    };
    if (!downloadRange(entry.url, chunk, kDownloadAttempts))
      break;
  }
  return judgeRanges(chunks, result.data);
}

uint8_t* fileBuffer(std::vector<uint8_t>& data, int64_t size) {
  if (static_cast<int64_t>(data.size()) == size)
    return data.data();
  try {
    // Memory already there (a buffer lent for the file) is used as it is.
    if (size >= 0 && data.capacity() >= static_cast<uint64_t>(size)) {
      data.resize(static_cast<size_t>(size));
      return data.data();
    }
    releaseMemory(data);
    data.reserve(static_cast<size_t>(size));
    platform::prepareLargeBuffer(data.data(), static_cast<size_t>(size));
    data.resize(static_cast<size_t>(size));
    return data.data();
  } catch (const std::exception&) {
    releaseMemory(data);
    return nullptr;
  }
}

std::vector<ChunkJob> planRanges(int64_t size) {
  std::vector<ChunkJob> chunks;
  if (size <= 0)
    return chunks;
  const int64_t count = (size + kChunkSize - 1) / kChunkSize;
  chunks.resize(static_cast<size_t>(count));
  for (int64_t i = 0; i < count; ++i) {
    ChunkJob& chunk = chunks[static_cast<size_t>(i)];
    chunk.start = i * kChunkSize;
    chunk.end = std::min(chunk.start + kChunkSize - 1, size - 1);
  }
  return chunks;
}

bool judgeRanges(const std::vector<ChunkJob>& chunks,
                 std::vector<uint8_t>& data) {
  for (const ChunkJob& chunk : chunks) {
    if (!chunk.ok) {
      logLine(kChunkFailedLog,
              static_cast<long long>(chunk.start),
              static_cast<long long>(chunk.end));
      releaseMemory(data);
      return false;
    }
  }
  // Joined, the answers are the file only when each filled its range
  // exactly (a server that ignores ranges sends more); otherwise the file
  // is left empty and fails the size test.
  for (const ChunkJob& chunk : chunks) {
    if (chunk.received != chunk.end - chunk.start + 1) {
      releaseMemory(data);
      return true;
    }
  }
  return true;
}

}  // namespace korvel
