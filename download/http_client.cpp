#include "download/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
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
#include "download/transfer_outcome.h"
#include "download/transfer_sink.h"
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

constexpr long kTooManyRequests = 429;
constexpr long kUnavailable = 503;
// Waits between attempts without progress double from the first up to the
// longest; a Retry-After of the server is kept up to its own limit, which
// no wait for it passes, its random spread included.
constexpr std::chrono::milliseconds kLongestRetryWait(30000);
constexpr std::chrono::milliseconds kLongestRetryAfter(60000);

// Redirects followed in one attempt. A redirect loop would otherwise go on
// until libcurl's limit on the headers of one transfer stops it, thousands
// of requests later.
constexpr long kMostRedirects = 10;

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

// Waits `wait` and up to a tenth more at random, so that clients that
// failed together do not come back together, but never longer than
// `longest` (zero: no bound). The wait is spent through the tests' seam when
// one is set.
void waitBeforeRetry(std::chrono::milliseconds wait,
                     std::chrono::milliseconds longest) {
  thread_local std::minstd_rand jitterSource(std::random_device{}());
  const auto spread = std::max<int64_t>(wait.count() / 10, 1);
  std::uniform_int_distribution<int64_t> jitter(0, spread);
  std::chrono::milliseconds spent =
      wait + std::chrono::milliseconds(jitter(jitterSource));
  if (longest.count() > 0)
    spent = std::min(spent, longest);
  if (const CHttpClient::RetryWait& seam = retryWait()) {
    seam(spent);
    return;
  }
  std::this_thread::sleep_for(spent);
}

// When a data transfer tries again: at once after an attempt that brought
// bytes; after an attempt that brought none, following a wait that doubles
// from one second up to 30 (for 429 and 503, the server's Retry-After, up to
// 60 seconds in all); never after `attempts` attempts in a row brought
// nothing.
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
    std::chrono::milliseconds longest(0);
    if ((status == kTooManyRequests || status == kUnavailable) &&
        retryAfterSeconds > 0) {
      // Clamped as seconds first: a server's number must not overflow.
      wait = std::chrono::seconds(std::min<int64_t>(
          retryAfterSeconds,
          std::chrono::duration_cast<std::chrono::seconds>(kLongestRetryAfter)
              .count()));
      longest = kLongestRetryAfter;
    }
    waitBeforeRetry(wait, longest);
    return true;
  }

 private:
  int attempts_;
  int idle_ = 0;
};

// The part of header line `line` after `name` (lower case, with its colon),
// blanks before it skipped; empty when the line is another header.
std::string_view headerValue(std::string_view line, std::string_view name) {
  if (line.size() <= name.size() ||
      !equalsIgnoringAsciiCase(line.substr(0, name.size()), name)) {
    return std::string_view();
  }
  size_t i = name.size();
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
    ++i;
  size_t end = line.size();
  while (end > i && (line[end - 1] == '\r' || line[end - 1] == '\n'))
    --end;
  return line.substr(i, end - i);
}

// Most bytes of a redirect's target kept for the log.
constexpr size_t kLongestKeptLocation = 1000;

