#include "download/transfer_outcome.h"

#include "common/build_settings.h"
#include "common/format.h"
#include "common/scrambled_text.h"

namespace korvel {

namespace {

constexpr auto kStatusText = KORVEL_SCRAMBLE_FORMAT("HTTP %lld");
constexpr auto kRangeRefusedText =
    KORVEL_SCRAMBLE_FORMAT("HTTP %lld, the range was refused");
constexpr auto kTransportText = KORVEL_SCRAMBLE_FORMAT("%s");
constexpr auto kTransportDetailText = KORVEL_SCRAMBLE_FORMAT("%s (%s)");
constexpr auto kRedirectedText =
    KORVEL_SCRAMBLE_FORMAT("%s; the last redirect went to %s");
constexpr auto kTooLargeText = KORVEL_SCRAMBLE_FORMAT("larger than %lld bytes");
constexpr auto kWrongLengthText =
    KORVEL_SCRAMBLE_FORMAT("HTTP %lld with %lld bytes, %lld expected");
constexpr auto kTooLongText =
    KORVEL_SCRAMBLE_FORMAT("HTTP %lld with more than the %lld bytes expected");
constexpr auto kRangeIgnoredText = KORVEL_SCRAMBLE_FORMAT(
    "the range was ignored: HTTP %lld with %lld bytes, %lld asked for");
constexpr auto kRangeIgnoredLongText = KORVEL_SCRAMBLE_FORMAT(
    "the range was ignored: HTTP %lld with more than the %lld bytes asked "
    "for");

constexpr int64_t kRangeNotSatisfiable = 416;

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
      return !mayPass(status);
    case Kind::kNotStarted:
    case Kind::kTooLarge:
      return true;
    case Kind::kTransportFailure:
      // A redirect loop, a redirect to a scheme that is not fetched, an
      // address that cannot be read (libcurl built without a scheme reads
      // such a redirect so): the same server leads the same way again.
      return transportCode == CURLE_TOO_MANY_REDIRECTS ||
             transportCode == CURLE_UNSUPPORTED_PROTOCOL ||
             transportCode == CURLE_URL_MALFORMAT;
    case Kind::kCompleted:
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

std::string TransferOutcome::failureText() const {
  const long long code = static_cast<long long>(status);
  switch (kind) {
    case Kind::kCompleted:
      break;
    case Kind::kErrorAnswer:
      return status == kRangeNotSatisfiable
                 ? formatText(kRangeRefusedText, code)
                 : formatText(kStatusText, code);
    case Kind::kTransportFailure:
    case Kind::kNotStarted: {
      const char* text = curl_easy_strerror(transportCode);
      const std::string failure =
          detail.empty() || detail == text
              ? formatText(kTransportText, text)
              : formatText(kTransportDetailText, text, detail.c_str());
      return redirectTarget.empty()
                 ? failure
                 : formatText(kRedirectedText, failure.c_str(),
                              redirectTarget.c_str());
    }
    case Kind::kNoDestination:
      return errorText();
    case Kind::kTooLarge:
      return formatText(kTooLargeText, static_cast<long long>(sizeLimit));
  }
  if (received < 0 || expected < 0 || received == expected)
    return std::string();
  // A longer answer was cut off one byte past what was asked for: what it
  // announced says how long it was, when it said.
  const bool cutOff = received > expected;
  const long long length =
      static_cast<long long>(cutOff && announced >= 0 ? announced : received);
  const long long asked = static_cast<long long>(expected);
  if (cutOff && announced < 0) {
    return rangeIgnored ? formatText(kRangeIgnoredLongText, code, asked)
                        : formatText(kTooLongText, code, asked);
  }
  return rangeIgnored ? formatText(kRangeIgnoredText, code, length, asked)
                      : formatText(kWrongLengthText, code, length, asked);
}

}  // namespace korvel
