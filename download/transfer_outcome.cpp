/*
 * Reduces the end of a transfer to one value, and derives from it whether another attempt makes
 * sense and which error text goes with it. The factories all build through outcomeOf, so a field
 * that a kind has no use for keeps its neutral 0 or CURLE_OK. isFinal and errorText choose by kind
 * first and read status, transportCode or sizeLimit only under a kind that fills it.
 */
#include "download/transfer_outcome.h"

#include "common/build_settings.h"

namespace korvel {

namespace {

// Whether an error answer may change if asked again: a timeout, too many
// requests, or a fault of the server. Any other error is final.
bool mayPass(int64_t status) {
  return status == 408 || status == 429 || status >= 500;
}

TransferOutcome outcomeOf(TransferOutcome::Kind kind,
                          int64_t status,
                          CURLcode code) {
  TransferOutcome outcome;
  outcome.kind = kind;
  outcome.status = status;
  outcome.transportCode = code;
  return outcome;
}

}  // namespace

TransferOutcome TransferOutcome::completed(int64_t status, CURLcode code) {
  return outcomeOf(Kind::kCompleted, status, code);
}

TransferOutcome TransferOutcome::errorAnswer(int64_t status) {
  return outcomeOf(Kind::kErrorAnswer, status, CURLE_OK);
}

TransferOutcome TransferOutcome::transportFailure(CURLcode code,
                                                  int64_t status) {
  return outcomeOf(Kind::kTransportFailure, status, code);
}

TransferOutcome TransferOutcome::notStarted(CURLcode code) {
  return outcomeOf(Kind::kNotStarted, 0, code);
}

TransferOutcome TransferOutcome::noDestination() {
  return outcomeOf(Kind::kNoDestination, 0, CURLE_OK);
}

TransferOutcome TransferOutcome::tooLarge(int64_t limit) {
  // The status stays 0 although sent() is true for this kind: the status of the refused answer is
  // not carried along.
  TransferOutcome outcome = outcomeOf(Kind::kTooLarge, 0, CURLE_OK);
  outcome.sizeLimit = limit;
  return outcome;
}

bool TransferOutcome::isFinal() const {
  switch (kind) {
    case Kind::kErrorAnswer:
      // A 404 is final, while a 429 or 503 leaves room for another attempt.
      return !mayPass(status);
    case Kind::kNotStarted:
    case Kind::kTooLarge:
      return true;
    case Kind::kCompleted:
    case Kind::kTransportFailure:
    case Kind::kNoDestination:
      break;
  }
  return false;
}

std::string TransferOutcome::errorText() const {
  switch (kind) {
    case Kind::kCompleted:
      // ok() is true here whatever the code, so success has to be read from ok() and not from an
      // empty text.
      return transportCode == CURLE_OK ? std::string()
                                       : curl_easy_strerror(transportCode);
    case Kind::kErrorAnswer:
      return "HTTP " + std::to_string(status);
    case Kind::kTransportFailure:
    case Kind::kNotStarted:
      return curl_easy_strerror(transportCode);
    case Kind::kNoDestination:
      return profile::kHttpFileOpenError.reveal().str();
    case Kind::kTooLarge:
      return "larger than " + std::to_string(sizeLimit) + " bytes";
  }
  return std::string();
}

}  // namespace korvel
