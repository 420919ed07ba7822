// The two signed requests of the finish step to the maker's API server:
// the product info, which gives the product's display name and the base
// name of its icon assets for the installer's product id, and the install
// report, which tells the server that the product was installed on this
// machine (named by a network adapter's address). Both go to the
// environment that state.testEnvironment selects, are made once, are never
// retried and cannot stop the install.

#ifndef INSTALL_PRODUCT_INFO_H_
#define INSTALL_PRODUCT_INFO_H_

#include <cstdint>
#include <functional>
#include <string>

#include "install/install_state.h"

namespace korvel {

class Cancellation;

// The addresses of the environment.
std::string productInfoUrl(bool testEnvironment);
std::string installReportUrl(bool testEnvironment);

// POSTs the fixed body to the product-info address, with the JSON content
// type first and then the signature (installer version, product id, the
// environment's key). A completed answer is logged and handed to
// parseProductInfo; a failed transfer changes nothing.
// `cancel` (may be null): the run's stop, which cuts the request short
// (a failed transfer).
void fetchProductInfo(InstallState& state,
                      const Cancellation* cancel = nullptr);

// Reads a product-info answer: when its "code" is 200, the display name
// and asset base name of its "data" (UTF-8) become state.displayName and
// state.assetBaseName in the ANSI code page; a missing or null member
// empties its field. False, with both fields unchanged, when the body is
// not JSON, the code is not 200, or a member has another shape (a code
// that is not a number, data that is neither an object nor null, a number
// where a text belongs).
bool parseProductInfo(InstallState& state, const std::string& body);

// The six bytes of a network adapter's address (the node field of a
// sequential UUID), formatted as "AA-BB-CC-DD-EE-FF". The same on every
// call on one machine with an adapter; always true.
bool getMacAddress(std::string* mac);

// The install report's body: {"action": 1, "data": {"mac": `mac`,
// "productId": `productId`}} written by JsonCpp's StyledWriter (three
// blanks per level, members ordered by name, a line end at the end). The
// product id is sent as UTF-8.
std::string installReportBody(const std::string& productId,
                              const std::string& mac);

// Sends the finish event of the install (percentage from the download
// counters; waits until it was sent).
using FinishEventSender =
    std::function<void(uint64_t progressBytes, uint64_t totalBytes)>;

// The finish event first, through `sendFinishEvent` with the download
// counters, then the report: POSTed to the report address with the
// signature first and then the JSON content type. The outcome is ignored.
// `cancel` (may be null): the run's stop, which cuts the report short.
void sendInstallReport(const InstallState& state,
                       uint64_t progressBytes,
                       uint64_t totalBytes,
                       const FinishEventSender& sendFinishEvent,
                       const Cancellation* cancel = nullptr);

// The same with the analytics finish event (reportInstallFinished).
void sendInstallReport(const InstallState& state,
                       uint64_t progressBytes,
                       uint64_t totalBytes,
                       const Cancellation* cancel = nullptr);

}  // namespace korvel

#endif  // INSTALL_PRODUCT_INFO_H_
