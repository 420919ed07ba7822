#include "download/download_pool.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "download/http_client.h"
#include "platform/memory.h"
#include "support/maker_server.h"
#include "support/retry_waits.h"

namespace korvel {
namespace {

using test_support::MakerServerTest;
using test_support::patternBytes;
using test_support::RecordedRetryWaits;
using test_support::RequestRecord;
using test_support::ServerSpace;

constexpr int64_t kMiB = 1024 * 1024;

bool sameBytes(const std::vector<uint8_t>& data, const std::string& bytes) {
  return data.size() == bytes.size() &&
         (data.empty() ||
          std::memcmp(data.data(), bytes.data(), data.size()) == 0);
}

DownloadEntry entryFor(const std::string& url, int64_t size) {
  const std::string name = url.substr(url.find_last_of('/') + 1);
  return DownloadEntry{url, "bin\\" + name, size,
                       "0123456789abcdef0123456789abcdef", ""};
}

std::multiset<std::string> rangesOf(const std::vector<RequestRecord>& log) {
  std::multiset<std::string> ranges;
  for (const RequestRecord& record : log)
    ranges.insert(record.range);
  return ranges;
}

// Most requests in flight at one moment, from the server's log. Ends are
// pulled in by 50 ms so that a request starting as the previous one is
// being closed does not count as overlapping.
int mostInFlight(const std::vector<RequestRecord>& log) {
  int most = 0;
  for (const RequestRecord& a : log) {
    int inFlight = 0;
    for (const RequestRecord& b : log) {
      if (b.start <= a.start && a.start < b.end - 0.05)
        ++inFlight;
    }
    most = std::max(most, inFlight);
  }
  return most;
}

class DownloadTest : public MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
  }
};

TEST_F(DownloadTest, DownloadWholeFetchesTheFileOverOneConnection) {
  const std::string bytes = patternBytes(100000, 1);
  ASSERT_TRUE(server().generate("a.7z", 100000, 1));
  CHttpClient client;
  DownloadResult result;
  EXPECT_TRUE(client.downloadWhole(entryFor(server().fileUrl("a.7z"), 100000),
                                   result, 3));
  EXPECT_TRUE(sameBytes(result.data, bytes));
  EXPECT_EQ(rangesOf(server().requests()), std::multiset<std::string>{""});
}

// Broken transfers and errors that may pass are asked again; a completed
// answer ends the loop and the size test judges it. No error answer is
// kept; a 404 is final.
TEST_F(DownloadTest, DownloadWholeRetriesOnlyTransportFailures) {
  struct Case {
    const char* fault;
    bool completed;
    size_t requests;
    int64_t dataSize;  // -1: the file itself
    std::vector<long long> waits;
  };
  const Case cases[] = {
      // Cut off after 500 bytes: the rest is asked for at once.
      {"drop:500,times:1", true, 2, -1, {}},
      // Cut off after the last byte: everything is in hand.
      {"length:9000,times:1", true, 1, -1, {}},
      {"size:600", true, 1, 600, {}},  // complete but short
      // Errors that may pass: asked again after growing waits, never kept.
      {"status:500", false, 3, 0, {1000, 2000}},
      {"status:503,times:1", true, 2, -1, {1000}},
      {"status:404", false, 1, 0, {}},  // final, nothing kept
      {"status:403", false, 1, 0, {}},  // final, nothing kept
  };
  const std::string bytes = patternBytes(8000, 2);
  for (const Case& c : cases) {
    ServerSpace space;
    ASSERT_TRUE(space.generate("b.7z", 8000, 2));
    CHttpClient client;
    DownloadResult result;
    RecordedRetryWaits recorded;
    EXPECT_EQ(client.downloadWhole(
                  entryFor(space.fileUrl("b.7z", c.fault), 8000), result, 3),
              c.completed)
        << c.fault;
    EXPECT_TRUE(recorded.waitedFor(c.waits)) << c.fault;
    EXPECT_EQ(space.requests().size(), c.requests) << c.fault;
    if (c.dataSize == -1)
      EXPECT_TRUE(sameBytes(result.data, bytes)) << c.fault;
    else
      EXPECT_EQ(result.data.size(), static_cast<size_t>(c.dataSize)) << c.fault;
  }
}

