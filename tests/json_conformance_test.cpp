// The public JSON parsing suite (tests/data/JSONTestSuite) sent as start bodies: documents that
// are not JSON ("n_") are refused with the deserialize error, documents that are ("y_") are
// either a record or refused for what the record needs, never for their syntax; the ones either
// way ("i_") get one of those answers. The same cases through a running server leave it serving.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/beast/http/verb.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "service/control_routes.h"
#include "support/fake_control_actions.h"
#include "support/http_test_client.h"
#include "support/running_server.h"

namespace norvale {
namespace {

namespace http = boost::beast::http;

constexpr std::string_view kDeserialize = "Request body deserialize error: ";

/// One document of the suite; its name's prefix says whether it is JSON.
struct SuiteCase {
  std::string name;
  std::string document;
};

/// The suite's documents whose names start with `prefix`, in name order.
std::vector<SuiteCase> suite_cases(std::string_view prefix) {
  const std::filesystem::path folder =
      std::filesystem::path(NORVALE_TEST_DATA_DIR) / "JSONTestSuite" / "test_parsing";
  std::vector<SuiteCase> cases;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(prefix)) continue;
    std::ifstream file(entry.path(), std::ios::binary);
    cases.push_back({name, std::string(std::istreambuf_iterator<char>(file), {})});
  }
  std::sort(cases.begin(), cases.end(),
            [](const SuiteCase& a, const SuiteCase& b) { return a.name < b.name; });
  return cases;
}

ControlResponse post_start(const std::string& body, ControlActions& actions) {
  const ControlRequest request{.method = "POST",
                               .target = "/start",
                               .content_type = std::nullopt,
                               .body = body,
                               .body_read_error = std::nullopt};
  return handle_control_request(request, actions);
}

/// The reader's message after the deserialize prefix, or none when the answer is not that error.
std::optional<std::string> deserialize_message(const ControlResponse& response) {
  if (response.status != 400 || !response.body.starts_with(kDeserialize)) return std::nullopt;
  return response.body.substr(kDeserialize.size());
}

bool has_position(const std::string& message) {
  static const std::regex form("^.+ at line [0-9]+ column [0-9]+$");
  return std::regex_match(message, form);
}

/// A fault of the record itself (type, missing member, length), as opposed to one of syntax.
bool is_record_fault(const std::string& message) {
  for (std::string_view start :
       {"invalid type: ", "missing field `", "invalid length ", "trailing element in array"}) {
    if (message.starts_with(start)) return true;
  }
  return false;
}

TEST(JsonConformance, DocumentsThatAreNotJsonAnswerTheDeserializeError) {
  const auto cases = suite_cases("n_");
  ASSERT_FALSE(cases.empty()) << "the suite is missing under " << NORVALE_TEST_DATA_DIR;
  test::FakeControlActions actions;
  for (const SuiteCase& c : cases) {
    const ControlResponse response = post_start(c.document, actions);
    const auto message = deserialize_message(response);
    ASSERT_TRUE(message.has_value()) << c.name << ": " << response.status << " " << response.body;
    EXPECT_TRUE(has_position(*message)) << c.name << ": " << *message;
  }
  EXPECT_TRUE(actions.starts.empty());
}

TEST(JsonConformance, JsonDocumentsAreRecordsOrRefusedForTheRecordsSake) {
  const auto cases = suite_cases("y_");
  ASSERT_FALSE(cases.empty()) << "the suite is missing under " << NORVALE_TEST_DATA_DIR;
  test::FakeControlActions actions;
  for (const SuiteCase& c : cases) {
    const std::size_t starts_before = actions.starts.size();
    const ControlResponse response = post_start(c.document, actions);
    if (response.status == 200) {
      EXPECT_EQ(actions.starts.size(), starts_before + 1) << c.name;
      continue;
    }
    const auto message = deserialize_message(response);
    ASSERT_TRUE(message.has_value()) << c.name << ": " << response.status << " " << response.body;
    EXPECT_TRUE(is_record_fault(*message) && has_position(*message)) << c.name << ": " << *message;
  }
}

TEST(JsonConformance, DocumentsEitherWayAreAcceptedOrRefusedWithTheDeserializeError) {
  const auto cases = suite_cases("i_");
  ASSERT_FALSE(cases.empty()) << "the suite is missing under " << NORVALE_TEST_DATA_DIR;
  test::FakeControlActions actions;
  for (const SuiteCase& c : cases) {
    const ControlResponse response = post_start(c.document, actions);
    if (response.status == 200) continue;
    const auto message = deserialize_message(response);
    ASSERT_TRUE(message.has_value()) << c.name << ": " << response.status << " " << response.body;
    EXPECT_TRUE(has_position(*message)) << c.name << ": " << *message;
  }
}

TEST(JsonConformance, ARunningServerAnswersEveryDocumentAsTheRoutesDoAndKeepsServing) {
  test::FakeControlActions served_actions;
  test::FakeControlActions direct_actions;
  test::RunningServer server(served_actions);
  test::HttpTestClient client(server.port());
  for (std::string_view prefix : {"n_", "y_", "i_"}) {
    for (const SuiteCase& c : suite_cases(prefix)) {
      const auto served = client.request(http::verb::post, "/start", c.document);
      const ControlResponse direct = post_start(c.document, direct_actions);
      EXPECT_EQ(served.result_int(), direct.status) << c.name;
      EXPECT_EQ(served.body(), direct.body) << c.name;
      EXPECT_TRUE(served.keep_alive()) << c.name;
    }
  }
  EXPECT_EQ(served_actions.starts, direct_actions.starts);
  EXPECT_EQ(client.request(http::verb::get, "/ping").body(), served_actions.digest);
  test::HttpTestClient fresh(server.port());
  EXPECT_EQ(fresh.request(http::verb::get, "/ping").result_int(), 200u);
}

}  // namespace
}  // namespace norvale
