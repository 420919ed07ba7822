/*
 * Runs CHttpClient against a local test server and judges each transfer from both ends. A test
 * puts a file in a server space, gives the client an address whose fault text makes the server
 * drop, stall, delay or refuse, and then compares the client's result, status, error text and body
 * or file with the server's own log of requests. The echo address sends back the method, headers
 * and body facts of a request as JSON, which parseJson and headerValues take apart.
 * RecordedRetryWaits has to exist before the transfer whose retry waits it is to record.
 */
#include "download/http_client.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/build_settings.h"
#include "common/cancellation.h"
#include "download/md5.h"
#include "support/maker_server.h"
#include "support/retry_waits.h"

namespace korvel {
namespace {

using test_support::MakerServerTest;
using test_support::RecordedRetryWaits;
using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time during a test cannot bend a limit
// that is being checked.
double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

Json::Value parseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream stream(text);
  // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
  // value. After a parse failure the caller goes on with what is in the root, and its own checks
  // fail too.
  EXPECT_TRUE(Json::parseFromStream(builder, stream, &root, &errors))
      << errors << "\n"
      << text;
  return root;
}

// Values of the header lines called `name` (any case) in an echo answer.
std::vector<std::string> headerValues(const Json::Value& echo,
                                      const std::string& name) {
  std::vector<std::string> values;
  // A header is a pair of name and value. Every match is collected, in the order of the echo, so
  // comparing the result with a one-element vector also proves that the line was not sent twice.
  for (const Json::Value& header : echo["headers"]) {
    std::string key = header[0].asString();
    // The lengths must be equal before the loop below, which uses one index for both strings. The
    // casts to unsigned char there are needed because tolower is undefined for a negative char.
    if (key.size() != name.size())
      continue;
    bool same = true;
    for (size_t i = 0; i < key.size(); ++i)
      same = same && std::tolower(static_cast<unsigned char>(key[i])) ==
                         std::tolower(static_cast<unsigned char>(name[i]));
    if (same)
      values.push_back(header[1].asString());
  }
  return values;
}

// Binary mode keeps line ends as they are on disk, so the bytes can be compared exactly. A file
// that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << stream.rdbuf();
  return bytes.str();
}