TEST_F(DownloadTest, DownloadWholeGivesUpAfterThreeAttempts) {
  ASSERT_TRUE(server().generate("c.7z", 8000, 3));
  CHttpClient client;
  DownloadResult result;
  RecordedRetryWaits recorded;
  EXPECT_FALSE(client.downloadWhole(
      entryFor(server().fileUrl("c.7z", "drop:0"), 8000), result, 3));
  // Three attempts in a row without a byte, with growing waits between.
  EXPECT_TRUE(recorded.waitedFor({1000, 2000}));
  EXPECT_EQ(server().requests().size(), 3u);
  EXPECT_NE(result.data.size(), 8000u);
}

// A server that sends far more than the manifest's size: the body is cut
// one byte past the size, memory never grows beyond that, and the answer is
// not fetched again.
TEST_F(DownloadTest, ALongerAnswerIsNotHeld) {
  ASSERT_TRUE(server().generate("d.7z", 1000, 4));
  CHttpClient client;
  DownloadResult result;
  RecordedRetryWaits recorded;
  EXPECT_TRUE(client.downloadWhole(
      entryFor(server().fileUrl("d.7z", "pad:67108864"), 1000), result, 3));
  EXPECT_TRUE(recorded.waits().empty());
  EXPECT_EQ(server().requests().size(), 1u);
  EXPECT_EQ(result.data.size(), 1001u);
  EXPECT_LE(result.data.capacity(), 1001u);
  EXPECT_EQ(server().requests().size(), 1u);
}

TEST_F(DownloadTest, DownloadRangeFetchesItsBytes) {
  const std::string bytes = patternBytes(5000, 5);
  ASSERT_TRUE(server().generate("e.7z", 5000, 5));
  CHttpClient client;
  ChunkJob chunk;
  chunk.start = 1000;
  chunk.end = 1999;
  EXPECT_TRUE(client.downloadRange(server().fileUrl("e.7z"), chunk, 3));
  EXPECT_TRUE(chunk.ok);
  EXPECT_EQ(chunk.received, 1000);
  EXPECT_TRUE(sameBytes(chunk.data, bytes.substr(1000, 1000)));
  EXPECT_EQ(rangesOf(server().requests()),
            std::multiset<std::string>{"bytes=1000-1999"});
}

// A transfer that breaks off goes on from its first missing byte: what
// arrived stays, and nothing is fetched twice.
TEST_F(DownloadTest, ABrokenTransferResumesFromItsFirstMissingByte) {
  const std::string bytes = patternBytes(10000, 7);
  ASSERT_TRUE(server().generate("g.7z", 10000, 7));
  RecordedRetryWaits recorded;

  CHttpClient whole;
  DownloadResult result;
  EXPECT_TRUE(whole.downloadWhole(
      entryFor(server().fileUrl("g.7z", "drop:4000"), 10000), result, 3));
  EXPECT_TRUE(sameBytes(result.data, bytes));
  EXPECT_EQ(rangesOf(server().requests()),
            (std::multiset<std::string>{"", "bytes=4000-", "bytes=8000-"}));

  ServerSpace space;
  ASSERT_TRUE(space.generate("g.7z", 10000, 7));
  std::vector<uint8_t> place(9000, 'x');
  CHttpClient ranged;
  ChunkJob chunk;
  chunk.start = 1000;
  chunk.end = 9999;
  chunk.target = place.data();
  EXPECT_TRUE(
      ranged.downloadRange(space.fileUrl("g.7z", "drop:4000"), chunk, 3));
  EXPECT_TRUE(chunk.ok);
  EXPECT_TRUE(sameBytes(place, bytes.substr(1000)));
  EXPECT_EQ(rangesOf(space.requests()),
            (std::multiset<std::string>{"bytes=1000-9999", "bytes=5000-9999",
                                        "bytes=9000-9999"}));
  // Attempts that brought bytes go on at once.
  EXPECT_TRUE(recorded.waits().empty());
}

