#include "telemetry/analytics_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "common/build_settings.h"
#include "telemetry/device_identity.h"
#include "telemetry_test_support.h"

namespace korvel {
namespace analytics {
namespace {

using test_support::MakerServerTest;

constexpr char kSendFailed[] = "Analytics SDK send failed: ";

std::string productionAppId() {
  return profile::kAnalyticsAppIdProduction.str();
}

class AnalyticsClientTest : public MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    receiver_ = std::make_unique<test::ReceiverSpace>(server());
  }
  void TearDown() override { receiver_.reset(); }

  test::ReceiverSpace& receiver() { return *receiver_; }

  PropertiesNode commonProperties() {
    PropertiesNode properties;
    test::addCommonProperties(&properties);
    return properties;
  }

 private:
  std::unique_ptr<test::ReceiverSpace> receiver_;
};

TEST(RequestUrlTest, AppendsSyncWithASingleSlash) {
  EXPECT_EQ(requestUrlFor("http://127.0.0.1:1/a"), "http://127.0.0.1:1/a/sync");
  EXPECT_EQ(requestUrlFor("http://127.0.0.1:1/a/"),
            "http://127.0.0.1:1/a/sync");
}

TEST_F(AnalyticsClientTest, TracksNothingBeforeInit) {
  AnalyticsClient client;
  client.track("installer_start", commonProperties());
  EXPECT_FALSE(client.ready());
  EXPECT_TRUE(server().requests().empty());
  EXPECT_TRUE(receiver().records().empty());
}

TEST_F(AnalyticsClientTest, OnlyTheFirstInitCounts) {
  AnalyticsClient client;
  EXPECT_TRUE(client.init(receiver().receiverUrl(), productionAppId()));
  EXPECT_TRUE(client.init("http://127.0.0.1:1/other", "other"));
  EXPECT_EQ(client.requestUrl(), receiver().receiverUrl() + "/sync");
  EXPECT_EQ(client.appId(), productionAppId());
  EXPECT_EQ(client.distinctId(), getMachineId());
  EXPECT_EQ(client.accountId(), "");
}

TEST_F(AnalyticsClientTest, RoundTripsAnEventThroughTheReceiver) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl() + "/", productionAppId());
  PropertiesNode properties = commonProperties();
  properties.setText("file_name", "\xE4\xB8\xAD \"a\\b\"\t.7z");
  properties.setInteger("elapsed_ms", -5);
  properties.setFlag("network_error", true);
  testing::internal::CaptureStdout();
  client.enableRecordLog(true);
  client.track("installer_download_fail", properties);
  const std::string log = testing::internal::GetCapturedStdout();

  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  const Json::Value& record = records[0];
  EXPECT_EQ(record["#app_id"].asString(), productionAppId());
  const Json::Value& event = test::eventOf(record);
  EXPECT_EQ(event["#event_name"].asString(), "installer_download_fail");
  EXPECT_EQ(event["#type"].asString(), "track");
  EXPECT_FALSE(event.isMember("#account_id"));
  const Json::Value& sent = test::propertiesOf(record);
  EXPECT_EQ(sent["file_name"].asString(), "\xE4\xB8\xAD \"a\\b\"\t.7z");
  EXPECT_EQ(sent["elapsed_ms"].asInt64(), -5);
  EXPECT_TRUE(sent["network_error"].asBool());
  EXPECT_EQ(sent["#device_id"].asString(), getMachineId());
  if (!getMachineId().empty()) {
    EXPECT_EQ(event["#distinct_id"].asString(), getMachineId());
  }
  // The record log shows the body that was sent.
  EXPECT_EQ(test::countLines(log, "record : {\"#app_id\":\""), 1u) << log;
}

TEST_F(AnalyticsClientTest, SendsA8192ByteTextAndDropsOneOf8193) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), productionAppId());
  PropertiesNode properties = commonProperties();
  properties.setText("longest", std::string(8192, 'L'));
  testing::internal::CaptureStderr();
  properties.setText("too_long", std::string(8193, 'T'));
  properties.setText("form_feed", "a\fb");
  properties.setText("delete", "a\x7F");
  properties.setText("broken", "\xC3(");
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  client.track("installer_start", properties);

  EXPECT_EQ(test::countLines(diagnostics, "Analytics SDK: invalid text"), 4u)
      << diagnostics;
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  const Json::Value& sent = test::propertiesOf(records[0]);
  EXPECT_EQ(sent["longest"].asString().size(), 8192u);
  for (const char* dropped : {"too_long", "form_feed", "delete", "broken"})
    EXPECT_FALSE(sent.isMember(dropped)) << dropped;
}

TEST_F(AnalyticsClientTest, EmptyEventNameLeavesOutTheMember) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), productionAppId());
  client.track("", commonProperties());
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  EXPECT_FALSE(test::eventOf(records[0]).isMember("#event_name"));
}

