/*
 * Checks how a server document decides whether InstallState::autoAgree is set, first by parsing
 * fixed bodies and then by fetching from a local test server. The parser looks for a setupconfig
 * entry named autoAgreeProtocol and sets the flag when that entry's text holds the product id in
 * double quotes. Malformed or refused documents leave the flag alone, and nothing here turns it
 * back off. The fetch tests also check the request itself: its environment, signature, headers and
 * body. The HTTP client has to be initialised before a fetch, which the fixture's SetUp does.
 */
#include "install/setup_dictionary.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "api_space.h"
#include "download/http_client.h"
#include "support/maker_server.h"

namespace korvel {
namespace {

// One document and the flag expected after parsing it into a fresh state. The name also becomes
// part of the test's name, so it must stay distinct once its punctuation is replaced.
struct DictionaryCase {
  const char* name;
  std::string productId;
  std::string body;
  bool autoAgree;
};

// One matching entry listing `value`, wrapped in a code-200 document.
std::string withEntry(const std::string& value) {
  // The value is pasted in as raw JSON, so the caller supplies any quotes: "[\"korvel\"]" with its
  // outer quotes gives a string, while 200 gives a number.
  return R"({"code":200,"data":[{"dictType":"setupconfig",)"
         R"("dictName":"autoAgreeProtocol","dictValue":)" +
         value + "}]}";
}

// What counts is the id together with its quotes in the decoded text. ["other","korvel"] contains
// "korvel" in quotes and matches; korvel,other has no quotes and ["korvel2"] has no closing quote
// after the l, so both fail. The text need not be an array, as a lone quoted id also matches.
// Order matters: the first entry with the right type and name settles the result, and a malformed
// entry ahead of it ends the search, even when a good one follows.
const DictionaryCase kCases[] = {
    {"listed in a JSON array text", "korvel",
     withEntry(R"("[\"other\",\"korvel\"]")"), true},
    {"listed without quotes", "korvel", withEntry(R"("korvel,other")"), false},
    {"only a longer quoted id", "korvel", withEntry(R"("[\"korvel2\"]")"),
     false},
    {"case differs", "korvel", withEntry(R"("[\"Korvel\"]")"), false},
    {"other product", "store", withEntry(R"("[\"korvel\"]")"), false},
    {"first matching entry decides", "korvel",
     R"({"code":200,"data":[)"
     R"({"dictType":"setupconfig","dictName":"autoAgreeProtocol",)"
     R"("dictValue":"[\"other\"]"},)"
     R"({"dictType":"setupconfig","dictName":"autoAgreeProtocol",)"
     R"("dictValue":"[\"korvel\"]"}]})",
     false},
    {"other names are skipped", "korvel",
     R"({"code":200,"data":[)"
     R"({"dictType":"setupconfig","dictName":"welcome","dictValue":"x"},)"
     R"({"dictType":"other","dictName":"autoAgreeProtocol",)"
     R"("dictValue":"[\"other\"]"},)"
     R"({"dictType":"setupconfig","dictName":"autoAgreeProtocol",)"
     R"("dictValue":"[\"korvel\"]"}]})",
     true},
    {"extra members ignored", "korvel",
     R"({"code":200,"msg":"ok","data":[{"id":7,"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}]})",
     true},
    {"code 500", "korvel",
     R"({"code":500,"data":[{"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}]})",
     false},
    {"code as a text", "korvel",
     R"({"code":"200","data":[{"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}]})",
     false},
    {"code missing", "korvel",
     R"({"data":[{"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}]})",
     false},
    {"data empty", "korvel", R"({"code":200,"data":[]})", false},
    {"data null", "korvel", R"({"code":200,"data":null})", false},
    {"data an object", "korvel",
     R"({"code":200,"data":{"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}})",
     false},
    {"entry not an object", "korvel",
     R"({"code":200,"data":[7,{"dictType":"setupconfig",)"
     R"("dictName":"autoAgreeProtocol","dictValue":"\"korvel\""}]})",
     false},
    {"value a number", "korvel", withEntry("200"), false},
    {"earlier entry with a number", "korvel",
     R"({"code":200,"data":[{"dictType":"setupconfig","dictName":5},)"
     R"({"dictType":"setupconfig","dictName":"autoAgreeProtocol",)"
     R"("dictValue":"\"korvel\""}]})",
     false},
    {"not JSON", "korvel", "<html>502 Bad Gateway</html>", false},
    {"empty body", "korvel", "", false},
    {"root an array", "korvel", "[1,2]", false},
};

class ParseSetupDictionaryTest
    : public ::testing::TestWithParam<DictionaryCase> {};