// A server that asks for a pause gets it: Retry-After of a 429 or 503 (at
// most a minute, its random spread included) instead of the doubling
// waits; other errors ignore it.
TEST_F(DownloadTest, RetryAfterSetsTheWaitOfA429Or503) {
  struct Case {
    const char* fault;
    std::vector<long long> waits;
  };
  const Case cases[] = {
      {"status:503,retryafter:7,times:1", {7000}},
      {"status:429,retryafter:600,times:1", {60000}},
      {"status:503,retryafter:999999,times:1", {60000}},
      {"status:503,retryafter:99999999999999999999,times:1", {60000}},
      {"status:500,retryafter:7,times:1", {1000}},
  };
  for (const Case& c : cases) {
    ServerSpace space;
    ASSERT_TRUE(space.generate("h.7z", 3000, 8));
    RecordedRetryWaits recorded;
    CHttpClient client;
    DownloadResult result;
    EXPECT_TRUE(client.downloadWhole(
        entryFor(space.fileUrl("h.7z", c.fault), 3000), result, 3))
        << c.fault;
    EXPECT_TRUE(recorded.waitedFor(c.waits)) << c.fault;
  }
}

// A range written in place: an error answer leaves the place untouched.
TEST_F(DownloadTest, AnErrorAnswerWritesNothingIntoARangesPlace) {
  ASSERT_TRUE(server().generate("f.7z", 5000, 6));
  std::vector<uint8_t> place(1000, 'x');
  CHttpClient client;
  ChunkJob chunk;
  chunk.start = 1000;
  chunk.end = 1999;
  chunk.target = place.data();
  RecordedRetryWaits recorded;
  EXPECT_FALSE(
      client.downloadRange(server().fileUrl("f.7z", "status:500"), chunk, 3));
  EXPECT_FALSE(chunk.ok);
  EXPECT_EQ(chunk.received, 0);
  EXPECT_EQ(place, std::vector<uint8_t>(1000, 'x'));
  EXPECT_EQ(server().requests().size(), 3u);
}

// Files up to 16 MiB come over one connection; a larger file in 16 MiB
// ranges, the last one ending at the file's last byte.
TEST_F(DownloadTest, ChunkedDownloadSplitsLargeFilesInto16MiBRanges) {
  struct Case {
    int64_t size;
    bool chunked;
    std::multiset<std::string> ranges;
  };
  const Case cases[] = {
      {16 * kMiB, true, {""}},
      {16 * kMiB + 1, true, {"bytes=0-16777215", "bytes=16777216-16777216"}},
      {16 * kMiB + 1, false, {""}},
      {40 * kMiB,
       true,
       {"bytes=0-16777215", "bytes=16777216-33554431",
        "bytes=33554432-41943039"}},
  };
  for (const Case& c : cases) {
    ServerSpace space;
    const uint32_t seed = static_cast<uint32_t>(c.size);
    const std::string bytes = patternBytes(c.size, seed);
    ASSERT_TRUE(space.generate("big.7z", c.size, seed));
    CHttpClient client;
    client.setChunked(c.chunked);
    DownloadEntry entry = entryFor(space.fileUrl("big.7z"), c.size);
    DownloadResult result;
    client.downloadToMemory(entry, result);
    EXPECT_TRUE(sameBytes(result.data, bytes)) << c.size;
    EXPECT_EQ(result.relativePath, entry.relativePath);
    EXPECT_EQ(result.md5, entry.md5);
    EXPECT_EQ(rangesOf(space.requests()), c.ranges) << c.size;
  }
}

class PoolTest : public DownloadTest {
 protected:
  // Runs the pool and returns what it wrote to standard output.
  std::string runPool(CDownloadPool& pool,
                      const std::vector<DownloadEntry>& entries,
                      std::vector<DownloadResult>& results) {
    ::testing::internal::CaptureStdout();
    pool.run(entries, results);
    return ::testing::internal::GetCapturedStdout();
  }
};