TEST_F(AnalyticsClientTest, EveryEventGetsItsOwnUuidAndRequest) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), productionAppId());
  for (int i = 0; i < 3; ++i)
    client.track("installer_start", commonProperties());
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 3u);
  std::set<std::string> uuids;
  for (const Json::Value& record : records) {
    EXPECT_EQ(record["data"].size(), 1u);
    EXPECT_GE(record["#flush_time"].asString(),
              test::eventOf(record)["#time"].asString());
    uuids.insert(test::eventOf(record)["#uuid"].asString());
  }
  EXPECT_EQ(uuids.size(), 3u);
  EXPECT_EQ(server().requests().size(), 3u);
}

TEST_F(AnalyticsClientTest, AnErrorStatusGivesOneFailureLine) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl("status:500"), productionAppId());
  testing::internal::CaptureStderr();
  client.track("installer_start", commonProperties());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(errors, kSendFailed), 1u) << errors;
  // The line carries the response body, kept on one line.
  EXPECT_NE(errors.find("500 Internal Server Error"), std::string::npos)
      << errors;
  EXPECT_EQ(std::count(errors.begin(), errors.end(), '\n'), 1) << errors;
}

TEST_F(AnalyticsClientTest, ARefusedRecordIsAFailureWithTheReceiversReason) {
  // The receiver only knows the profile's app ids.
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), "unknown-project");
  testing::internal::CaptureStderr();
  client.track("installer_start", commonProperties());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(errors, kSendFailed), 1u) << errors;
  EXPECT_NE(errors.find("unknown #app_id"), std::string::npos) << errors;
}

TEST_F(AnalyticsClientTest, AnUnreachableReceiverGivesTheTransportError) {
  AnalyticsClient client;
  // Port 1 on loopback: nothing listens there.
  client.init("http://127.0.0.1:1", productionAppId());
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  client.track("installer_start", commonProperties());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(test::countLines(errors, kSendFailed), 1u) << errors;
  EXPECT_GT(errors.size(), std::string(kSendFailed).size() + 1) << errors;
  EXPECT_LT(elapsed, std::chrono::milliseconds(3500));
}

TEST_F(AnalyticsClientTest, AReceiverAddressOtherThanHttpReadsNothing) {
  // A receiver address that names a local file: the client must not read
  // it back (into its failure line or anywhere else).
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() /
      ("korvel-receiver-file-" + server().name());
  std::filesystem::create_directories(folder);
  std::ofstream(folder / "sync", std::ios::binary) << "local secret";
  AnalyticsClient client;
  client.init("file://" + folder.generic_string(), productionAppId());
  testing::internal::CaptureStderr();
  client.track("installer_start", commonProperties());
  const std::string errors = testing::internal::GetCapturedStderr();
  std::filesystem::remove_all(folder);
  EXPECT_EQ(test::countLines(errors, kSendFailed), 1u) << errors;
  EXPECT_EQ(errors.find("local secret"), std::string::npos) << errors;
}

TEST_F(AnalyticsClientTest, GivesUpAfterThreeSeconds) {
  AnalyticsClient client;
  client.init(receiver().receiverUrl("delay:6"), productionAppId());
  testing::internal::CaptureStderr();
  const auto start = std::chrono::steady_clock::now();
  client.track("installer_start", commonProperties());
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_GE(elapsed.count(), 2900);
  EXPECT_LT(elapsed.count(), 4500);
  EXPECT_EQ(test::countLines(errors, kSendFailed), 1u) << errors;
}

// The account-id and distinct-id files are read from the current folder.
class IdFileTest : public AnalyticsClientTest {
 protected:
  void SetUp() override {
    AnalyticsClientTest::SetUp();
    previous_ = std::filesystem::current_path();
    folder_ = std::filesystem::temp_directory_path() /
              ("korvel-id-files-" + server().name());
    std::filesystem::create_directories(folder_);
    std::filesystem::current_path(folder_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    AnalyticsClientTest::TearDown();
  }
  void writeFile(const std::string& name, const std::string& text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

 private:
  std::filesystem::path previous_;
  std::filesystem::path folder_;
};

TEST_F(IdFileTest, FirstLinesReplaceTheAccountAndDistinctIds) {
  writeFile(productionAppId() + "_account_id", "account-42\r\nsecond line\n");
  writeFile(productionAppId() + "_distinct_id", "distinct-7\n");
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), productionAppId());
  EXPECT_EQ(client.accountId(), "account-42");
  EXPECT_EQ(client.distinctId(), "distinct-7");
  client.track("installer_start", commonProperties());
  const auto records = receiver().records();
  ASSERT_EQ(records.size(), 1u)
      << testing::PrintToString(receiver().rejected());
  EXPECT_EQ(test::eventOf(records[0])["#account_id"].asString(), "account-42");
  EXPECT_EQ(test::eventOf(records[0])["#distinct_id"].asString(), "distinct-7");
}

TEST_F(IdFileTest, AnEmptyFirstLineKeepsTheDefault) {
  writeFile(productionAppId() + "_distinct_id", "\nnot this\n");
  AnalyticsClient client;
  client.init(receiver().receiverUrl(), productionAppId());
  EXPECT_EQ(client.distinctId(), getMachineId());
  EXPECT_EQ(client.accountId(), "");
}

}  // namespace
}  // namespace analytics
}  // namespace korvel
