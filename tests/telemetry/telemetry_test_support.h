// Helpers of the telemetry tests: a private registry for the stored GID, a
// namespace of the local maker server's analytics receiver, captured
// standard streams and files of data/.

#ifndef TESTS_TELEMETRY_TELEMETRY_TEST_SUPPORT_H_
#define TESTS_TELEMETRY_TELEMETRY_TEST_SUPPORT_H_

#include <json/json.h>

#include <optional>
#include <string>
#include <vector>

#include "support/maker_server.h"
#include "telemetry/properties_node.h"

namespace korvel {
namespace test {

// A file of tests/telemetry/data/ as this program opens it (under Wine a
// POSIX path "/x" is "Z:\x").
std::string dataPath(const std::string& name);

// A fresh, empty place for the current user's stored GID while it lives:
// on POSIX a new registry root folder (KORVEL_REGISTRY_ROOT); on Windows the
// GID key is saved, removed, and put back afterwards.
class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  const std::string& root() const { return root_; }

 private:
  std::string root_;
  std::string previousRoot_;
  std::optional<std::string> savedGid_;
};

// The raw bytes of the stored GID value, or nothing when it is missing.
std::optional<std::string> readGidValue();
// Stores `bytes` as the GID value (REG_SZ), creating the key.
void writeGidValue(const std::string& bytes);

// One namespace of the maker server's analytics receiver.
class ReceiverSpace {
 public:
  explicit ReceiverSpace(const test_support::ServerSpace& space);
  ~ReceiverSpace();

  // The receiver URL to give the client (it appends "/sync"); `fault` is a
  // fault text of the maker server such as "status:500".
  std::string receiverUrl(const std::string& fault = "") const;
  // The records accepted so far, in arrival order.
  std::vector<Json::Value> records() const;
  // The reasons of the records refused so far.
  std::vector<std::string> rejected() const;
  // Waits up to `seconds` until `count` records have arrived.
  std::vector<Json::Value> waitForRecords(size_t count,
                                          double seconds = 10) const;

 private:
  Json::Value inbox() const;
  const test_support::ServerSpace& space_;
};

// The event object of a record, and its properties.
const Json::Value& eventOf(const Json::Value& record);
const Json::Value& propertiesOf(const Json::Value& record);

// Adds the five common properties that the receiver insists on, for tests
// that call the client directly.
void addCommonProperties(analytics::PropertiesNode* properties);

// Number of lines of `text` that start with `prefix`.
size_t countLines(const std::string& text, const std::string& prefix);

}  // namespace test
}  // namespace korvel

#endif  // TESTS_TELEMETRY_TELEMETRY_TEST_SUPPORT_H_