// Ranged downloads that go wrong: the file ends with ok false, no data, the
// line that says why and the failure line; a range whose attempts all
// failed is named first. The second range is never asked for: it waits for
// the first to show that the server honours ranges.
TEST_F(PoolTest, FaultyRangesFailTheFile) {
  struct Case {
    const char* fault;
    bool chunkLine;
    std::string why;
    size_t requests;
  };
  const Case cases[] = {
      // The range ignored, and the answer not the whole file either: the
      // size test fails, no retry.
      {"norange,size:1000", false,
       "range 0-16777215: the range was ignored: HTTP 200 with 1000 bytes, "
       "16777216 asked for",
       1},
      // An error page for the range: final at once.
      {"status:404", true, "range 0-16777215: HTTP 404", 1},
      // The whole file for the range, broken off every time: a whole
      // answer cannot go on as the range, so no attempt brings progress.
      {"norange,drop:1048576", true,
       std::string("range 0-16777215: ") +
           curl_easy_strerror(CURLE_PARTIAL_FILE) +
           " (transfer closed with 15728641 bytes remaining to read)",
       3},
      // Every attempt is cut off before its first byte: three attempts
      // without progress.
      {"drop:0", true,
       std::string("range 0-16777215: ") +
           curl_easy_strerror(CURLE_PARTIAL_FILE) +
           " (transfer closed with 16777216 bytes remaining to read)",
       3},
  };
  const int64_t size = 16 * kMiB + 1;
  for (const Case& c : cases) {
    ServerSpace space;
    ASSERT_TRUE(space.generate("f.7z", size, 6));
    CDownloadPool pool;
    pool.setChunked(true);
    RecordedRetryWaits recorded;
    const std::vector<DownloadEntry> entries{
        entryFor(space.fileUrl("f.7z", c.fault), size)};
    std::vector<DownloadResult> results;
    const std::string log = runPool(pool, entries, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok) << c.fault;
    EXPECT_TRUE(results[0].data.empty()) << c.fault;
    EXPECT_EQ(results[0].data.capacity(), 0u) << c.fault;
    EXPECT_EQ(pool.downloadedBytes(), 0) << c.fault;
    std::string expected = "begin download " + entries[0].url + "\n";
    if (c.chunkLine)
      expected += "Chunk 0-16777215 failed after retries\n";
    expected += "#### file " + entries[0].url + " failed: " + c.why + "\n";
    expected += "#### file down load failed " + entries[0].url + "\n";
    EXPECT_EQ(log, expected) << c.fault;
    EXPECT_EQ(space.requests().size(), c.requests) << c.fault;
  }
}

