// Access to the local maker server (tools/maker_server) from C++ tests.
//
// CTest starts one server for the whole run (the maker_server fixture) and
// tells every test executable where its base URL is written, through the
// environment variable KORVEL_TEST_SERVER_FILE. A test takes a ServerSpace:
// a namespace of its own on the server, for its uploaded files, its fault
// counters and its request log, so tests run in parallel without meeting.
// Fault switches go in the URL, or stand on a path or folder of the space
// for addresses the program under test builds itself (see
// tools/maker_server/README.md). A space may also have origins: more ports
// of the server that serve its files, each with faults of its own and able
// to stop listening, playing a download server and its mirrors.
//
// Checks are made with plain libcurl here, never with the client under test.

#ifndef TESTS_SUPPORT_MAKER_SERVER_H_
#define TESTS_SUPPORT_MAKER_SERVER_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvel {
namespace test_support {

// Environment variables: the file holding the server's base URL (a POSIX
// path; under Wine it is read through drive Z:), or the base URL itself.
inline constexpr char kServerFileVariable[] = "KORVEL_TEST_SERVER_FILE";
inline constexpr char kServerUrlVariable[] = "KORVEL_TEST_SERVER_URL";

// A path of the build machine (POSIX) as the test program opens it: under
// Wine, "/x/y" is "Z:\x\y"; other paths are left as they are.
std::string nativePath(const std::string& path);

// The server's base URL ("http://127.0.0.1:PORT"), or empty when the
// environment names none or the file cannot be read.
std::string makerServerUrl();

// One request as the server logged it (on arrival). Times are seconds on
// the server's monotonic clock; a request still being answered has an end
// of 1e300 and the status it is being answered with.
struct RequestRecord {
  std::string method;
  std::string path;
  std::string query;
  std::string range;  // the Range header, empty when none
  int status = 0;
  int64_t bytes = 0;  // body bytes the server sent
  double start = 0;
  double end = 0;
  // The serial number the server gave the connection it came on (unique
  // for the server's life): requests with one number shared a connection.
  int64_t connection = 0;
  // The origin it reached; empty for the server's own port.
  std::string origin;
};

// A change of an origin; what is not set stays as it is.
struct OriginChange {
  std::optional<bool> up;  // listening; down, connections are refused and
                           // its open ones cut
  // Fault switches for every request it gets (empty: none).
  std::optional<std::string> switches;
  std::optional<int64_t> linkRate;  // bytes a second of its link (0: none)
  // After this many more body bytes it cuts every connection and goes down
  // (0: never).
  std::optional<int64_t> cutAfter;
};

// An origin as the server reports it.
struct OriginState {
  bool found = false;
  std::string url;  // its base address, "http://127.0.0.1:PORT"
  bool up = false;
  int requests = 0;
  int64_t bodyBytes = 0;  // sent in all
  int openConnections = 0;
};

// What went over a space's links, as the server recorded it. A connection
// counts from its first request of the space until it closes, idle
// keep-alive time included. Body bytes are summed over all requests of a
// path, a cut answer counting what it got out, error pages included. A
// file of the space is keyed by its path in the space as put() takes it
// ("download/a.7z"; a name whose bytes are not UTF-8 stays percent-encoded:
// "download/%CB%B5%C3%F7.7z"), any other request by its whole path
// ("/echo/<space>").
struct LinkStats {
  int maxConnections = 0;   // the most connections open at once
  int openConnections = 0;  // connections open now
  std::map<std::string, int64_t> bodyBytes;
};

// The content that ServerSpace::generate makes on the server: a block of
// 65521 bytes (a prime, so no power-of-two shift maps it onto itself) from a
// xorshift32 stream seeded by `seed`, repeated to `size` bytes.
std::string patternBytes(int64_t size, uint32_t seed);

// A plain GET with libcurl: true when the transfer completed.
bool plainGet(const std::string& url, std::string* body, long* status);

// One request with plain libcurl: `upload` (may be null) is sent with PUT,
// otherwise `method` is used (null: GET). True when the transfer completed;
// `body` and `status` (may be null) receive the answer.
bool plainRequest(const std::string& url,
                  const char* method,
                  const std::string* upload,
                  std::string* body,
                  long* status);

// A test's own namespace on the server. The namespace is forgotten (files
// and log) when the object goes.
class ServerSpace {
 public:
  ServerSpace();
  ~ServerSpace();
  ServerSpace(const ServerSpace&) = delete;
  ServerSpace& operator=(const ServerSpace&) = delete;

  // False when no server is known (see makerServerUrl).
  bool available() const { return !base_.empty(); }
  const std::string& base() const { return base_; }
  const std::string& name() const { return name_; }

  // Address of an uploaded file of this space; `fault` is a fault text
  // such as "drop:1000,times:1" (empty: none).
  std::string fileUrl(const std::string& path,
                      const std::string& fault = "") const;

  // Address of the echo endpoint of this space.
  std::string echoUrl(const std::string& fault = "") const;

  // Uploads `bytes` as the file `path` of this space.
  bool put(const std::string& path, const std::string& bytes) const;

  // Makes the file `path` of this space on the server, holding
  // patternBytes(size, seed), without sending it (large fixtures).
  bool generate(const std::string& path, int64_t size, uint32_t seed) const;

  // Every later request of the file `path` of this space gets the fault
  // `switches` unless it carries a fault of its own; a `path` ending in "/"
  // is a folder and covers every file below it that has no standing fault
  // of a nearer path or folder, and the empty path covers the whole space.
  // Empty `switches` removes the fault.
  bool setStandingFault(const std::string& path,
                        const std::string& switches) const;

  // The server's log of this space's requests, in arrival order.
  std::vector<RequestRecord> requests() const;

  // The server's record of this space's connections and body bytes; all
  // zero when it cannot be read.
  LinkStats linkStats() const;

  // Makes the origin `name` of this space (a port of its own, listening),
  // or finds it; its base address, empty when the server refused. The
  // origin goes with the space.
  std::string startOrigin(const std::string& name) const;
  // The address of the file `path` of this space on the origin whose base
  // address is `origin`.
  std::string originFileUrl(const std::string& origin,
                            const std::string& path) const;
  bool changeOrigin(const std::string& name, const OriginChange& change) const;
  // A standing fault on `path` of the space (as setStandingFault) for the
  // requests that reach the origin `name` only.
  bool setOriginFault(const std::string& name,
                      const std::string& path,
                      const std::string& switches) const;
  OriginState originState(const std::string& name) const;

 private:
  std::string base_;
  std::string name_;
};

// Base of tests that need the server: fails the test at once, with a hint,
// when no server is known.
class MakerServerTest : public ::testing::Test {
 protected:
  void SetUp() override;
  ServerSpace& server() { return *space_; }

 private:
  std::unique_ptr<ServerSpace> space_;
};

}  // namespace test_support
}  // namespace korvel

#endif  // TESTS_SUPPORT_MAKER_SERVER_H_
