#include "runtime/alert_runner.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/alert_poster.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"

namespace bv {
namespace {

Alert receiver_lost() {
  Alert alert;
  std::strcpy(alert.part, "receiver");
  std::strcpy(alert.name, "/dev/ttyUSB0");
  alert.level = HealthLevel::bad;
  alert.previous = HealthLevel::ok;
  std::strcpy(alert.reason, "lost, being reopened");
  alert.time = 1798243200;
  return alert;
}

TEST(AlertEnvironment, TheProgramsOwnLessItsSocketAndOldValuesThenTheChange) {
  const char* inherited_text[] = {"PATH=/usr/bin:/bin", "BVUPLOADER_LEVEL=stale",
                                  "NOTIFY_SOCKET=/run/systemd/notify", "ALERT_MAIL_TO=keeper",
                                  "BVUPLOADER_OPTS=-v"};
  std::vector<char*> inherited;
  for (const char* text : inherited_text) inherited.push_back(const_cast<char*>(text));
  inherited.push_back(nullptr);
  const std::vector<std::string> expected = {
      "PATH=/usr/bin:/bin",
      "ALERT_MAIL_TO=keeper",
      "BVUPLOADER_PART=receiver",
      "BVUPLOADER_NAME=/dev/ttyUSB0",
      "BVUPLOADER_LEVEL=bad",
      "BVUPLOADER_PREVIOUS_LEVEL=ok",
      "BVUPLOADER_REASON=lost, being reopened",
      "BVUPLOADER_TIME=1798243200",
      "BVUPLOADER_TIME_UTC=2026-12-26T00:00:00Z",
      "BVUPLOADER_STATION=BU134507",
  };
  EXPECT_EQ(expected, alert_environment(receiver_lost(), "BU134507", inherited.data()));
}

HealthPart part(const char* name, HealthLevel level) {
  HealthPart entry;
  entry.part = name;
  entry.level = level;
  return entry;
}

TEST(AlertRunner, ACommandThatCannotBeStartedIsSaidOnceInThePerrorForm) {
  test::CapturedOutput out, err;
  Console console{out.file(), err.file(), {}};
  test::FakeClock clock;
  AlertRunner runner("/nonexistent/alert", 30, {.part_interval_ms = 0}, "BU1", console);
  for (HealthLevel level : {HealthLevel::ok, HealthLevel::bad, HealthLevel::ok, HealthLevel::bad}) {
    const HealthPart entry = part("upload", level);
    runner.planner().observe(&entry, 1);
    runner.run_task(clock.monotonic_ms());
    EXPECT_FALSE(runner.running());
    clock.advance_seconds(1);
  }
  EXPECT_EQ(0, runner.planner().waiting());
  EXPECT_EQ("/nonexistent/alert: " + std::string(std::strerror(ENOENT)) + "\n", err.text());
}

TEST(AlertUrl, ReadsHttpUrlsAndRefusesTheRest) {
  struct Case {
    const char* text;
    bool valid;
    const char* host;
    int port;
    const char* path;
  };
  const Case cases[] = {
      {"http://alerts.example.org", true, "alerts.example.org", 80, "/"},
      {"http://127.0.0.1:8080/hook?station=7", true, "127.0.0.1", 8080, "/hook?station=7"},
      {"http://[::1]:9000/", true, "::1", 9000, "/"},
      {"https://alerts.example.org/", false, "", 0, ""},
      {"http://user@alerts.example.org/", false, "", 0, ""},
      {"http:///hook", false, "", 0, ""},
      {"http://alerts.example.org:0/", false, "", 0, ""},
      {"http://alerts.example.org/a b", false, "", 0, ""},
      {"http://alerts.example.org/\r\nX: y", false, "", 0, ""},
      {"alerts.example.org", false, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    AlertUrl url;
    ASSERT_EQ(c.valid, parse_alert_url(c.text, url));
    if (!c.valid) continue;
    EXPECT_STREQ(c.host, url.host);
    EXPECT_EQ(c.port, url.port);
    EXPECT_STREQ(c.path, url.path);
  }
}

TEST(AlertUrl, TheJsonHoldsTheChangeAnInvalidByteReplacedAndNoNameAsNull) {
  EXPECT_EQ(
      R"({"station":"BU134507","part":"receiver","name":"/dev/ttyUSB0","level":"bad",)"
      R"("previous_level":"ok","reason":"lost, being reopened","time":1798243200,)"
      R"("time_utc":"2026-12-26T00:00:00Z"})",
      alert_json(receiver_lost(), "BU134507"));
  Alert reception = receiver_lost();
  std::strcpy(reception.part, "reception");
  reception.name[0] = '\0';
  std::strcpy(reception.reason, "said \"\xff\"");
  const std::string json = alert_json(reception, "BU1");
  EXPECT_NE(std::string::npos, json.find(R"("name":null)")) << json;
  EXPECT_NE(std::string::npos, json.find("\"reason\":\"said \\\"\xEF\xBF\xBD\\\"\"")) << json;
}

}  // namespace
}  // namespace bv