// A server (or a proxy) that ignores ranges answers the first range of a
// large file with the whole file: that answer is taken as the file, and
// the other ranges are never asked for, so the file's bytes are sent once.
// A whole answer that breaks off starts over from the first range.
TEST_F(PoolTest, AServerThatIgnoresRangesGivesTheWholeFileOnce) {
  struct Case {
    const char* fault;
    std::multiset<std::string> ranges;  // of the large file's requests
    std::vector<long long> waits;
    int64_t mostBytes;
  };
  const int64_t size = 40 * kMiB;
  const std::multiset<std::string> first{"bytes=0-16777215"};
  const Case cases[] = {
      {"norange", first, {}, size},
      // The whole answer breaks off, and then the server honours ranges.
      {"norange,drop:1048576,times:1",
       {"bytes=0-16777215", "bytes=0-16777215", "bytes=16777216-33554431",
        "bytes=33554432-41943039"},
       {1000},
       size + kMiB},
  };
  const std::string bytes = patternBytes(size, 12);
  for (const Case& c : cases) {
    ServerSpace space;
    ASSERT_TRUE(space.generate("big.7z", size, 12));
    ASSERT_TRUE(space.generate("small.7z", 1000, 13));
    CDownloadPool pool;
    pool.setChunked(true);
    RecordedRetryWaits recorded;
    const std::vector<DownloadEntry> entries{
        entryFor(space.fileUrl("big.7z", c.fault), size),
        entryFor(space.fileUrl("small.7z", "norange"), 1000)};
    std::vector<DownloadResult> results;
    const std::string log = runPool(pool, entries, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_TRUE(results[0].ok) << c.fault;
    EXPECT_TRUE(sameBytes(results[0].data, bytes)) << c.fault;
    EXPECT_TRUE(results[1].ok) << c.fault;
    EXPECT_EQ(pool.downloadedBytes(), size + 1000) << c.fault;
    EXPECT_EQ(log, "begin download " + entries[0].url + "\nbegin download " +
                       entries[1].url + "\n")
        << c.fault;
    EXPECT_TRUE(recorded.waitedFor(c.waits)) << c.fault;
    std::multiset<std::string> ranges;
    for (const RequestRecord& record : space.requests()) {
      if (record.path == "/files/" + space.name() + "/big.7z")
        ranges.insert(record.range);
    }
    EXPECT_EQ(ranges, c.ranges) << c.fault;
    const int64_t served = space.linkStats().bodyBytes["big.7z"];
    EXPECT_GE(served, size) << c.fault;
    EXPECT_LE(served, c.mostBytes) << c.fault;
  }
}

// Every failed file says why on the line before its failure line: the
// error status, the bytes against those expected, a refused redirect and
// where it went, a refused range, the redirect limit, libcurl's account of
// a connection that broke off.
TEST_F(PoolTest, EveryFailureLineSaysWhy) {
  struct Case {
    const char* name;
    std::string url;
    int64_t size;
    std::string why;  // the whole reason, or how it ends
    bool whole;
  };
  ASSERT_TRUE(server().generate("a.7z", 3000, 14));
  ASSERT_TRUE(server().generate("big.7z", 16 * kMiB + 1, 15));
  const Case cases[] = {
      {"missing", server().fileUrl("missing.7z"), 3000, "HTTP 404", true},
      {"server error", server().fileUrl("a.7z", "status:500"), 3000, "HTTP 500",
       true},
      {"short answer", server().fileUrl("a.7z", "size:600"), 3000,
       "HTTP 200 with 600 bytes, 3000 expected", true},
      {"long answer", server().fileUrl("a.7z"), 2999,
       "HTTP 200 with 3000 bytes, 2999 expected", true},
      // libcurl's words differ with the schemes it was built with; the
      // address it refused does not.
      {"refused redirect scheme",
       server().base() + "/_test/redirect?to=file:///etc/passwd", 3000,
       "; the last redirect went to file:///etc/passwd", false},
      {"redirect loop", server().fileUrl("a.7z", "loop"), 3000,
       std::string(curl_easy_strerror(CURLE_TOO_MANY_REDIRECTS)) +
           " (Maximum (10) redirects followed); the last redirect went to "
           "/files/" +
           server().name() + "/a.7z?fault=loop",
       true},
      {"refused range", server().fileUrl("big.7z", "status:416"), 16 * kMiB + 1,
       "range 0-16777215: HTTP 416, the range was refused", true},
      {"dropped connection", server().fileUrl("a.7z", "drop:0"), 3000,
       std::string(curl_easy_strerror(CURLE_PARTIAL_FILE)) +
           " (transfer closed with 3000 bytes remaining to read)",
       true},
  };
  RecordedRetryWaits recorded;
  for (const Case& c : cases) {
    CDownloadPool pool;
    pool.setChunked(true);
    const std::vector<DownloadEntry> entries{entryFor(c.url, c.size)};
    std::vector<DownloadResult> results;
    const std::string log = runPool(pool, entries, results);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_FALSE(results[0].ok) << c.name;
    // The line just before the failure line.
    const std::string failed = "#### file down load failed " + c.url + "\n";
    const std::string why = "#### file " + c.url + " failed: ";
    const size_t at = log.find(failed);
    ASSERT_NE(at, std::string::npos) << c.name << "\n" << log;
    const size_t from = log.rfind(why, at);
    ASSERT_NE(from, std::string::npos) << c.name << "\n" << log;
    const std::string line =
        log.substr(from + why.size(), at - from - why.size());
    ASSERT_EQ(line.find('\n'), line.size() - 1) << c.name << "\n" << log;
    const std::string reason = line.substr(0, line.size() - 1);
    if (c.whole) {
      EXPECT_EQ(reason, c.why) << c.name;
    } else {
      ASSERT_GT(reason.size(), c.why.size()) << c.name << ": " << reason;
      EXPECT_EQ(reason.substr(reason.size() - c.why.size()), c.why) << c.name;
    }
  }
}

// A redirect loop is followed ten times, once: asking again would lead the
// same way. So it fails within moments, not after thousands of requests.
TEST_F(PoolTest, ARedirectLoopFailsAfterTenRedirects) {
  ASSERT_TRUE(server().generate("a.7z", 3000, 16));
  CDownloadPool pool;
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("a.7z", "loop"), 3000)};
  std::vector<DownloadResult> results;
  const auto start = std::chrono::steady_clock::now();
  const std::string log = runPool(pool, entries, results);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
          .count();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_LT(seconds, 5.0);
  EXPECT_EQ(server().requests().size(), 11u);
  EXPECT_NE(log.find("redirects"), std::string::npos) << log;
}

