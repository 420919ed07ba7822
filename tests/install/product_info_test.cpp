/*
 * Checks the two exchanges with the product server: asking for a product's display name and asset
 * base name, and reporting a finished installation. The parser is first tested alone on answer
 * texts, then fetchProductInfo runs against a local test server that records the requests. The
 * rule throughout is that an answer is taken as a whole or leaves the InstallState as it was. For
 * the report, the tests fix the exact body text, the form of the MAC address, and that the finish
 * event comes before the request.
 */
#include "install/product_info.h"

#include <gtest/gtest.h>

#include <cctype>
#include <regex>
#include <string>

#include "api_space.h"
#include "download/http_client.h"
#include "platform/network.h"
#include "platform_test_support.h"
#include "support/maker_server.h"

namespace korvel {
namespace {

// One answer text, the expected return value of the parser, and both names as they must stand
// afterwards.
struct ProductInfoCase {
  const char* name;
  std::string body;
  bool read;
  std::string displayName;  // afterwards (ANSI)
  std::string assetBaseName;
};

// An accepted answer overwrites both names, and a member it lacks becomes empty: code 200 without
// data turns "Korvel" and "old" into two empty texts. A refused answer changes neither. The code
// must be the number 200, so the text "200" is refused, and so is a member of the wrong type.
const ProductInfoCase kCases[] = {
    {"success",
     R"({"code":200,"data":{"displayName":"Korvel Studio",)"
     R"("assetBaseName":"korvel_blue"}})",
     true, "Korvel Studio", "korvel_blue"},
    // 科尔维尔 in UTF-8 becomes its code page 936 bytes.
    {"chinese name",
     "{\"code\":200,\"data\":{\"displayName\":"
     "\"\xE7\xA7\x91\xE5\xB0\x94\xE7\xBB\xB4\xE5\xB0\x94\","
     "\"assetBaseName\":\"korvel_cn\"}}",
     true, "\xBF\xC6\xB6\xFB\xCE\xAC\xB6\xFB", "korvel_cn"},
    {"no data member", R"({"code":200})", true, "", ""},
    {"data null", R"({"code":200,"data":null})", true, "", ""},
    {"one member", R"({"code":200,"data":{"assetBaseName":"k"}})", true, "",
     "k"},
    {"code 500", R"({"code":500,"data":{"displayName":"X"}})", false, "Korvel",
     "old"},
    {"code as a text", R"({"code":"200","data":{"displayName":"X"}})", false,
     "Korvel", "old"},
    {"data an array", R"({"code":200,"data":["X"]})", false, "Korvel", "old"},
    {"name a number", R"({"code":200,"data":{"displayName":7}})", false,
     "Korvel", "old"},
    {"not JSON", "<html>bad gateway</html>", false, "Korvel", "old"},
};

class ParseProductInfoTest : public ::testing::TestWithParam<ProductInfoCase> {
};

TEST_P(ParseProductInfoTest, TakesBothNamesOrNeither) {
  const ProductInfoCase& c = GetParam();
  InstallState state;
  // Set to something other than the empty default, so that a name cleared by the parser can be
  // told from one left alone. displayName needs no such step, as it starts as "Korvel".
  state.assetBaseName = "old";
  EXPECT_EQ(parseProductInfo(state, c.body), c.read);
  EXPECT_EQ(state.displayName, c.displayName);
  EXPECT_EQ(state.assetBaseName, c.assetBaseName);
}

INSTANTIATE_TEST_SUITE_P(
    Answers,
    ParseProductInfoTest,
    ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<ProductInfoCase>& info) {
      std::string name;
      // GoogleTest allows only letters, digits and underscores here, so "data null" becomes
      // "data_null". The cast matters because isalnum is undefined for negative char values.
      for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

TEST(InstallReportTest, TheBodyIsWrittenByTheStyledWriter) {
  // The comparison is byte for byte: three blanks per level, a blank on both sides of the colon
  // and a final line break. Members come out sorted by name, so "mac" precedes "productId".
  EXPECT_EQ(installReportBody("korvel", "00-1A-2B-3C-4D-5E"),
            "{\n"
            "   \"action\" : 1,\n"
            "   \"data\" : {\n"
            "      \"mac\" : \"00-1A-2B-3C-4D-5E\",\n"
            "      \"productId\" : \"korvel\"\n"
            "   }\n"
            "}\n");
}

TEST(InstallReportTest, TheMacTextIsSixHexBytesAndStable) {
  // Only tells whether there is an adapter to read; the bytes themselves are not used.
  unsigned char node[6];
  if (!platform::sequentialUuidNode(node))
    GTEST_SKIP() << "no network adapter: the node is made up at each call";
  std::string first, second;
  ASSERT_TRUE(getMacAddress(&first));
  ASSERT_TRUE(getMacAddress(&second));
  // Five pairs with a dash and one without, 17 characters in upper case, such as
  // 00-1A-2B-3C-4D-5E.
  EXPECT_TRUE(
      std::regex_match(first, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}")))
      << first;
  EXPECT_EQ(first, second);
}

class ProductInfoServerTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    MakerServerTest::SetUp();
    // The HTTP client needs its global setup before the first request is made.
    ASSERT_TRUE(CHttpClient::globalInit());
    api_ = std::make_unique<test::ApiSpace>(server());
  }
  test::ApiSpace& api() { return *api_; }

 private:
  std::unique_ptr<test::ApiSpace> api_;
};

TEST_F(ProductInfoServerTest, AKnownProductGetsItsNamesFromTheServer) {
  // Both values of the flag run in turn, so the first recorded request must belong to production
  // and the second to test.
  for (const bool testEnvironment : {false, true}) {
    InstallState state;
    state.productId = "korvel_cn";
    state.testEnvironment = testEnvironment;
    // Capturing starts anew in each round, so the log checked below holds the output of one call
    // only.
    testing::internal::CaptureStdout();
    fetchProductInfo(state);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(state.displayName, "\xBF\xC6\xB6\xFB\xCE\xAC\xB6\xFB");
    EXPECT_EQ(state.assetBaseName, "korvel_cn");
    // The answer is logged before it is read.
    EXPECT_EQ(log.compare(0, 23, "product info response: "), 0) << log;
  }
  const std::vector<Json::Value> requests = api().requests();
  // ASSERT and not EXPECT, because the loop below indexes environments, which has two entries, by
  // the request number.
  ASSERT_EQ(requests.size(), 2u);
  const char* environments[] = {"production", "test"};
  for (size_t i = 0; i < requests.size(); ++i) {
    const Json::Value& request = requests[i];
    EXPECT_EQ(request["kind"].asString(), "productinfo");
    EXPECT_EQ(request["environment"].asString(), environments[i]);
    EXPECT_EQ(request["signature"].asString(), "ok");
    EXPECT_EQ(request["version"].asString(), "25.09.23.1");
    EXPECT_EQ(request["app"].asString(), "korvel_cn");
    EXPECT_EQ(request["body"].asString(), "{}");
    // The order of the headers counts as well: the content type comes before the signature header,
    // the reverse of what the install report sends.
    EXPECT_EQ(
        test::headerNames(request),
        (std::vector<std::string>{"Content-Type", test::authHeaderName()}));
  }
}

TEST_F(ProductInfoServerTest, AFailedAnswerKeepsTheDefaults) {
  InstallState state;
  state.productId = "unknown_product";  // the server answers code 404
  fetchProductInfo(state);
  EXPECT_EQ(state.displayName, "Korvel");
  EXPECT_EQ(state.assetBaseName, "");

  // The second kind of failure, now for a product the server knows. The same state is used again,
  // so the name must survive both failures.
  ASSERT_TRUE(api().setAnswer("productinfo", "{}", 500));
  state.productId = "korvel";
  fetchProductInfo(state);
  EXPECT_EQ(state.displayName, "Korvel");
}

TEST_F(ProductInfoServerTest, AnUnreachableServerKeepsTheDefaults) {
  // Replaces the server address set up by the fixture until the end of this test.
  test::ScopedEnvironment unreachable(settings::kServerOverrideVariable,
                                      "http://127.0.0.1:1");
  InstallState state;
  testing::internal::CaptureStdout();
  fetchProductInfo(state);
  // The response line is logged only when there is a response, so a failed connection prints
  // nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(state.displayName, "Korvel");
}

TEST_F(ProductInfoServerTest, TheReportFollowsTheFinishEvent) {
  InstallState state;
  state.productId = "korvel";
  state.testEnvironment = true;
  int events = 0;
  // Starts at a value that cannot pass for the expected 0, so the check below fails if the
  // callback never runs.
  size_t requestsAtEvent = 99;
  sendInstallReport(state, 750, 1000,
                    [&](uint64_t progressBytes, uint64_t totalBytes) {
                      ++events;
                      EXPECT_EQ(progressBytes, 750u);
                      EXPECT_EQ(totalBytes, 1000u);
                      // Counts the requests while the callback is still running. It must find 0
                      // here and 1 after the call, which proves that the event comes before the
                      // report.
                      requestsAtEvent = api().requests().size();
                    });
  EXPECT_EQ(events, 1);
  EXPECT_EQ(requestsAtEvent, 0u);

  const std::vector<Json::Value> requests = api().requests();
  ASSERT_EQ(requests.size(), 1u);
  const Json::Value& request = requests[0];
  EXPECT_EQ(request["kind"].asString(), "report");
  EXPECT_EQ(request["environment"].asString(), "test");
  EXPECT_EQ(request["signature"].asString(), "ok");
  EXPECT_EQ(request["app"].asString(), "korvel");
  EXPECT_TRUE(request["problem"].isNull()) << request["problem"];
  std::string mac;
  ASSERT_TRUE(getMacAddress(&mac));
  // The body is built again from the same MAC address, so the text that was sent must match what
  // installReportBody gives, down to the blanks.
  EXPECT_EQ(request["body"].asString(), installReportBody("korvel", mac));
  // Here the signature comes first, the content type second.
  EXPECT_EQ(test::headerNames(request),
            (std::vector<std::string>{test::authHeaderName(), "Content-Type"}));
}

}  // namespace
}  // namespace korvel
