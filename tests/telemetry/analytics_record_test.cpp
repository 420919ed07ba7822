#include "telemetry/analytics_record.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "telemetry_test_support.h"

namespace korvel {
namespace analytics {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

DateTime localTime(int year,
                   int month,
                   int day,
                   int hour,
                   int minute,
                   int second,
                   int milliseconds) {
  std::tm local = {};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  DateTime dateTime;
  dateTime.seconds = static_cast<int64_t>(std::mktime(&local));
  dateTime.milliseconds = milliseconds;
  return dateTime;
}

RecordInput fixtureInput() {
  RecordInput input;
  input.appId = "6b1f0c3e8a2d4975b4e0c7d19a3f5e21";
  input.distinctId = "8f14e45f-ceea-467f-a9b5-0c3b2d1e6a77";
  input.deviceId = input.distinctId;
  input.eventName = "installer_download_fail";
  input.uuid = "0f3a1b2c-0d4e-4a5b-8c6d-0e7f1a2b3c4d";
  input.eventTime = localTime(2025, 9, 23, 8, 5, 3, 7);
  input.flushTime = localTime(2025, 9, 23, 8, 5, 3, 42);
  input.properties.setText("product_id", "korvel");
  input.properties.setText("file_name", "dir\\\xE5\x90\x8D \"x\"\tv1\r\n.7z");
  input.properties.setInteger("percent", -3);
  input.properties.setFlag("network_error", true);
  // A caller's key equal to a preset key replaces the preset value.
  input.properties.setText("#lib_version", "2.0.0");
  return input;
}

TEST(RequestBodyTest, MatchesTheStoredRecordByteForByte) {
  const std::string expected = readFile(test::dataPath("request_record.json"));
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(buildRequestBody(fixtureInput()), expected);
}

TEST(RequestBodyTest, LeavesOutEmptyOptionalMembers) {
  RecordInput input = fixtureInput();
  input.accountId.clear();
  input.distinctId.clear();
  input.eventName.clear();
  input.deviceId.clear();
  const std::string body = buildRequestBody(input);
  EXPECT_EQ(body.find("#account_id"), std::string::npos);
  EXPECT_EQ(body.find("#distinct_id"), std::string::npos);
  EXPECT_EQ(body.find("#event_name"), std::string::npos);
  EXPECT_NE(body.find("\"#device_id\":\"\""), std::string::npos) << body;
}

TEST(RequestBodyTest, WritesTheAccountIdBeforeTheDistinctId) {
  RecordInput input = fixtureInput();
  input.accountId = "account-7";
  const std::string body = buildRequestBody(input);
  EXPECT_NE(body.find("\"data\":[{\"#account_id\":\"account-7\","
                      "\"#distinct_id\":"),
            std::string::npos)
      << body;
}

TEST(RequestBodyTest, DropsAnEventNameThatBreaksTheTextRule) {
  RecordInput input = fixtureInput();
  input.eventName = "bad\fname";
  testing::internal::CaptureStderr();
  const std::string body = buildRequestBody(input);
  const std::string diagnostics = testing::internal::GetCapturedStderr();
  EXPECT_EQ(body.find("#event_name"), std::string::npos) << body;
  EXPECT_NE(diagnostics.find("#event_name"), std::string::npos);
}

TEST(UuidGeneratorTest, DrawsGroupsByTheirRulesAndNeverRepeatsQuickly) {
  UuidGenerator generator;
  generator.seed(12345);
  // Groups 1-3 and 6-8 below 0x8000; group 4 0x4000 | 12 bits; group 5
  // 0x8000 + below 0x3FFF.
  const std::regex shape(
      "([0-7][0-9a-f]{3}){2}-[0-7][0-9a-f]{3}-4[0-9a-f]{3}-"
      "[89ab][0-9a-f]{3}-"
      "([0-7][0-9a-f]{3}){3}");
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const std::string uuid = generator.next();
    ASSERT_TRUE(std::regex_match(uuid, shape)) << uuid;
    EXPECT_TRUE(seen.insert(uuid).second) << uuid;
  }
}

TEST(UuidGeneratorTest, TheSameSeedGivesTheSameSequence) {
  UuidGenerator first;
  UuidGenerator second;
  first.seed(7);
  second.seed(7);
  EXPECT_EQ(first.next(), second.next());
  second.seed(8);
  EXPECT_NE(first.next(), second.next());
}

}  // namespace
}  // namespace analytics
}  // namespace korvel