// Gives each test a scratch folder beside the server of its base class. Files that a download
// should write, or should not leave behind, are looked for there.
class HttpClientTest : public MakerServerTest {
 protected:
  void SetUp() override {
    // The base is set up first, since server() is used below to name the folder.
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
    dir_ = std::filesystem::temp_directory_path() /
           ("korvel_http_" + server().name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override {
    // With an error code the removal does not throw, so a folder that cannot be deleted does not
    // fail a test that has passed.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  std::filesystem::path dir_;
};

TEST_F(HttpClientTest, GetReturnsTheBodyAndSendsTheIdentity) {
  CHttpClient client;
  client.reset(server().echoUrl().c_str());
  ASSERT_TRUE(client.get()) << client.lastError();
  EXPECT_EQ(client.responseStatus(), 200);
  EXPECT_EQ(client.lastError(), "");
  const Json::Value echo = parseJson(client.responseBody());
  EXPECT_EQ(echo["method"].asString(), "GET");
  EXPECT_EQ(headerValues(echo, "User-Agent"),
            std::vector<std::string>{profile::kHttpUserAgent.str()});
  EXPECT_EQ(headerValues(echo, "Referer"),
            std::vector<std::string>{profile::kHttpReferer.str()});
}

// A 404 is a completed transfer: true, the status, the server's page.
TEST_F(HttpClientTest, GetOfAMissingFileReturnsThe404Page) {
  CHttpClient client;
  client.reset(server().fileUrl("missing.bin").c_str());
  EXPECT_TRUE(client.get());
  EXPECT_EQ(client.responseStatus(), 404);
  EXPECT_NE(client.responseBody().find("404 Not Found"), std::string::npos)
      << client.responseBody();
}

TEST_F(HttpClientTest, PostSendsTheBodyWithItsLength) {
  std::string body(300000, '\0');  // several read callbacks, with NULs
  // The pattern repeats every 251 bytes, a prime: byte 0 is 0, byte 36 is 252 % 251 = 1, and byte
  // 251 is 0 again. Blocks of a power of two never line up with it, so a block sent twice or out
  // of place changes the MD5 compared below.
  for (size_t i = 0; i < body.size(); ++i)
    body[i] = static_cast<char>(i * 7 % 251);
  CHttpClient client;
  client.reset(server().echoUrl().c_str());
  client.addHeader("Content-Type:application/json");
  ASSERT_TRUE(client.post(body)) << client.lastError();
  const Json::Value echo = parseJson(client.responseBody());
  EXPECT_EQ(echo["method"].asString(), "POST");
  // The length is checked three ways: as the header announces it, as the server counted it, and
  // through the MD5 of what arrived. A body cut at its first NUL would fail them.
  EXPECT_EQ(headerValues(echo, "Content-Length"),
            std::vector<std::string>{std::to_string(body.size())});
  EXPECT_EQ(headerValues(echo, "Content-Type"),
            std::vector<std::string>{"application/json"});
  EXPECT_EQ(echo["body_length"].asUInt64(), body.size());
  EXPECT_EQ(echo["body_md5"].asString(), md5Of(body));
}

TEST_F(HttpClientTest, EmptyPostSendsContentLengthZero) {
  CHttpClient client;
  client.reset(server().echoUrl().c_str());
  ASSERT_TRUE(client.post("")) << client.lastError();
  const Json::Value echo = parseJson(client.responseBody());
  EXPECT_EQ(echo["method"].asString(), "POST");
  // The header must be present with the value 0. Leaving it out would give an empty vector here.
  EXPECT_EQ(headerValues(echo, "Content-Length"),
            std::vector<std::string>{"0"});
  EXPECT_EQ(echo["body_length"].asInt(), 0);
}

// Header lines stay for every transfer until reset; reset(nullptr) keeps
// the address.
TEST_F(HttpClientTest, HeadersLastUntilReset) {
  CHttpClient client;
  client.reset(server().echoUrl().c_str());
  client.addHeader("X-First: 1");
  client.addHeader("X-Second: 2");
  ASSERT_TRUE(client.get());
  // The second transfer goes out on the same client without a reset. Its echo must hold each added
  // line exactly once, so lines are neither lost nor doubled by reuse.
  ASSERT_TRUE(client.post("x"));
  Json::Value echo = parseJson(client.responseBody());
  EXPECT_EQ(headerValues(echo, "X-First"), std::vector<std::string>{"1"});
  EXPECT_EQ(headerValues(echo, "X-Second"), std::vector<std::string>{"2"});

  client.reset(nullptr);
  // Checked before the next transfer, as that would replace the body anyway. The reset itself has
  // to empty it.
  EXPECT_EQ(client.responseBody(), "");
  ASSERT_TRUE(client.get());
  echo = parseJson(client.responseBody());
  EXPECT_EQ(echo["path"].asString(), "/echo/" + server().name());
  EXPECT_TRUE(headerValues(echo, "X-First").empty());
}

TEST(SignatureLineTest, SignsWithTwoUpperCaseMd5Rounds) {
  // Expected lines computed independently (Python's hashlib); the second
  // time needs all 64 bits.
  struct Case {
    // 4102444800 is above 2147483647, the largest signed 32-bit value, so a time squeezed into
    // such an integer would appear as a negative number in the line.
    int64_t time;
    const char* line;
  };
  const Case cases[] = {
      {1700000000,
       "X-Korvel-Auth: version=25.09.23.1,time=1700000000,app=korvel-setup,"
       "sign=93171F14281C7DD288018C2CDBC61FDB"},
      {4102444800,
       "X-Korvel-Auth: version=25.09.23.1,time=4102444800,app=korvel-setup,"
       "sign=ED775684DFE378C5A68762966781D9E4"},
  };
  for (const Case& c : cases) {
    // The formats are passed in, so the expected lines do not depend on the build's settings. The
    // header format takes version, time, app and sign in that order, and the sign is 32 upper-case
    // hex digits.
    EXPECT_EQ(
        CHttpClient::signatureLine(
            "%s|%s|%lld", "%s|%s",
            "X-Korvel-Auth: version=%s,time=%lld,app=%s,sign=%s", "25.09.23.1",
            "korvel-setup", "0123456789abcdef0123456789abcdef", c.time),
        c.line);
  }
}

// Each addSignature appends a line of its own; the line is the build's
// format signed with the current time.
TEST_F(HttpClientTest, TwoSignaturesWithoutResetSendTwoLines) {
  const std::string format = profile::kHttpAuthHeaderFormat.str();
  // The header's name is whatever stands before the first colon of the build's format, so the
  // lookup in the echo follows the settings.
  const std::string name = format.substr(0, format.find(':'));
  const std::string key = "00112233445566778899aabbccddeeff";
  CHttpClient client;
  client.reset(server().echoUrl().c_str());
  const int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::system_clock::now().time_since_epoch())
          .count();
  client.addSignature("25.09.23.1", "first-app", key);
  client.addSignature("25.09.23.1", "second-app", key);
  // addSignature takes no time, so the second it signed with is unknown here. Six candidates are
  // tried, from before to before + 5, which leaves room for a slow machine between the two clock
  // readings.
  const int64_t after = before + 5;
  ASSERT_TRUE(client.post("{}"));
  const std::vector<std::string> lines =
      headerValues(parseJson(client.responseBody()), name);
  // Fatal on a mismatch, because the loop below indexes both lines.
  ASSERT_EQ(lines.size(), 2u);

  const char* apps[] = {"first-app", "second-app"};
  for (int i = 0; i < 2; ++i) {
    bool matched = false;
    for (int64_t t = before; t <= after && !matched; ++t) {
      const std::string line = CHttpClient::signatureLine(
          profile::kHttpAuthDigestFormat.str().c_str(),
          profile::kHttpAuthKeyedFormat.str().c_str(), format.c_str(),
          "25.09.23.1", apps[i], key, t);
      // The echo gives the value without the header's name, so the line is rebuilt both with and
      // without a space after the colon, as the build's format may have either. The index ties
      // each line to its app, so the order of the calls is checked too.
      matched = name + ": " + lines[i] == line || name + ":" + lines[i] == line;
    }
    EXPECT_TRUE(matched) << lines[i];
    // The key goes into the sign only; it must not be readable in the header.
    EXPECT_EQ(lines[i].find(key), std::string::npos);
  }
}

TEST_F(HttpClientTest, DownloadToFileWritesTheFile) {
  const std::string bytes(100000, 'k');
  ASSERT_TRUE(server().put("pkg/a.bin", bytes));
  const std::filesystem::path target = dir_ / "a.bin";
  // The target exists already, so the comparison at the end also proves that nothing of the old
  // text is left. The unnamed stream closes at the end of this statement, before the client opens
  // the same path.
  std::ofstream(target) << "old contents that are longer than nothing";

  CHttpClient client;
  client.reset(server().fileUrl("pkg/a.bin").c_str());
  ASSERT_TRUE(client.downloadToFile(target.string().c_str()));
  EXPECT_EQ(client.responseStatus(), 200);
  EXPECT_EQ(readFile(target), bytes);
}

// Only a 2xx answer is the file. An error answer never stays as the file;
// the errors that may pass are asked again, the others end at once.
TEST_F(HttpClientTest, DownloadToFileTakesNoErrorPageForTheFile) {
  struct Case {
    int status;
    size_t requests;
  };
  for (const Case& c : {Case{404, 1}, Case{403, 1}, Case{500, 3}, Case{503, 3},
                        Case{429, 3}, Case{408, 3}}) {
    // A space for each case keeps its request log apart, so the count below belongs to this status
    // alone.
    test_support::ServerSpace space;
    const std::string status = std::to_string(c.status);
    const std::filesystem::path target = dir_ / (status + ".html");
    CHttpClient client;
    client.reset(space.fileUrl("absent.bin", "status:" + status).c_str());
    RecordedRetryWaits recorded;
    EXPECT_FALSE(client.downloadToFile(target.string().c_str())) << status;
    EXPECT_EQ(client.responseStatus(), c.status);
    EXPECT_EQ(space.requests().size(), c.requests) << status;
    // Waits lie between attempts: three requests have two, 1000 and then 2000, and a single
    // request has none.
    const std::vector<long long> waits =
        c.requests > 1 ? std::vector<long long>{1000, 2000}
                       : std::vector<long long>{};
    EXPECT_TRUE(recorded.waitedFor(waits)) << status;
    EXPECT_FALSE(std::filesystem::exists(target)) << status;
  }
}

// The manifest's transfer: a document only from a 2xx answer, after the
// same attempts as a package.
TEST_F(HttpClientTest, GetDocumentTakesOnlyASuccessfulAnswer) {
  struct Case {
    const char* fault;
    bool fetched;
    size_t requests;
  };
  // With times:1 the fault meets the first request only, so the second one succeeds. After drop:3
  // the body must be the 11 bytes of the document, not the 3 broken ones followed by it.
  const Case cases[] = {
      {"", true, 1},
      {"status:500,times:1", true, 2},  // passes on the second attempt
      {"drop:3,times:1", true, 2},      // a broken transfer, then whole
      {"status:500", false, 3},
      {"status:404", false, 1},
  };
  for (const Case& c : cases) {
    test_support::ServerSpace space;
    ASSERT_TRUE(space.put("m.xml", "<manifest/>"));
    CHttpClient client;
    client.reset(space.fileUrl("m.xml", c.fault).c_str());
    RecordedRetryWaits recorded;
    EXPECT_EQ(client.getDocument(3), c.fetched) << c.fault;
    // A failed call leaves the body empty, so a server's error page cannot be parsed as a
    // manifest.
    EXPECT_EQ(client.responseBody(), c.fetched ? "<manifest/>" : "") << c.fault;
    EXPECT_EQ(space.requests().size(), c.requests) << c.fault;
  }
}

TEST_F(HttpClientTest, DownloadToFileTriesThreeTimesWhenNobodyAnswers) {
  CHttpClient client;
  client.reset("http://127.0.0.1:1/nothing.bin");
  RecordedRetryWaits recorded;
  EXPECT_FALSE(client.downloadToFile((dir_ / "x.bin").string().c_str()));
  // Three refused connections, with growing waits between them.
  EXPECT_TRUE(recorded.waitedFor({1000, 2000}));
  // No answer ever came, so the status is 0 and only the error text tells what happened.
  EXPECT_EQ(client.responseStatus(), 0);
  EXPECT_NE(client.lastError(), "");
}

// A file larger than the limit (a skin or an icon that would fill the
// disk) is refused as soon as its answer announces the size: asked once,
// never retried, and nothing of it stays.
TEST_F(HttpClientTest, DownloadToFileRefusesAFileLargerThanTheLimit) {
  // One byte over the limit is the smallest size that has to be refused.
  ASSERT_TRUE(server().generate("huge.zip", kFileDownloadLimit + 1, 3));
  CHttpClient client;
  client.reset(server().fileUrl("huge.zip").c_str());
  RecordedRetryWaits recorded;
  const std::string path = (dir_ / "huge.zip").string();
  EXPECT_FALSE(client.downloadToFile(path.c_str()));
  EXPECT_EQ(client.lastError(),
            "larger than " + std::to_string(kFileDownloadLimit) + " bytes");
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(recorded.waits().empty());
  const auto log = server().requests();
  ASSERT_EQ(log.size(), 1u);
  // Some bytes may be on their way before the client hangs up, so the bound is a quarter of the
  // limit and not zero. It still rules out a client that reads up to the limit and only then gives
  // up.
  EXPECT_LT(log[0].bytes, kFileDownloadLimit / 4);
}

TEST_F(HttpClientTest, DownloadToFileInAMissingFolderMakesNoRequest) {
  ASSERT_TRUE(server().put("b.bin", "bytes"));
  CHttpClient client;
  client.reset(server().fileUrl("b.bin").c_str());
  RecordedRetryWaits recorded;
  EXPECT_FALSE(client.downloadToFile(
      (dir_ / "no" / "such" / "folder" / "b.bin").string().c_str()));
  // Failing to open the target counts as a failed attempt and is retried with the usual waits. The
  // empty request log shows that the file is opened before the server is asked.
  EXPECT_TRUE(recorded.waitedFor({1000, 2000}));
  EXPECT_EQ(client.lastError(), profile::kHttpFileOpenError.str());
  EXPECT_TRUE(server().requests().empty());
}

// A dropped connection goes on from the first missing byte at once; a
// server that then ignores the range sends the whole file, which replaces
// what was in hand.
TEST_F(HttpClientTest, DownloadToFileRecoversFromADroppedConnection) {
  // Every seventh byte carries a letter that depends on its position, for example 'h' at 7 and 'o'
  // at 14, so a piece joined at the wrong offset shows up in the comparison.
  std::string bytes(200000, 'd');
  for (size_t i = 0; i < bytes.size(); i += 7)
    bytes[i] = static_cast<char>('a' + i % 26);
  struct Case {
    const char* fault;
    const char* secondRange;
  };
  // Bytes 0 to 999 arrived, so the next request starts at 1000. In the second case the server
  // answers with all 200000 bytes; appending them would make a file of 201000.
  for (const Case& c : {Case{"drop:1000,times:1", "bytes=1000-"},
                        Case{"drop:1000,norange,times:1", "bytes=1000-"}}) {
    test_support::ServerSpace space;
    ASSERT_TRUE(space.put("c.bin", bytes));
    const std::filesystem::path target = dir_ / "c.bin";
    CHttpClient client;
    client.reset(space.fileUrl("c.bin", c.fault).c_str());
    RecordedRetryWaits recorded;
    ASSERT_TRUE(client.downloadToFile(target.string().c_str())) << c.fault;
    EXPECT_TRUE(recorded.waits().empty()) << c.fault;
    EXPECT_EQ(readFile(target), bytes) << c.fault;
    const auto requests = space.requests();
    ASSERT_EQ(requests.size(), 2u) << c.fault;
    EXPECT_EQ(requests[1].range, c.secondRange) << c.fault;
  }
}

TEST_F(HttpClientTest, AStalledTransferHitsTheTenSecondLimit) {
  ASSERT_TRUE(server().put("slow.bin", std::string(5000, 's')));
  CHttpClient client;
  // The server sends 100 bytes and then pauses for 14 seconds. The upper bound of 13 lies below
  // that pause, so the call must have ended by the client's limit and not by the server going on.
  client.reset(server().fileUrl("slow.bin", "stall:14,stallat:100").c_str());
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.get());
  const double elapsed = secondsSince(start);
  EXPECT_GE(elapsed, 9.9);
  EXPECT_LT(elapsed, 13.0);
  EXPECT_EQ(client.responseStatus(), 0);
  EXPECT_EQ(client.lastError(), "Timeout was reached");
  // After a failure get() keeps the part that arrived, unlike getDocument(). A caller must go by
  // the return value, not by whether there is a body.
  EXPECT_EQ(client.responseBody().size(), 100u);
}

// Data transfers have no total time limit: a slow link that keeps moving
// delivers a file that takes longer than an interface request may. Each
// case runs about 11 seconds, past the 10 seconds of get().
TEST_F(HttpClientTest, ASlowButMovingDownloadCompletes) {
  // 22000 bytes at 2000 a second give the 11 seconds.
  const std::string bytes(22000, 'w');
  ASSERT_TRUE(server().put("slow.7z", bytes));
  const std::string url = server().fileUrl("slow.7z", "rate:2000");
  RecordedRetryWaits recorded;

  CHttpClient whole;
  DownloadResult result;
  // downloadWhole takes its address from the entry, so this client needs no reset; downloadToFile
  // below uses the address set by reset.
  EXPECT_TRUE(whole.downloadWhole(
      DownloadEntry{
          url, "slow.7z", static_cast<int64_t>(bytes.size()), "", "", {}},
      result, 3));
  EXPECT_EQ(std::string(result.data.begin(), result.data.end()), bytes);

  const std::filesystem::path target = dir_ / "slow.7z";
  CHttpClient file;
  file.reset(url.c_str());
  EXPECT_TRUE(file.downloadToFile(target.string().c_str()));
  EXPECT_EQ(readFile(target), bytes);
  EXPECT_TRUE(recorded.waits().empty());
}

// A data transfer that stops moving fails by the stall rule (shortened
// here to 2 seconds), not by a total limit.
TEST_F(HttpClientTest, AStalledDownloadFailsByTheStallRule) {
  ASSERT_TRUE(server().put("stall.7z", std::string(5000, 's')));
  CHttpClient::setStallTime(std::chrono::seconds(2));
  RecordedRetryWaits recorded;
  CHttpClient client;
  DownloadResult result;
  EXPECT_FALSE(client.downloadWhole(
      DownloadEntry{server().fileUrl("stall.7z", "stall:8,stallat:0"),
                    "stall.7z",
                    5000,
                    "",
                    "",
                    {}},
      result, 1));
  // The stall time is static and so shared by all clients. It is set again before the checks, so
  // that the 2 seconds do not reach later tests.
  CHttpClient::setStallTime(std::chrono::seconds(0));
  EXPECT_EQ(client.lastError(), "Timeout was reached");
  EXPECT_EQ(client.responseStatus(), 0);
}

// The run's stop ends a transfer whatever it waits for, within a fraction
// of a second, and nothing is asked again: a server gone silent in the
// middle of a body (the stall rule would wait 30 seconds), an answer that
// does not come (a data transfer has no total limit), the wait of a
// Retry-After of 60 seconds, and an interface request.
TEST_F(HttpClientTest, TheStopEndsATransferWhateverItWaitsFor) {
  enum class Call { kWhole, kFile, kGet };
  struct Case {
    const char* name;
    const char* fault;
    Call call;
    const char* error;  // the last attempt's
  };
  const char kAborted[] = "Operation was aborted by an application callback";
  const Case cases[] = {
      {"silent in the body", "stall:60,stallat:1000", Call::kWhole, kAborted},
      {"no answer yet", "delay:60", Call::kFile, kAborted},
      {"retry-after of 60 s", "status:503,retryafter:60", Call::kWhole,
       "HTTP 503"},
      {"interface request", "delay:60", Call::kGet, kAborted},
  };
  for (const Case& c : cases) {
    test_support::ServerSpace space;
    ASSERT_TRUE(space.put("held.7z", std::string(5000, 'h')));
    const std::string url = space.fileUrl("held.7z", c.fault);
    // Declared before the client that gets its address, so it is destroyed after the client.
    Cancellation cancel;
    CHttpClient client;
    client.setCancellation(&cancel);
    client.reset(url.c_str());
    Clock::time_point stopped;
    std::thread stopper([&] {
      // Once the request is at the server.
      const auto deadline = Clock::now() + std::chrono::seconds(10);
      while (space.requests().empty() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      stopped = Clock::now();
      cancel.cancel();
    });
    // Starts as true, so that only a call that really returned false passes the check.
    bool ok = true;
    DownloadResult result;
    switch (c.call) {
      case Call::kWhole:
        ok = client.downloadWhole(
            DownloadEntry{url, "held.7z", 5000, "", "", {}}, result, 3);
        break;
      case Call::kFile:
        ok = client.downloadToFile((dir_ / "held.7z").string().c_str());
        break;
      case Call::kGet:
        ok = client.get();
        break;
    }
    // Taken before the join, so that waiting for the thread does not count. The thread writes its
    // own time, which may be read only after the join.
    const Clock::time_point returned = Clock::now();
    stopper.join();
    EXPECT_FALSE(ok) << c.name;
    EXPECT_LT(std::chrono::duration<double>(returned - stopped).count(), 1.0)
        << c.name;
    // In the Retry-After case the answer had come in whole and the stop met the wait after it, so
    // the error is still that of the 503.
    EXPECT_EQ(client.lastError(), c.error) << c.name;
    EXPECT_EQ(space.requests().size(), 1u) << c.name;
  }
}

// A client whose run is stopped already sends nothing at all.
TEST_F(HttpClientTest, AStoppedClientSendsNothing) {
  ASSERT_TRUE(server().put("never.7z", "n"));
  Cancellation cancel;
  cancel.cancel();
  CHttpClient client;
  client.setCancellation(&cancel);
  client.reset(server().fileUrl("never.7z").c_str());
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(client.downloadToFile((dir_ / "never.7z").string().c_str()));
  EXPECT_FALSE(client.get());
  EXPECT_FALSE(client.getDocument(3));
  // The limit covers all three calls together, so none of them may sit through retry waits before
  // it gives up.
  EXPECT_LT(secondsSince(start), 1.0);
  EXPECT_TRUE(server().requests().empty());
}

TEST_F(HttpClientTest, RedirectsAreFollowedToWebAddressesOnly) {
  ASSERT_TRUE(server().put("target.txt", "redirected"));
  CHttpClient client;
  client.reset(
      (server().base() + "/_test/redirect?to=" + server().fileUrl("target.txt"))
          .c_str());
  ASSERT_TRUE(client.get()) << client.lastError();
  // The status is that of the final answer, not of the redirect that led to it.
  EXPECT_EQ(client.responseStatus(), 200);
  EXPECT_EQ(client.responseBody(), "redirected");

  // A local file, named directly or through a redirect, is never read.
  const std::filesystem::path local = dir_ / "local.txt";
  std::ofstream(local) << "local secret";
  std::string fileUrl = std::filesystem::absolute(local).generic_string();
  fileUrl = (fileUrl[0] == '/' ? "file://" : "file:///") + fileUrl;
  for (const std::string& url :
       {fileUrl, server().base() + "/_test/redirect?to=" + fileUrl}) {
    client.reset(url.c_str());
    EXPECT_FALSE(client.get()) << url;
    EXPECT_EQ(client.responseBody().find("secret"), std::string::npos) << url;
  }
}

// Covers a client that has no transfer handle: every kind of call must return false without a
// crash, a file or a retry. It needs no server, hence no fixture.
TEST(HttpClientWithoutHandleTest, FailsEveryTransferAtOnce) {
  CHttpClient client{CHttpClient::WithoutHandle{}};
  client.reset("http://127.0.0.1:1/x");
  RecordedRetryWaits recorded;
  EXPECT_FALSE(client.get());
  EXPECT_FALSE(client.post("body"));
  const std::filesystem::path target =
      std::filesystem::temp_directory_path() / "korvel_no_handle.bin";
  // A file left by an earlier run would make the check below fail for the wrong reason.
  std::filesystem::remove(target);
  EXPECT_FALSE(client.downloadToFile(target.string().c_str()));
  EXPECT_FALSE(std::filesystem::exists(target));
  DownloadEntry entry{"http://127.0.0.1:1/x", "x", 10, "", "", {}};
  DownloadResult result;
  EXPECT_FALSE(client.downloadWhole(entry, result, 3));
  ChunkJob chunk;
  chunk.start = 0;
  chunk.end = 9;
  EXPECT_FALSE(client.downloadRange(entry.url, chunk, 3));
  // The job carries its own result besides the return value, and the two must agree.
  EXPECT_FALSE(chunk.ok);
  // Without a handle there is nothing to try again.
  EXPECT_TRUE(recorded.waits().empty());
  EXPECT_EQ(client.responseStatus(), 0);
  EXPECT_NE(client.lastError(), "");
}

}  // namespace
}  // namespace korvel
