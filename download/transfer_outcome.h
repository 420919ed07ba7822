// What a transfer of the HTTP client came to, as one typed value: whether
// it completed, the server's status, libcurl's result, or why it was never
// sent. The client decides from it whether to ask again, sets its
// responseStatus from it, and makes its lastError text from it here, in one
// place: libcurl's description of a failure, "HTTP <status>" for an error
// answer, the build's text for a file that cannot be opened, "larger than
// <limit> bytes" for a file that is refused.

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
  // request that cannot be made, and error answers other than a timeout,
  // too many requests and faults of the server (408, 429, 5xx).
  bool isFinal() const;

  // The client's lastError text for this outcome; empty for a completed
  // transfer unless its connection broke after the last expected byte.
  std::string errorText() const;

  Kind kind = Kind::kNotStarted;
  int64_t status = 0;  // the answer's HTTP status; 0 when none completed
  CURLcode transportCode = CURLE_OK;  // libcurl's result
  int64_t sizeLimit = 0;              // kTooLarge: the most bytes allowed
};

}  // namespace korvel

#endif  // DOWNLOAD_TRANSFER_OUTCOME_H_
