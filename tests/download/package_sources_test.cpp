#include "download/package_sources.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "download/transfer_outcome.h"

namespace korvel {
namespace {

using Verdict = PackageSources::Verdict;
using Aside = PackageSources::Aside;

DownloadEntry entryWith(const std::vector<std::string>& addresses) {
  DownloadEntry entry;
  entry.url = addresses.front();
  entry.mirrorUrls.assign(addresses.begin() + 1, addresses.end());
  return entry;
}

// The addresses `sources` gives `entry`, in order, from a fresh cursor.
std::vector<std::string> addressesLeft(const PackageSources& sources,
                                       const DownloadEntry& entry) {
  std::vector<std::string> left;
  PackageSources::Cursor cursor;
  std::string url;
  while (sources.next(entry, &cursor, &url))
    left.push_back(url);
  return left;
}

// What each way a transfer can end says of the server that answered it.
TEST(PackageSourcesTest, EveryOutcomeHasItsVerdict) {
  TransferOutcome stalled =
      TransferOutcome::transportFailure(CURLE_OPERATION_TIMEDOUT);
  const struct {
    const char* name;
    TransferOutcome outcome;
    bool delivered;
    Verdict verdict;
  } cases[] = {
      {"the bytes asked for", TransferOutcome::completed(200), true,
       Verdict::kServed},
      {"a range answered", TransferOutcome::completed(206), true,
       Verdict::kServed},
      // Complete, but not the file: the wrong length, a range ignored.
      {"the wrong bytes", TransferOutcome::completed(200), false,
       Verdict::kWrongBytes},
      // Final answers are about this file on this server.
      {"404", TransferOutcome::errorAnswer(404), false, Verdict::kLacksFile},
      {"403", TransferOutcome::errorAnswer(403), false, Verdict::kLacksFile},
      {"416", TransferOutcome::errorAnswer(416), false, Verdict::kLacksFile},
      // Answers asked again in vain are about the server.
      {"503", TransferOutcome::errorAnswer(503), false, Verdict::kFailed},
      {"500", TransferOutcome::errorAnswer(500), false, Verdict::kFailed},
      {"429", TransferOutcome::errorAnswer(429), false, Verdict::kFailed},
      {"408", TransferOutcome::errorAnswer(408), false, Verdict::kFailed},
      {"refused", TransferOutcome::transportFailure(CURLE_COULDNT_CONNECT),
       false, Verdict::kFailed},
      {"broken off", TransferOutcome::transportFailure(CURLE_PARTIAL_FILE),
       false, Verdict::kFailed},
      {"stalled", stalled, false, Verdict::kFailed},
      {"a redirect loop",
       TransferOutcome::transportFailure(CURLE_TOO_MANY_REDIRECTS), false,
       Verdict::kFailed},
      // Nothing another server would change.
      {"no memory for the answer",
       TransferOutcome::transportFailure(CURLE_WRITE_ERROR), false,
       Verdict::kLocal},
      {"no transfer handle", TransferOutcome::notStarted(CURLE_FAILED_INIT),
       false, Verdict::kLocal},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PackageSources::judge(c.outcome, c.delivered), c.verdict)
        << c.name;
}

TEST(PackageSourcesTest, AServerIsTheSchemeHostAndPort) {
  const struct {
    const char* url;
    const char* server;
  } cases[] = {
      {"http://127.0.0.1:8080/files/a/b.7z", "http://127.0.0.1:8080"},
      {"https://CDN.Example/korvel/files/x", "https://cdn.example"},
      {"http://mirror.example?x=1", "http://mirror.example"},
      {"http://mirror.example", "http://mirror.example"},
      {"relative/a.7z", "relative/a.7z"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PackageSources::serverOf(c.url), c.server) << c.url;
}

// A server set aside is passed over for every item that names it; one
// that lacks a file is not; the last server an item has is never set
// aside.
TEST(PackageSourcesTest, SettingAsideFollowsTheServerAcrossItems) {
  const DownloadEntry a =
      entryWith({"http://primary/files/a.7z", "http://mirror-1/files/a.7z",
                 "http://mirror-2/files/a.7z"});
  const DownloadEntry b = entryWith(
      {"http://primary/files/sub/b.7z", "http://mirror-1/files/sub/b.7z"});
  const DownloadEntry c = entryWith({"http://primary/files/c.7z"});
  PackageSources sources;
  EXPECT_EQ(addressesLeft(sources, b),
            (std::vector<std::string>{"http://primary/files/sub/b.7z",
                                      "http://mirror-1/files/sub/b.7z"}));

  EXPECT_EQ(sources.setAside(a, "http://primary", "HTTP 503"), Aside::kNow);
  EXPECT_EQ(sources.setAside(b, "http://primary", "again"), Aside::kAlready);
  EXPECT_FALSE(sources.keepAsking("http://primary"));
  EXPECT_TRUE(sources.keepAsking("http://mirror-1"));
  EXPECT_EQ(sources.whyAside("http://primary"), "HTTP 503");
  EXPECT_EQ(addressesLeft(sources, a),
            (std::vector<std::string>{"http://mirror-1/files/a.7z",
                                      "http://mirror-2/files/a.7z"}));
  EXPECT_EQ(addressesLeft(sources, b),
            (std::vector<std::string>{"http://mirror-1/files/sub/b.7z"}));
  // An item whose only server is set aside has nothing left to ask.
  EXPECT_TRUE(addressesLeft(sources, c).empty());

  // b's last server stays, whatever it did; a still has another.
  EXPECT_EQ(sources.setAside(b, "http://mirror-1", "broken off"), Aside::kKept);
  EXPECT_TRUE(sources.keepAsking("http://mirror-1"));
  EXPECT_EQ(sources.setAside(a, "http://mirror-1", "broken off"), Aside::kNow);
  EXPECT_EQ(addressesLeft(sources, a),
            (std::vector<std::string>{"http://mirror-2/files/a.7z"}));

  // A new run asks every server again.
  sources.startRun();
  EXPECT_EQ(addressesLeft(sources, c),
            (std::vector<std::string>{"http://primary/files/c.7z"}));
}

// A cursor gives each address once, so a transfer never asks one twice;
// an address whose server is set aside meanwhile is passed over.
TEST(PackageSourcesTest, ACursorGivesEachAddressOnce) {
  const DownloadEntry entry =
      entryWith({"http://a/x.7z", "http://b/x.7z", "http://c/x.7z"});
  PackageSources sources;
  PackageSources::Cursor cursor;
  std::string url;
  ASSERT_TRUE(sources.next(entry, &cursor, &url));
  EXPECT_EQ(url, "http://a/x.7z");
  ASSERT_EQ(sources.setAside(entry, "http://b", "HTTP 500"), Aside::kNow);
  ASSERT_TRUE(sources.next(entry, &cursor, &url));
  EXPECT_EQ(url, "http://c/x.7z");
  EXPECT_FALSE(sources.next(entry, &cursor, &url));
}

// A package whose SHA-256 is not the published one sets aside the servers
// that delivered it, but never the item's last.
TEST(PackageSourcesTest, ADamagedPackageSetsItsServersAside) {
  const struct {
    const char* name;
    std::vector<std::string> servedBy;
    std::vector<std::string> aside;
    std::vector<std::string> left;
  } cases[] = {
      {"one mirror", {"http://b"}, {"http://b"}, {"http://a/x", "http://c/x"}},
      {"two of three",
       {"http://a", "http://b"},
       {"http://a", "http://b"},
       {"http://c/x"}},
      {"all three: the last stays",
       {"http://a", "http://b", "http://c"},
       {"http://a", "http://b"},
       {"http://c/x"}},
      {"none (from the cache)",
       {},
       {},
       {"http://a/x", "http://b/x", "http://c/x"}},
  };
  for (const auto& c : cases) {
    PackageSources sources;
    const DownloadEntry entry =
        entryWith({"http://a/x", "http://b/x", "http://c/x"});
    EXPECT_EQ(sources.setAsideForDamage(entry, c.servedBy), c.aside) << c.name;
    EXPECT_EQ(addressesLeft(sources, entry), c.left) << c.name;
  }
}

}  // namespace
}  // namespace korvel
