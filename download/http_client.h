// The installer's one way to talk HTTP and HTTPS: a small synchronous client
// over one libcurl easy handle. Each call blocks its thread until the
// transfer ends. It serves the signed API requests (POST of a JSON body),
// small GETs of texts into memory, downloads into a file with retries, and
// the whole-file and ranged downloads of package files into memory that the
// download pool runs in parallel.
//
// The data transfers share one retry loop and write through the answer
// check and sinks of download/transfer_sink.h; what a transfer came to is a
// TransferOutcome (download/transfer_outcome.h), from which responseStatus
// and lastError are set.
//
// A client belongs to one thread at a time; parallel transfers use one client
// per thread. libcurl's global initialisation (CHttpClient::globalInit) must
// have run before the first client is created.
//
// A true result of a transfer means that the transfer itself completed: a 404
// or 500 answer with its page is a completed transfer. Only downloadToFile
// and the downloads into memory look at the status (a 404 is final there).

#ifndef DOWNLOAD_HTTP_CLIENT_H_
#define DOWNLOAD_HTTP_CLIENT_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "download/download_types.h"
#include "platform/transfer_handle.h"

struct curl_slist;

namespace korvel {

class TransferSink;
struct TransferOutcome;

// Most bytes downloadToFile takes (the skin archive, the icon assets):
// build setting KORVEL_FILE_DOWNLOAD_LIMIT, 64 MiB unless the build says
// otherwise.
#ifndef KORVEL_FILE_DOWNLOAD_LIMIT
#define KORVEL_FILE_DOWNLOAD_LIMIT (64 * 1024 * 1024)
#endif
inline constexpr int64_t kFileDownloadLimit = KORVEL_FILE_DOWNLOAD_LIMIT;

// What the header lines of a transfer's answers said that the client uses.
struct AnswerHeaders {
  int64_t retryAfterSeconds = 0;  // Retry-After, in seconds; 0: none
  std::string location;           // the last redirect's target, as sent
};

class CHttpClient {
 public:
  // Creates the easy handle with the connection options kept for its life
  // (TCP keep-alive, 30 s limit, 20 s connect limit, no signals) and resets
  // the request description. When libcurl cannot create a handle the object
  // still exists and every transfer on it fails at once.
  CHttpClient();

  // A client without an easy handle, as when libcurl cannot create one:
  // every transfer on it fails at once. For tests of that path.
  struct WithoutHandle {};
  explicit CHttpClient(WithoutHandle);

  ~CHttpClient();
  CHttpClient(const CHttpClient&) = delete;
  CHttpClient& operator=(const CHttpClient&) = delete;

  // libcurl's global initialisation with all features, done once per process
  // (later calls return the first outcome). Call it on the main thread before
  // any client exists and before other threads start. False when libcurl
  // refuses; clients then fail their transfers.
  static bool globalInit();

  // How every client waits between two attempts of a transfer; by default
  // the calling thread sleeps. Tests replace it to record the waits instead
  // of spending them: it is given each wait as it would be slept, its
  // random spread included. Set while no transfer runs; an empty function
  // restores sleeping.
  using RetryWait = std::function<void(std::chrono::milliseconds)>;
  static void setRetryWait(RetryWait wait);

  // Data transfers (downloadToFile, downloadWhole, downloadRange) have no
  // total time limit: one that is still moving goes on for as long as it
  // takes. One stalls, and fails, when it receives fewer than 1,024 bytes in
  // the stall time, 30 seconds. Tests shorten the time (zero restores it);
  // set while no transfer runs.
  static void setStallTime(std::chrono::seconds time);

  // Starts a new request description: the address becomes `url` (null keeps
  // the previous one), and the body, the last error and the extra header
  // lines are emptied.
  void reset(const char* url);

  // Appends one request header line, unchanged ("Name:value"). Lines stay
  // for every later transfer until the next reset.
  void addHeader(const std::string& line);

  // Appends the signed authentication header line made from the version,
  // the application name, the key and the current time. The key leaves the
  // client only inside the signature.
  void addSignature(const std::string& version,
                    const std::string& appName,
                    const std::string& appKey);

