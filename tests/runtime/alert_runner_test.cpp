#include "runtime/alert_runner.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/alert_poster.h"
#include "support/captured_output.h"
#include "support/eventually.h"
#include "support/files.h"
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
  // Said at start-up, and not again at the changes that follow.
  runner.check_command();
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

// One wake-up of the loop: a short poll over what the runner watches, then
// its timer.
void step(AlertRunner& runner, test::FakeClock& clock) {
  pollfd fds[4];
  const int count = runner.add_poll_fds(fds, 4);
  ::poll(fds, static_cast<nfds_t>(count), 10);
  runner.after_poll(fds, count, clock.monotonic_ms());
  runner.run_task(clock.monotonic_ms());
}

// A script in a scratch folder: each run adds its process id to "runs", then
// the first one waits without end.
struct ScratchScript {
  std::string folder;
  std::string path;
  ScratchScript() {
    char name[] = "/tmp/bv_alert_runnerXXXXXX";
    folder = ::mkdtemp(name) != nullptr ? name : "";
    path = folder + "/alert";
    test::write_text(path, "#!/bin/sh\necho $$ >> '" + folder + "/runs'\n"
                           "echo \"level $BVUPLOADER_LEVEL\"\n"
                           "[ \"$BVUPLOADER_LEVEL\" = bad ] && exec sleep 600\nexit 3\n");
    ::chmod(path.c_str(), 0755);
  }
  ~ScratchScript() {
    ::unlink(path.c_str());
    ::unlink((folder + "/runs").c_str());
    ::rmdir(folder.c_str());
  }
  std::vector<std::string> runs() const {
    std::vector<std::string> pids;
    const std::string text = test::read_text(folder + "/runs");
    std::size_t from = 0;
    for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
      pids.push_back(text.substr(from, at - from));
      from = at + 1;
    }
    return pids;
  }
};

TEST(AlertRunner, KillsARunPastItsTimeOutReapsItAndRunsTheNextWithOrWithoutAPidfd) {
  for (const bool process_fd : {true, false}) {
    SCOPED_TRACE(process_fd ? "pidfd" : "without a pidfd");
    ScratchScript script;
    ASSERT_FALSE(script.folder.empty());
    test::CapturedOutput out, err;
    Console console{out.file(), err.file(), {}};
    test::FakeClock clock;
    AlertRunner runner(script.path.c_str(), 30, {.part_interval_ms = 0}, "BU1", console);
    if (!process_fd) runner.reap_without_process_fd();
    const HealthPart ok = part("upload", HealthLevel::ok);
    const HealthPart bad = part("upload", HealthLevel::bad);
    runner.planner().observe(&ok, 1);
    runner.planner().observe(&bad, 1);
    step(runner, clock);
    ASSERT_TRUE(runner.running());
    // Its first line read before it is killed.
    ASSERT_TRUE(test::eventually([&] {
      step(runner, clock);
      return err.text().find("level bad") != std::string::npos;
    }));
    ASSERT_EQ(1u, script.runs().size());
    const std::string hung = script.runs()[0];
    // Back while the first hangs: it waits its turn.
    runner.planner().observe(&ok, 1);
    clock.advance_seconds(29);
    step(runner, clock);
    EXPECT_TRUE(runner.running());
    clock.advance_seconds(1);
    ASSERT_TRUE(test::eventually([&] {
      step(runner, clock);
      return script.runs().size() == 2;
    }));
    struct stat info;
    EXPECT_NE(0, ::stat(("/proc/" + hung).c_str(), &info)) << "killed and reaped";
    ASSERT_TRUE(test::eventually([&] {
      step(runner, clock);
      return !runner.running();
    }));
    EXPECT_EQ(script.path + ": level bad\n" + script.path +
                  ": alert command killed, still running after 30 s\n" + script.path +
                  ": level ok\n" + script.path + ": alert command exited with status 3\n",
              err.text());
  }
}

TEST(AlertRunner, AtStartUpSaysWhyTheCommandCannotBeRunAndNothingWhenItCan) {
  ScratchScript script;
  ASSERT_FALSE(script.folder.empty());
  const std::string not_executable = script.folder + "/notes";
  test::write_text(not_executable, "not a program\n");
  ::chmod(not_executable.c_str(), 0644);
  test::CapturedOutput out, err;
  Console console{out.file(), err.file(), {}};
  for (const std::string& command : {script.path, script.folder, not_executable}) {
    AlertRunner runner(command.c_str(), 30, {}, "BU1", console);
    runner.check_command();
  }
  ::unlink(not_executable.c_str());
  EXPECT_EQ(script.folder + ": " + std::strerror(EISDIR) + "\n" + not_executable + ": " +
                std::strerror(EACCES) + "\n",
            err.text());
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
