#include "support/maker_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace korvel {
namespace test_support {
namespace {

// The record once every connection of the space has closed: the server
// books a connection's last bytes a moment after the client has them.
LinkStats settledStats(const ServerSpace& space) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    LinkStats stats = space.linkStats();
    if (stats.openConnections == 0 ||
        std::chrono::steady_clock::now() >= deadline)
      return stats;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

class ServerSpaceTest : public MakerServerTest {};

TEST_F(ServerSpaceTest, StandingFaultsOnFoldersAndTheLinkRecordReachTheTest) {
  const std::string content = patternBytes(1000, 9);
  // The second name is 说明 in code page 936, as the installer writes it.
  const std::string packageA = "download/a.bin";
  const std::string packageB = "download/%CB%B5%C3%F7.bin";
  for (const std::string& path : {packageA, packageB, std::string("m.xml")})
    ASSERT_TRUE(server().put(path, content)) << path;
  ASSERT_TRUE(server().setStandingFault("download/", "drop:100"));
  ASSERT_TRUE(server().setStandingFault("", "status:503,times:1"));
  EXPECT_FALSE(server().setStandingFault("download/", "drop:x"));

  struct Case {
    std::string path;
    bool complete;
    long status;
    size_t bytes;
  };
  const Case cases[] = {
      {packageA, false, 200, 100},
      {packageB, false, 200, 100},
      // The root's fault covers what no nearer folder does, once.
      {"m.xml", true, 503, 0},
      {"m.xml", true, 200, content.size()},
  };
  for (const Case& c : cases) {
    std::string body;
    long status = 0;
    EXPECT_EQ(plainGet(server().fileUrl(c.path), &body, &status), c.complete)
        << c.path;
    EXPECT_EQ(status, c.status) << c.path;
    if (c.status == 200) {
      EXPECT_TRUE(body == content.substr(0, c.bytes))
          << c.path << ": " << body.size() << " bytes";
    }
  }

  const LinkStats stats = settledStats(server());
  EXPECT_EQ(stats.openConnections, 0);
  EXPECT_GE(stats.maxConnections, 1);
  ASSERT_EQ(stats.bodyBytes.size(), 3u);
  EXPECT_EQ(stats.bodyBytes.at(packageA), 100);
  EXPECT_EQ(stats.bodyBytes.at(packageB), 100);
  // The error page's bytes count too.
  EXPECT_GT(stats.bodyBytes.at("m.xml"), static_cast<int64_t>(content.size()));

  // Without the folder's fault, the root's reaches the packages.
  ASSERT_TRUE(server().setStandingFault("download/", ""));
  std::string body;
  long status = 0;
  EXPECT_TRUE(plainGet(server().fileUrl(packageB), &body, &status));
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(plainGet(server().fileUrl(packageB), &body, &status));
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(body == content) << body.size() << " bytes";
}

// Two origins serve the space's files: one answers 503 to everything while
// the other serves; one stops listening (a transfer cannot even connect)
// and listens again at its address; one cuts every connection after so
// many bytes and then refuses. The log names the origin of each request.
TEST_F(ServerSpaceTest, OriginsServeTheSpaceEachWithItsOwnFaults) {
  const std::string content = patternBytes(100000, 4);
  ASSERT_TRUE(server().put("pkg/a.bin", content));
  const std::string primary = server().startOrigin("primary");
  const std::string mirror = server().startOrigin("mirror");
  ASSERT_FALSE(primary.empty());
  ASSERT_FALSE(mirror.empty());
  EXPECT_NE(primary, mirror);
  EXPECT_EQ(server().startOrigin("primary"), primary);

  OriginChange failing;
  failing.switches = "status:503";
  ASSERT_TRUE(server().changeOrigin("primary", failing));
  std::string body;
  long status = 0;
  EXPECT_TRUE(
      plainGet(server().originFileUrl(primary, "pkg/a.bin"), &body, &status));
  EXPECT_EQ(status, 503);
  EXPECT_TRUE(
      plainGet(server().originFileUrl(mirror, "pkg/a.bin"), &body, &status));
  EXPECT_EQ(status, 200);
  EXPECT_TRUE(body == content);

  OriginChange down;
  down.up = false;
  ASSERT_TRUE(server().changeOrigin("primary", down));
  EXPECT_FALSE(
      plainGet(server().originFileUrl(primary, "pkg/a.bin"), &body, &status));
  EXPECT_FALSE(server().originState("primary").up);
  OriginChange upAgain;
  upAgain.up = true;
  upAgain.switches = "";
  ASSERT_TRUE(server().changeOrigin("primary", upAgain));
  EXPECT_TRUE(
      plainGet(server().originFileUrl(primary, "pkg/a.bin"), &body, &status));
  EXPECT_EQ(status, 200);

  OriginChange cut;
  cut.cutAfter = 30000;
  ASSERT_TRUE(server().changeOrigin("mirror", cut));
  body.clear();
  EXPECT_FALSE(
      plainGet(server().originFileUrl(mirror, "pkg/a.bin"), &body, &status));
  EXPECT_TRUE(body == content.substr(0, 30000)) << body.size();
  EXPECT_FALSE(
      plainGet(server().originFileUrl(mirror, "pkg/a.bin"), &body, &status));
  const OriginState state = server().originState("mirror");
  EXPECT_FALSE(state.up);
  EXPECT_EQ(state.bodyBytes, 100000 + 30000);

  std::vector<std::string> origins;
  for (const RequestRecord& record : server().requests())
    origins.push_back(record.origin);
  EXPECT_EQ(origins, (std::vector<std::string>{"primary", "mirror", "primary",
                                               "mirror"}));
}

}  // namespace
}  // namespace test_support
}  // namespace korvel