// Keeps what the answers' header lines say that the client uses: the
// seconds of a Retry-After (the delay form; a date is not used), and the
// target of the last redirect.
size_t keepAnswerHeaders(char* data, size_t size, size_t count, void* target) {
  const size_t bytes = size * count;
  AnswerHeaders& headers = *static_cast<AnswerHeaders*>(target);
  const std::string_view line(data, bytes);
  const std::string_view retryAfter = headerValue(line, "retry-after:");
  // Digits only, read by hand: the line comes from the server, and nothing
  // may throw out of a libcurl callback.
  int64_t seconds = 0;
  size_t i = 0;
  for (; i < retryAfter.size() && retryAfter[i] >= '0' && retryAfter[i] <= '9';
       ++i) {
    if (seconds < 1000000)
      seconds = seconds * 10 + (retryAfter[i] - '0');
  }
  if (i > 0 && seconds > 0)
    headers.retryAfterSeconds = seconds;
  const std::string_view location = headerValue(line, "location:");
  if (!location.empty()) {
    try {
      headers.location.assign(location.substr(0, kLongestKeptLocation));
    } catch (...) {
      headers.location.clear();  // out of memory: the log goes without it
    }
  }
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

// The range header of an attempt that starts at byte `from` and ends at
// `last` (-1: the end); empty for a whole answer from its start, which
// needs none.
std::string rangeText(int64_t from, int64_t last) {
  if (from == 0 && last < 0)
    return std::string();
  std::string range = std::to_string(from) + "-";
  if (last >= 0)
    range += std::to_string(last);
  return range;
}

// Judges an attempt of a data transfer from what libcurl said of it
// (`transport`), what the check saw of the answer and what the sink made of
// it. `expected`: the bytes the request asks for, -1 when not known.
TransferOutcome judgeAttempt(const TransferOutcome& transport,
                             const AnswerCheck& check,
                             TransferSink& sink,
                             int64_t expected) {
  const bool stored = sink.close();
  switch (sink.overrun()) {
    case TransferSink::Overrun::kTooLarge:
      // The same server would send the same file again: final.
      return TransferOutcome::tooLarge(sink.limit());
    case TransferSink::Overrun::kCutOff:
      // A complete but too long answer, which the caller's size test
      // rejects; the same server would send it again.
      return TransferOutcome::completed(check.status());
    case TransferSink::Overrun::kNone:
      break;
  }
  const bool errorAnswer =
      check.errorAnswer() ||
      (transport.ok() && stored && !isSuccessStatus(transport.status));
  if (errorAnswer) {
    sink.dropForErrorAnswer();
    return TransferOutcome::errorAnswer(check.errorAnswer() ? check.status()
                                                            : transport.status);
  }
  if (!stored) {
    return TransferOutcome::transportFailure(
        transport.ok() ? CURLE_WRITE_ERROR : transport.transportCode,
        transport.status);
  }
  if (transport.ok())
    return transport;
  // Broken off after the last expected byte: everything is in hand, and
  // the size and the digest judge it.
  if (expected >= 0 && check.started() && sink.held() >= expected)
    return TransferOutcome::completed(check.status(), transport.transportCode);
  return transport;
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
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMostRedirects);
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
  lastFailure_.clear();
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

// What a data transfer asks for: bytes `first` to `last` (-1: to the end)
// of the address, of which `expected` bytes are known to come (-1: not
// known), in up to `attempts` attempts in a row without progress.
struct CHttpClient::DataRequest {
  int64_t first = 0;
  int64_t last = -1;
  int64_t expected = -1;
  int attempts = kDownloadAttempts;
  // A broken answer goes on from its first missing byte; otherwise every
  // attempt starts over, and none counts as progress.
  bool resumable = true;
  // Receives through the large buffer of the downloads into memory.
  bool largeBuffer = false;
};

TransferOutcome CHttpClient::perform(
    TransferKind kind,
    const std::function<void(Curl_easy*)>& configure) {
  body_.clear();
  CURL* curl = handle_.get();
  if (curl == nullptr)
    return TransferOutcome::notStarted(CURLE_FAILED_INIT);
  // libcurl copies option strings, so the restored texts may be wiped
  // right after.
  curl_easy_setopt(curl, CURLOPT_USERAGENT,
                   profile::kHttpUserAgent.reveal().c_str());
  curl_easy_setopt(curl, CURLOPT_REFERER,
                   profile::kHttpReferer.reveal().c_str());
  answerHeaders_.retryAfterSeconds = 0;
  answerHeaders_.location.clear();
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, keepAnswerHeaders);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &answerHeaders_);
  const bool request = kind == TransferKind::kRequest;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT,
                   request ? kRequestTimeoutSeconds : 0L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, request ? 0L : kStallBytes);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME,
                   request ? 0L : static_cast<long>(stallTime().count()));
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

  // libcurl's own account of a failure, which says more than its code
  // (the scheme refused, the redirect limit, the bytes missing). The
  // buffer is the handle's only for this call.
  char errorText[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, static_cast<char*>(nullptr));
  if (code != CURLE_OK) {
    TransferOutcome failure = TransferOutcome::transportFailure(code);
    errorText[CURL_ERROR_SIZE - 1] = '\0';
    failure.detail = errorText;
    return failure;
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  return TransferOutcome::completed(status);
}