  // One GET of the address, within 10 seconds in all; the answer's body
  // replaces the body. True when the transfer completed, whatever its
  // status; false on a transport failure (lastError says which,
  // responseStatus is 0). Never retried.
  bool get();

  // One POST of `body` (sent with its length, Content-Length 0 when empty);
  // the answer's body replaces the body. Results as for get.
  bool post(const std::string& body);

  // A copy of the body of the last get or post.
  std::string responseBody() const { return body_; }

  // The body of the last get or post, handed over: the client keeps none
  // of it, so a large document is never held twice.
  std::string takeResponseBody() {
    std::string body;
    body.swap(body_);
    return body;
  }

  // HTTP status of the last completed transfer; 0 before the first and
  // after a failed one.
  int64_t responseStatus() const { return responseStatus_; }

  // Text of the last failure; empty after reset and after a success.
  std::string lastError() const { return lastError_; }

  // Why the last attempt of the last transfer did not bring what it asked
  // for, for the log (TransferOutcome::failureText: "HTTP 404", libcurl's
  // account of a failure, the bytes received and expected, a range that was
  // ignored); empty after a success.
  std::string lastFailure() const { return lastFailure_; }

  // GETs the address into the file at `path` (replaced). Only a 2xx answer
  // is a success. A file larger than kFileDownloadLimit is refused: the
  // transfer ends when the answer announces it (or passes the limit), the
  // file is removed, and the download ends with false at once. A transfer that
  // breaks off goes on from its first missing byte (appended to the file, with
  // a Range request) at once; attempts that bring nothing are retried after
  // growing waits, up to 3 in a row (see RetrySchedule in the source). An error
  // answer never stays as the file: it is removed, and the download ends at
  // once with false unless the error may pass (408, 429, 5xx). A file that
  // cannot be opened counts as an attempt without progress. What a broken
  // transfer wrote stays in the file.
  bool downloadToFile(const char* path);

  // GETs the address as a document (the download manifest): a data
  // transfer, up to `attempts` tries with the waits of downloadToFile,
  // retried after transport failures and after 408, 429 and 5xx answers. True
  // only for a 2xx answer, whose body is then the body; otherwise the body is
  // empty, responseStatus tells the last answer's status (0 when none
  // completed) and lastError what failed ("HTTP <status>" for an error answer).
  bool getDocument(int attempts);

  // Whether downloadToMemory may fetch a large file in parallel ranges
  // (false after construction).
  void setChunked(bool on) { chunked_ = on; }

  // The counter that downloadWhole and downloadRange add the bytes of their
  // answers to as they arrive, for the progress display (CountingSink);
  // null (after construction) counts nothing. It must outlive the client's
  // transfers.
  void countArrivals(std::atomic<int64_t>* counter) { arrivals_ = counter; }

  // Fills `result` from `entry`: relativePath and md5 are copied; the file
  // is fetched over this client's connection, whole, or, when this client
  // is chunked and the file is larger than kChunkSize, in kChunkSize
  // ranges one after another (stopping at the first that fails), judged by
  // judgeRanges. On failure data is left empty or of the wrong size; the
  // caller's size test decides. (CDownloadPool fetches the ranges of its
  // files in parallel with the same pieces.)
  // True when the transfers completed with success answers (the size test
  // still judges the bytes); false after an error answer or a failed
  // transfer, whatever the data's size, so that a 404 of an empty file is
  // never a download.
  bool downloadToMemory(const DownloadEntry& entry, DownloadResult& result);

  // Fetches entry.url over one connection into result.data, up to
  // `attempts` tries one second apart. True when a 2xx answer completed.
  // The body is never held past one byte more than entry.size: a longer
  // answer is cut there and counts as a completed (wrong) answer. An error
  // answer is never data: nothing of it is kept, and it ends the loop with
  // false at once unless it may pass (408, 429, 5xx), which is asked again
  // like a broken transfer. Memory is made when a success answer's first
  // bytes arrive, for what it announces (at most entry.size + 1), so an
  // error or a short answer costs no more than it brings.
  bool downloadWhole(const DownloadEntry& entry,
                     DownloadResult& result,
                     int attempts);