TEST_F(PoolTest, ADroppedRangeIsRetriedAndRecovers) {
  const int64_t size = 16 * kMiB + 4000;
  const std::string bytes = patternBytes(size, 7);
  ASSERT_TRUE(server().generate("g.7z", size, 7));
  CDownloadPool pool;
  pool.setChunked(true);
  // Whichever range asks first is dropped, so the drop comes before the end
  // of the shorter one (4000 bytes).
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("g.7z", "drop:1024,times:1"), size)};
  std::vector<DownloadResult> results;
  runPool(pool, entries, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_TRUE(sameBytes(results[0].data, bytes));
  EXPECT_EQ(pool.downloadedBytes(), size);
  // The resumed range asked only for what was missing: nothing counted
  // twice.
  EXPECT_EQ(pool.arrivedBytes(), size);
  EXPECT_EQ(server().requests().size(), 3u);
}

// The progress display's counter moves while a file arrives, long before
// the file is complete and counted as downloaded.
TEST_F(PoolTest, ArrivedBytesCountAFileAsItArrives) {
  const int64_t size = kMiB;
  ASSERT_TRUE(server().generate("slow.7z", size, 8));
  CDownloadPool pool;
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("slow.7z", "rate:400000"), size)};
  std::vector<DownloadResult> results;
  std::thread run([&] { runPool(pool, entries, results); });
  int64_t partway = 0;
  for (int i = 0; i < 500 && partway == 0; ++i) {
    const int64_t arrived = pool.arrivedBytes();
    if (arrived > 0 && arrived < size && pool.downloadedBytes() == 0)
      partway = arrived;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  run.join();
  EXPECT_GT(partway, 0);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].ok);
  EXPECT_EQ(pool.arrivedBytes(), size);
  EXPECT_EQ(pool.downloadedBytes(), size);
}

// Files start in manifest order, at most maxThreads at a time; a negative
// limit starts them all at once, and 0 counts as 1.
TEST_F(PoolTest, MaxThreadsLimitsTheFilesInFlight) {
  struct Case {
    int32_t maxThreads;
    int inFlight;
  };
  const int files = 4;
  for (const Case& c : {Case{1, 1}, Case{2, 2}, Case{-1, files}, Case{0, 1}}) {
    ServerSpace space;
    std::vector<DownloadEntry> entries;
    for (int i = 0; i < files; ++i) {
      const std::string name = "f" + std::to_string(i) + ".7z";
      ASSERT_TRUE(space.generate(name, 1000 + i, i));
      entries.push_back(entryFor(space.fileUrl(name, "delay:0.3"), 1000 + i));
    }
    CDownloadPool pool;
    pool.setMaxThreads(c.maxThreads);
    std::vector<DownloadResult> results;
    runPool(pool, entries, results);
    const std::vector<RequestRecord> log = space.requests();
    ASSERT_EQ(log.size(), static_cast<size_t>(files));
    EXPECT_EQ(mostInFlight(log), c.inFlight) << c.maxThreads;
    if (c.inFlight == 1) {
      for (int i = 0; i < files; ++i)
        EXPECT_EQ(log[i].path,
                  "/files/" + space.name() + "/f" + std::to_string(i) + ".7z");
    }
    EXPECT_EQ(pool.downloadedBytes(), 4 * 1000 + 6);
  }
}

