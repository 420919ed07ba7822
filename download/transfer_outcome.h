// What a transfer of the HTTP client came to, as one typed value: whether
// it completed, the server's status, libcurl's result, or why it was never
// sent. The client decides from it whether to ask again, sets its
// responseStatus from it, and makes its lastError text from it here, in one
// place: libcurl's description of a failure, "HTTP <status>" for an error
// answer, the build's text for a file that cannot be opened, "larger than
// <limit> bytes" for a file that is refused. It also says, for the log, why
// a transfer did not bring what was asked for (failureText).

#ifndef DOWNLOAD_TRANSFER_OUTCOME_H_
#define DOWNLOAD_TRANSFER_OUTCOME_H_

#include <curl/curl.h>

#include <cstdint>
#include <string>

namespace korvel {

// Whether a completed answer delivered the document (a 2xx status).
inline bool isSuccessStatus(int64_t status) {
  return status >= 200 && status < 300;
}

struct TransferOutcome {
  enum class Kind {
    // The transfer completed and its answer is taken: any answer of an
    // interface request, a success answer of a data transfer.
    kCompleted,
    // A data transfer was answered with an error status; nothing of the
    // answer's body was taken.
    kErrorAnswer,
    // libcurl failed: no connection, an answer broken off or stalled, or
    // bytes that could not be stored.
    kTransportFailure,
    // Nothing was sent: the client has no handle, or the request is not
    // one that can be made (a range that ends before it starts).
    kNotStarted,
    // Nothing was sent: the destination (a target file) could not be
    // opened.
    kNoDestination,
    // The answer was refused for its size: a file larger than allowed.
    kTooLarge,
  };

  // A completed transfer with the answer's `status`. `code` is not
  // CURLE_OK when the connection broke after the last byte the request
  // expected: everything asked for is in hand all the same.
  static TransferOutcome completed(int64_t status, CURLcode code = CURLE_OK);
  static TransferOutcome errorAnswer(int64_t status);
  // `status` is that of an answer that completed but whose bytes could not
  // be stored; 0 when none completed.
  static TransferOutcome transportFailure(CURLcode code, int64_t status = 0);
  static TransferOutcome notStarted(CURLcode code);
  static TransferOutcome noDestination();
  static TransferOutcome tooLarge(int64_t limit);

  bool ok() const { return kind == Kind::kCompleted; }

  // Whether a request went out, so that the client's responseStatus
  // follows `status` (0 when no answer completed).
  bool sent() const {
    return kind != Kind::kNotStarted && kind != Kind::kNoDestination;
  }

  // Whether asking again cannot bring another result: a refused size, a
  // request that cannot be made, a redirect loop (more redirects than the
  // client follows), a redirect to a scheme it does not fetch or an address
  // that cannot be read, and error
  // answers other than a timeout, too many requests and faults of the
  // server (408, 429, 5xx).
  bool isFinal() const;

  // The client's lastError text for this outcome; empty for a completed
  // transfer unless its connection broke after the last expected byte.
  std::string errorText() const;

  // Why the transfer did not bring the bytes asked for, for a log line:
  // the error status ("HTTP 404"), libcurl's description of a failure with
  // its own account of it ("Number of redirects hit maximum amount
  // (Maximum (10) redirects followed)", and where the last redirect went),
  // the bytes an answer brought against those asked for, an answer that
  // ignored the range. Empty for a completed transfer that brought exactly
  // what was asked (or when that is not known).
  std::string failureText() const;

  Kind kind = Kind::kNotStarted;
  int64_t status = 0;  // the answer's HTTP status; 0 when none completed
  CURLcode transportCode = CURLE_OK;  // libcurl's result
  int64_t sizeLimit = 0;              // kTooLarge: the most bytes allowed
  // libcurl's own text of a failure (its error buffer), which names what
  // its code does not: the scheme refused, the redirect limit, the bytes
  // missing. Empty when it gave none.
  std::string detail;
  // A transport failure after a redirect: where the last redirect went, as
  // the server sent it (a loop's address, a refused scheme's).
  std::string redirectTarget;
  // Data transfers: the bytes in hand after the attempt (-1: not known;
  // one more than asked for when a longer answer was cut off), the bytes
  // the request asked for (-1: not known) and those the answer announced
  // (-1: it did not say).
  int64_t received = -1;
  int64_t expected = -1;
  int64_t announced = -1;
  // A request for a range was answered with a success status other than
  // 206 Partial Content: the answer is the whole body, not the range.
  bool rangeIgnored = false;
};

}  // namespace korvel

#endif  // DOWNLOAD_TRANSFER_OUTCOME_H_
