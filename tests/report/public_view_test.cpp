#include "report/public_view.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace bv {
namespace {

// The addresses the station sends to stay off a public page: the
// destinations' names, JSON ones too, and where the roster is pushed.
TEST(PublicStatus, DestinationNamesAndThePushAddressAreHidden) {
  const std::string published = R"({"forward":[{"name":"udp://192.0.2.1:4001","sent":3},)"
                                R"({"name":"json+tcp://192.0.2.2:5000","sent":2}],)"
                                R"("push":{"url":"http://192.0.2.3/in","ok":4,"last_result":"ok"}})";
  const nlohmann::json shown = nlohmann::json::parse(public_status_document(published));
  for (const nlohmann::json& entry : shown["forward"]) EXPECT_TRUE(entry["name"].is_null());
  EXPECT_EQ(shown["forward"][1]["sent"], 2);
  EXPECT_TRUE(shown["push"]["url"].is_null());
  EXPECT_EQ(shown["push"]["ok"], 4);
  EXPECT_EQ(shown["push"]["last_result"], "ok");
}

}  // namespace
}  // namespace bv