// Files and ranges share one bound of transfers in flight; the ranges of an
// open file are taken before the next file opens. (Every answer stops for a
// while after its first byte, which shows that the server honours ranges,
// so the ranges after a file's first go at once; each range has a second
// byte to wait for.)
TEST_F(PoolTest, MaxTransfersBoundsFilesAndRangesTogether) {
  struct Case {
    int maxTransfers;
    int inFlight;
  };
  const int64_t bigSize = 16 * kMiB + 2;
  for (const Case& c : {Case{1, 1}, Case{3, 3}, Case{kMaxTransfers, 5}}) {
    ServerSpace space;
    ASSERT_TRUE(space.generate("a.7z", bigSize, 1));
    ASSERT_TRUE(space.generate("b.7z", bigSize, 2));
    ASSERT_TRUE(space.generate("c.7z", 1000, 3));
    const char* slow = "stall:0.3,stallat:1";
    const std::vector<DownloadEntry> entries{
        entryFor(space.fileUrl("a.7z", slow), bigSize),
        entryFor(space.fileUrl("b.7z", slow), bigSize),
        entryFor(space.fileUrl("c.7z", slow), 1000)};
    CDownloadPool pool;
    pool.setChunked(true);
    pool.setMaxTransfers(c.maxTransfers);
    std::vector<DownloadResult> results;
    runPool(pool, entries, results);
    EXPECT_EQ(pool.downloadedBytes(), 2 * bigSize + 1000) << c.maxTransfers;
    const std::vector<RequestRecord> log = space.requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(mostInFlight(log), c.inFlight) << c.maxTransfers;
    // One at a time, the jobs go in manifest order, ranges of an open file
    // before the next file; with fewer slots than jobs, c.7z waits for an
    // earlier job to end.
    const std::string prefix = "/files/" + space.name() + "/";
    if (c.maxTransfers == 1) {
      const char* order[] = {"a.7z", "a.7z", "b.7z", "b.7z", "c.7z"};
      for (size_t i = 0; i < log.size(); ++i)
        EXPECT_EQ(log[i].path, prefix + order[i]) << i;
    }
    if (c.inFlight < 5) {
      double firstEnd = log[0].end;
      for (const RequestRecord& record : log)
        firstEnd = std::min(firstEnd, record.end);
      for (const RequestRecord& record : log) {
        if (record.path == prefix + "c.7z") {
          EXPECT_GE(record.start, firstEnd - 0.05) << c.maxTransfers;
        }
      }
    }
  }
}

// A failed file does not stop the others; each result sits at its entry's
// index, and only good files count.
TEST_F(PoolTest, ResultsFollowTheEntries) {
  const std::string good = patternBytes(3000, 8);
  const int64_t bigSize = 16 * kMiB + 100;
  const std::string big = patternBytes(bigSize, 9);
  ASSERT_TRUE(server().generate("good.7z", 3000, 8));
  ASSERT_TRUE(server().generate("big.7z", bigSize, 9));
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("missing.7z"), 3000),
      entryFor(server().fileUrl("good.7z"), 3000),
      entryFor(server().fileUrl("big.7z"), bigSize),
      entryFor(server().fileUrl("good.7z"), 2999),  // wrong size
  };
  CDownloadPool pool;
  pool.setChunked(true);
  pool.setMaxThreads(2);
  std::vector<DownloadResult> results(7);  // stale results are replaced
  results[0].ok = true;
  const std::string log = runPool(pool, entries, results);

  ASSERT_EQ(results.size(), entries.size());
  const bool expectedOk[] = {false, true, true, false};
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(results[i].relativePath, entries[i].relativePath) << i;
    EXPECT_EQ(results[i].md5, entries[i].md5) << i;
    EXPECT_EQ(results[i].ok, expectedOk[i]) << i;
    EXPECT_EQ(log.find("begin download " + entries[i].url + "\n") !=
                  std::string::npos,
              true)
        << i;
  }
  EXPECT_TRUE(results[0].data.empty());
  EXPECT_TRUE(sameBytes(results[1].data, good));
  EXPECT_TRUE(sameBytes(results[2].data, big));
  EXPECT_TRUE(results[3].data.empty());
  EXPECT_EQ(pool.downloadedBytes(), 3000 + bigSize);
  EXPECT_NE(log.find("#### file down load failed " + entries[0].url + "\n"),
            std::string::npos);
  EXPECT_NE(log.find("#### file down load failed " + entries[3].url + "\n"),
            std::string::npos);
  EXPECT_EQ(log.find("Chunk"), std::string::npos);
}