TransferOutcome CHttpClient::record(const TransferOutcome& outcome) {
  if (outcome.sent())
    responseStatus_ = outcome.status;
  lastError_ = outcome.errorText();
  lastFailure_ = outcome.failureText();
  return outcome;
}

bool CHttpClient::canTransfer() {
  if (handle_)
    return true;
  record(TransferOutcome::notStarted(CURLE_FAILED_INIT));
  return false;
}

bool CHttpClient::get() {
  const TransferOutcome outcome =
      perform(TransferKind::kRequest, [this](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
      });
  return record(outcome).ok();
}

bool CHttpClient::post(const std::string& body) {
  const std::string copy = body;
  PostSource source{&copy, 0};
  const TransferOutcome outcome =
      perform(TransferKind::kRequest, [this, &source](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(source.body->size()));
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, readPostBody);
        curl_easy_setopt(curl, CURLOPT_READDATA, &source);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, appendToString);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body_);
      });
  return record(outcome).ok();
}

TransferOutcome CHttpClient::transferData(const DataRequest& request,
                                          TransferSink& sink) {
  if (!canTransfer()) {
    // No attempt can succeed: fail at once, without touching the sink.
    return TransferOutcome::notStarted(CURLE_FAILED_INIT);
  }
  RetrySchedule schedule(request.attempts);
  for (;;) {
    const int64_t before = sink.held();
    const TransferOutcome outcome = record(attempt(request, sink));
    if (outcome.ok() || outcome.isFinal())
      return outcome;
    // Only a broken answer that brought bytes moves the transfer on; an
    // error answer, or a destination that cannot be opened, does not.
    const bool progressed =
        request.resumable &&
        outcome.kind == TransferOutcome::Kind::kTransportFailure &&
        sink.held() > before;
    if (!schedule.again(progressed, responseStatus_,
                        answerHeaders_.retryAfterSeconds))
      return outcome;
  }
}

TransferOutcome CHttpClient::attempt(const DataRequest& request,
                                     TransferSink& sink) {
  const bool resumed = request.resumable && sink.held() > 0;
  if (!sink.open(resumed))
    return TransferOutcome::noDestination();
  // The first missing byte onwards.
  const std::string range =
      rangeText(request.first + sink.held(), request.last);
  AnswerCheck check(handle_, sink, !range.empty());
  const TransferOutcome transport =
      perform(TransferKind::kData, [&](CURL* curl) {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, AnswerCheck::write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &check);
        if (!range.empty())
          curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        if (request.largeBuffer)
          curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, kDownloadBufferSize);
      });
  TransferOutcome outcome =
      judgeAttempt(transport, check, sink, request.expected);
  outcome.detail = transport.detail;
  if (outcome.kind == TransferOutcome::Kind::kTransportFailure)
    outcome.redirectTarget = answerHeaders_.location;
  outcome.received = sink.held();
  outcome.expected = request.expected;
  outcome.announced = check.announced();
  // Only a request for a range of a file can have its range ignored; a
  // resumed one answered from the start starts over.
  outcome.rangeIgnored = request.last >= 0 && check.rangeIgnored();
  return outcome;
}

bool CHttpClient::downloadToFile(const char* path) {
  FileSink sink(path != nullptr ? path : "", kFileDownloadLimit);
  return transferData(DataRequest(), sink).ok();
}

bool CHttpClient::getDocument(int attempts) {
  DataRequest request;
  request.attempts = attempts;
  request.resumable = false;
  std::vector<uint8_t> document;
  GrowingSink sink(document, -1);
  if (!transferData(request, sink).ok()) {
    body_.clear();
    return false;
  }
  body_.assign(document.begin(), document.end());
  return true;
}