  // Fetches bytes chunk.start to chunk.end of `url` (Range header
  // "start-end") into the chunk, up to `attempts` tries one second apart as
  // for downloadWhole (error answers alike), and stores the outcome in
  // chunk.ok. chunk.received tells how many bytes the last answer delivered
  // (one more than the range's length when it was longer). The first range
  // of a file may be answered with the whole file (see
  // ChunkJob::takeWholeFile); chunk.wholeFile then says so, and
  // chunk.received is the file's size.
  bool downloadRange(const std::string& url, ChunkJob& chunk, int attempts);

  // The authentication header line for the given inputs and time (seconds
  // since 1970 UTC), made with the given three formats: the digest text
  // (version, appName, time), the keyed text (first digest, key) and the
  // line (version, time, appName, second digest). Digests are upper-case
  // hex MD5. addSignature uses the build's formats and the current time.
  static std::string signatureLine(const char* digestFormat,
                                   const char* keyedFormat,
                                   const char* lineFormat,
                                   const std::string& version,
                                   const std::string& appName,
                                   const std::string& appKey,
                                   int64_t unixTime);

 private:
  // A request of an interface, answered at once (10 seconds in all), or a
  // transfer of data, limited only by the stall rule.
  enum class TransferKind { kRequest, kData };

  // What a data transfer asks for and how often it tries (see
  // http_client.cpp).
  struct DataRequest;

  // Runs one transfer of the address: the common options and the time
  // rule of `kind`, then `configure` for the request's own, then the
  // transfer. The outcome is completed, with the answer's status, when
  // libcurl completed it; not started without a handle; otherwise a
  // transport failure.
  TransferOutcome perform(TransferKind kind,
                          const std::function<void(Curl_easy*)>& configure);

  // The one retry loop of the data transfers: attempts of `request` into
  // `sink` until one completes or fails for good, or `request`'s attempts
  // in a row bring nothing (see RetrySchedule in the source). The outcome
  // of the last attempt.
  TransferOutcome transferData(const DataRequest& request, TransferSink& sink);

  // One attempt of `request` into `sink`, judged.
  TransferOutcome attempt(const DataRequest& request, TransferSink& sink);

  // Keeps `outcome` as the last status (when a request went out) and the
  // last error; returns it.
  TransferOutcome record(const TransferOutcome& outcome);

  // False, with the last error of a client that cannot start a transfer,
  // when there is no handle.
  bool canTransfer();

  int64_t responseStatus_ = 0;
  AnswerHeaders answerHeaders_;
  std::string lastFailure_;
  platform::TransferHandle handle_;
  std::string url_;
  std::string body_;
  std::string lastError_;
  curl_slist* headers_ = nullptr;
  bool chunked_ = false;
  std::atomic<int64_t>* arrivals_ = nullptr;
};

// The buffer of a file of `size` bytes that is fetched in ranges, made at
// that size the first time it is asked for (a range's first delivered
// bytes), in the memory `data` already has when that is enough; null when
// the memory cannot be had. The caller keeps one thread
// at a time here.
uint8_t* fileBuffer(std::vector<uint8_t>& data, int64_t size);

// The ranges a file of `size` bytes is fetched in: kChunkSize each from the
// start, the last one shorter; none for an empty file.
std::vector<ChunkJob> planRanges(int64_t size);

// Judges the ranges of a file once each has ended or was never started:
// true when the first range's answer was the whole file (ChunkJob::
// wholeFile). Otherwise the ranges in order up to the first that went
// wrong: false, with the log line "Chunk %lld-%lld failed after retries"
// and `data` emptied, when it did not complete; true with `data` emptied
// when it did not fill exactly its length (a server that ignores ranges
// sends more), so the size test fails; true when every range filled its
// length.
bool judgeRanges(const std::vector<ChunkJob>& chunks,
                 std::vector<uint8_t>& data);

}  // namespace korvel

#endif  // DOWNLOAD_HTTP_CLIENT_H_