TEST_P(ParseSetupDictionaryTest, SetsAutoAgreeOnlyForAQuotedListedId) {
  const DictionaryCase& c = GetParam();
  // A fresh state starts with autoAgree false, so a row expecting false means that the parser left
  // it alone.
  InstallState state;
  state.productId = c.productId;
  parseSetupDictionary(state, c.body);
  EXPECT_EQ(state.autoAgree, c.autoAgree);
}

INSTANTIATE_TEST_SUITE_P(
    Documents,
    ParseSetupDictionaryTest,
    ::testing::ValuesIn(kCases),
    [](const ::testing::TestParamInfo<DictionaryCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in parameter names, so "code 500"
      // becomes code_500. The cast to unsigned char is needed because isalnum is undefined for
      // negative values.
      std::string name;
      for (const char* p = info.param.name; *p != '\0'; ++p)
        name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
      return name;
    });

// A plain test without a parameter. The document is valid but does not list the product, and a
// flag that is already set must survive it.
TEST(ParseSetupDictionaryTest, NeverSetsAutoAgreeBack) {
  InstallState state;
  state.autoAgree = true;
  parseSetupDictionary(state, withEntry(R"("[\"other\"]")"));
  EXPECT_TRUE(state.autoAgree);
}

class FetchSetupDictionaryTest : public test_support::MakerServerTest {
 protected:
  void SetUp() override {
    // The base class prepares the server first. A failed assertion in SetUp keeps the test body
    // from running without a working client.
    MakerServerTest::SetUp();
    ASSERT_TRUE(CHttpClient::globalInit());
  }
};

TEST_F(FetchSetupDictionaryTest, SignedRequestToTheChosenEnvironment) {
  test::ApiSpace api(server());
  // The order of this loop has to match the environments array below, because requests are
  // compared by position.
  for (const bool testEnvironment : {false, true}) {
    InstallState state;
    state.productId = "korvel_cn";  // listed by the server's own dictionary
    state.testEnvironment = testEnvironment;
    fetchSetupDictionary(state);
    EXPECT_TRUE(state.autoAgree);
  }
  const std::vector<Json::Value> requests = api.requests();
  // Fatal on purpose: a different count would make the indexing into the two-element array below
  // meaningless.
  ASSERT_EQ(requests.size(), 2u);
  const char* environments[] = {"production", "test"};
  for (size_t i = 0; i < requests.size(); ++i) {
    const Json::Value& request = requests[i];
    EXPECT_EQ(request["kind"].asString(), "dictionary");
    EXPECT_EQ(request["environment"].asString(), environments[i]);
    // Checked by the server with that environment's dictionary key.
    EXPECT_EQ(request["signature"].asString(), "ok");
    // The fixed version and application name, whatever the product id.
    EXPECT_EQ(request["version"].asString(), "2023.03.23.01");
    // The state's product id is korvel_cn, so this value shows that the id is not what gets sent.
    EXPECT_EQ(request["app"].asString(), "korvel");
    EXPECT_EQ(request["body"].asString(), "{}");
    EXPECT_EQ(test::headerValue(request, "Content-Type"), "application/json");
    // The content type comes first, the signature second.
    EXPECT_EQ(
        test::headerNames(request),
        (std::vector<std::string>{"Content-Type", test::authHeaderName()}));
  }
}

TEST_F(FetchSetupDictionaryTest, TheProductIdDecidesAgainstTheServersList) {
  test::ApiSpace api(server());
  InstallState state;  // "korvel" is not listed by the server
  fetchSetupDictionary(state);
  EXPECT_FALSE(state.autoAgree);

  ASSERT_TRUE(api.setAnswer("dictionary", withEntry(R"("[\"korvel\"]")")));
  // The same state is fetched into again; only the server's answer has changed, so the flag
  // turning true comes from the new list.
  fetchSetupDictionary(state);
  EXPECT_TRUE(state.autoAgree);
}

TEST_F(FetchSetupDictionaryTest, AnErrorStatusIsStillReadAsADocument) {
  test::ApiSpace api(server());
  // The HTTP status is 503 but the code inside the document is 200, and the latter decides. The
  // parser's "code 500" row is the opposite case.
  ASSERT_TRUE(api.setAnswer("dictionary", withEntry(R"("[\"korvel\"]")"), 503));
  InstallState state;
  fetchSetupDictionary(state);
  EXPECT_TRUE(state.autoAgree);
}

TEST_F(FetchSetupDictionaryTest, AnUnreachableServerChangesNothing) {
  // The override has to be in place before the fetch, which then goes to a loopback port where no
  // server is expected to answer.
  test::ScopedEnvironment unreachable(settings::kServerOverrideVariable,
                                      "http://127.0.0.1:1");
  InstallState state;
  fetchSetupDictionary(state);
  EXPECT_FALSE(state.autoAgree);
}

}  // namespace
}  // namespace korvel