// With a hold limit, a file opens only when the memory of the ones before
// it was released; the released buffer, given back to the shelf, holds the
// next file.
TEST_F(PoolTest, TheHoldLimitWaitsForReleasedMemoryAndReusesIt) {
  const int64_t size = 2 * kMiB;
  std::vector<DownloadEntry> entries;
  for (const char* name : {"a.7z", "b.7z", "c.7z"}) {
    ASSERT_TRUE(server().generate(name, size, 3));
    entries.push_back(entryFor(server().fileUrl(name), size));
  }
  CDownloadPool pool;
  BufferShelf shelf;
  pool.setMaxThreads(4);
  pool.setShelf(&shelf);
  pool.setHoldLimit(3 * kMiB);
  std::mutex lock;
  std::condition_variable changed;
  std::vector<size_t> done;
  pool.setFileDone([&](size_t index) {
    std::lock_guard<std::mutex> guard(lock);
    done.push_back(index);
    changed.notify_all();
  });
  auto waitForDone = [&](size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20),
                            [&] { return done.size() >= count; });
  };
  std::vector<DownloadResult> results;
  std::thread worker([&] { pool.run(entries, results); });

  ASSERT_TRUE(waitForDone(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(done, std::vector<size_t>{0});
  }
  EXPECT_EQ(server().requests().size(), 1u);
  for (size_t i = 0; i < 2; ++i) {
    ASSERT_TRUE(results[i].ok);
    const uint8_t* place = results[i].data.data();
    shelf.giveBack(results[i].data);
    pool.releaseHeld(size);
    ASSERT_TRUE(waitForDone(i + 2));
    EXPECT_EQ(results[i + 1].data.data(), place) << i;
  }
  worker.join();
  EXPECT_TRUE(sameBytes(results[2].data, patternBytes(size, 3)));
  EXPECT_EQ(server().requests().size(), 3u);
}

// An error answer is never a download, even of an empty file whose size it
// would match.
TEST_F(PoolTest, AnEmptyFileAnswered404IsNotDownloaded) {
  CDownloadPool pool;
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("absent.7z"), 0)};
  std::vector<DownloadResult> results;
  const std::string log = runPool(pool, entries, results);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].ok);
  EXPECT_NE(log.find("#### file down load failed " + entries[0].url),
            std::string::npos)
      << log;
}

// Memory is made only when a server delivers: a missing file of the
// largest size a manifest can give, whole or in ranges, costs none.
TEST_F(PoolTest, AMissingFileCostsNoMemory) {
  const int64_t largest = 2147483647;
  const std::vector<DownloadEntry> entries{
      entryFor(server().fileUrl("absent-whole.7z"), largest),
      entryFor(server().fileUrl("absent-ranged.7z"), largest)};
  for (const bool chunked : {false, true}) {
    const size_t before = platform::peakResidentBytes();
    CDownloadPool pool;
    pool.setChunked(chunked);
    std::vector<DownloadResult> results;
    runPool(pool, entries, results);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok || results[1].ok);
    EXPECT_LT(platform::peakResidentBytes(), before + 64 * kMiB) << chunked;
  }
}

TEST_F(PoolTest, AnEmptyManifestReturnsAtOnce) {
  CDownloadPool pool;
  pool.setMaxThreads(0);
  std::vector<DownloadResult> results(3);
  EXPECT_EQ(runPool(pool, {}, results), "");
  EXPECT_TRUE(results.empty());
  EXPECT_EQ(pool.downloadedBytes(), 0);
}

}  // namespace
}  // namespace korvel