bool CHttpClient::downloadWhole(const DownloadEntry& entry,
                                DownloadResult& result,
                                int attempts) {
  reset(entry.url.c_str());
  // A buffer the caller lent for the file keeps its memory for the answer.
  result.data.clear();
  if (!canTransfer())
    return false;
  DataRequest request;
  request.expected = std::max<int64_t>(entry.size, 0);
  request.attempts = attempts;
  request.largeBuffer = true;
  // One byte more than expected is enough to show that an answer was too
  // long. The room is made when a success answer's first bytes arrive.
  GrowingSink growing(result.data, request.expected + 1);
  CountingSink counted(growing, arrivals_);
  // The package's SHA-256 is computed as its bytes arrive, while the
  // link is the slower of the two.
  DigestingSink sink(counted);
  const bool completed = transferData(request, sink).ok();
  result.sha256 = completed ? sink.finishHex() : std::string();
  if (!completed)
    releaseMemory(result.data);
  return completed;
}

bool CHttpClient::downloadRange(const std::string& url,
                                ChunkJob& chunk,
                                int attempts) {
  reset(url.c_str());
  chunk.ok = false;
  chunk.received = 0;
  DataRequest request;
  request.first = chunk.start;
  request.last = chunk.end;
  request.expected = chunk.end - chunk.start + 1;
  request.attempts = attempts;
  request.largeBuffer = true;
  if (chunk.start < 0 || request.expected <= 0) {
    record(TransferOutcome::notStarted(CURLE_BAD_FUNCTION_ARGUMENT));
    return false;
  }
  if (!canTransfer())
    return false;
  // In a fixed place the range has room for itself only; in a vector one
  // byte more shows an answer that was too long.
  PlaceSink place(chunk.target, chunk.makeTarget, request.expected);
  if (chunk.start == 0 && chunk.takeWholeFile)
    place.offerWholeFile(chunk.fileSize, chunk.takeWholeFile);
  if (chunk.honoured)
    place.onRangeHonoured(chunk.honoured);
  GrowingSink vector(chunk.data, request.expected + 1);
  const bool placed = chunk.target != nullptr || chunk.makeTarget;
  CountingSink sink(placed ? static_cast<TransferSink&>(place) : vector,
                    arrivals_);
  chunk.wholeFile = false;
  if (!transferData(request, sink).ok()) {
    releaseMemory(chunk.data);
    return false;
  }
  chunk.received = sink.held();
  chunk.wholeFile = placed && place.tookWholeFile();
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
  // pool fetches the ranges of its files in parallel. A server that answers
  // the first range with the whole file has given it all.
  releaseMemory(result.data);
  std::vector<ChunkJob> chunks = planRanges(entry.size);
  for (ChunkJob& chunk : chunks) {
    const int64_t start = chunk.start;
    chunk.makeTarget = [&result, &entry, start]() -> uint8_t* {
      uint8_t* buffer = fileBuffer(result.data, entry.size);
      return buffer != nullptr ? buffer + start : nullptr;
    };
    if (start == 0) {
      chunk.fileSize = entry.size;
      chunk.takeWholeFile = [&result, &entry]() -> uint8_t* {
        return fileBuffer(result.data, entry.size);
      };
    }
    if (!downloadRange(entry.url, chunk, kDownloadAttempts) || chunk.wholeFile)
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
  // The first range's answer was the whole file: the other ranges were
  // never asked for.
  if (!chunks.empty() && chunks.front().ok && chunks.front().wholeFile)
    return true;
  // In order, up to the first range that went wrong (the ranges after one
  // are not asked for). Joined, the answers are the file only when each
  // filled its range exactly (a server that ignores ranges sends more);
  // otherwise the file is left empty and fails the size test.
  for (const ChunkJob& chunk : chunks) {
    if (!chunk.ok) {
      logLine(kChunkFailedLog, static_cast<long long>(chunk.start),
              static_cast<long long>(chunk.end));
      releaseMemory(data);
      return false;
    }
    if (chunk.received != chunk.end - chunk.start + 1) {
      releaseMemory(data);
      return true;
    }
  }
  return true;
}

}  // namespace korvel
