// The real program keeping a reception history: fed a recording with known
// positions it writes a history whose sums equal what it was sent, ranges
// that match the great-circle truth, metrics a Prometheus parser reads with
// the status file's values; it keeps all of it across SIGTERM and a restart
// with --state-file (its counters going on from the earlier runs'), and sets
// aside a state file it cannot use.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"
#include "support/loopback_sockets.h"
#include "support/ais_encoder.h"
#include "support/daemon_process.h"
#include "support/json_probe.h"
#include "support/files.h"

namespace bv::test {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadiusNm = 6371008.8 / 1852.0;
constexpr double kStationLat = 54.5;
constexpr double kStationLon = 8.2;

struct Placed {
  int mmsi;
  double bearing;
  double nm;
};
// One vessel per sector it lands in, at distances the range must report.
const Placed kPlaced[] = {
    {211000001, 3, 12.5},  {211000002, 44, 30.25}, {211000003, 95, 7.8},
    {211000004, 181, 55.0}, {211000005, 272, 140.6}, {211000006, 359.5, 21.0},
};

// The point nm away on an initial bearing, by the direct formula.
void destination(double bearing, double nm, double& lat, double& lon) {
  const double lat1 = kStationLat * kPi / 180, lon1 = kStationLon * kPi / 180;
  const double theta = bearing * kPi / 180, delta = nm / kRadiusNm;
  const double lat2 = std::asin(std::sin(lat1) * std::cos(delta) +
                                std::cos(lat1) * std::sin(delta) * std::cos(theta));
  const double lon2 = lon1 + std::atan2(std::sin(theta) * std::sin(delta) * std::cos(lat1),
                                        std::cos(delta) - std::sin(lat1) * std::sin(lat2));
  lat = lat2 * 180 / kPi;
  lon = lon2 * 180 / kPi;
}

// The great-circle distance to where the report puts the vessel (its
// position rounded to the message's 1/10000 minute).
double truth_nm(double lat, double lon) {
  const double la = raw_position(lat) / 600000.0 * kPi / 180;
  const double lo = raw_position(lon) / 600000.0 * kPi / 180;
  const double la0 = kStationLat * kPi / 180, lo0 = kStationLon * kPi / 180;
  const double c = std::acos(std::sin(la0) * std::sin(la) +
                             std::cos(la0) * std::cos(la) * std::cos(lo - lo0));
  return c * kRadiusNm;
}

// The recording: each placed vessel `rounds` times, one repeated report far
// out, one "not available", a static report; type 1 counted in type1.
std::string recording(int rounds, int& type1, int& type5) {
  std::string text;
  type1 = type5 = 0;
  for (int round = 0; round < rounds; ++round) {
    for (const Placed& p : kPlaced) {
      double lat, lon;
      destination(p.bearing, p.nm, lat, lon);
      text += encode_message(encode_position_report(
          {.mmsi = p.mmsi, .longitude = raw_position(lon), .latitude = raw_position(lat)}));
      ++type1;
    }
    double lat, lon;
    destination(10, 400, lat, lon);
    text += encode_message(encode_position_report({.repeat = 1, .mmsi = 211000007,
                                                   .longitude = raw_position(lon),
                                                   .latitude = raw_position(lat)}));
    text += encode_message(encode_position_report(
        {.mmsi = 211000008, .longitude = 181 * 600000, .latitude = 91 * 600000}));
    type1 += 2;
    text += encode_message(encode_static_voyage_data(kWorkedStaticVoyage));
    ++type5;
  }
  return text;
}

// Sums of the history's series, read with python's json module:
// "minutes.messages_type_1" and so on, and the 24-hour range per sector.
std::map<std::string, std::string> history_summary(const std::string& path) {
  const std::string script = path + ".sum.py";
  write_text(script, R"PY(
import json, sys
h = json.load(open(sys.argv[1]))
for series in ("minutes", "hours", "days"):
    for column in ("sentences", "messages_type_1", "messages_type_5", "vessels", "dropped_framing"):
        print("%s.%s=%d" % (series, column, sum(v or 0 for v in h[series][column])))
for i, sector in enumerate(h["range_24h"]["class_a"]):
    if sector["mmsi"] is not None:
        print("range.%d=%d %.2f" % (i, sector["mmsi"], sector["nm"]))
print("vessels_today=%d" % h["vessels_today"])
)PY");
  std::map<std::string, std::string> out;
  std::FILE* pipe = popen((std::string(python_command()) + " " + script + " " + path + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return out;
  char line[512];
  while (std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    const std::size_t eq = text.find('=');
    out[eq == std::string::npos ? "error" : text.substr(0, eq)] =
        eq == std::string::npos ? text : text.substr(eq + 1);
  }
  pclose(pipe);
  unlink(script.c_str());
  return out;
}

// Every sample of the metrics file through prometheus_client's own parser:
// "name{label=value}" -> value as python prints it. Empty when it fails.
std::map<std::string, std::string> parse_metrics(const std::string& path, std::string& errors) {
  const std::string script = path + ".parse.py";
  write_text(script, R"PY(
import sys
from prometheus_client.parser import text_string_to_metric_families
for family in text_string_to_metric_families(open(sys.argv[1]).read()):
    for s in family.samples:
        labels = ",".join("%s=%s" % kv for kv in sorted(s.labels.items()))
        print("%s{%s}=%r" % (s.name, labels, s.value))
)PY");
  std::map<std::string, std::string> out;
  std::FILE* pipe = popen((std::string(python_command()) + " " + script + " " + path + " 2>&1").c_str(), "r");
  std::string all;
  char line[512];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) all += line;
  const int status = pipe != nullptr ? pclose(pipe) : -1;
  unlink(script.c_str());
  if (status != 0) {
    errors = all;
    return {};
  }
  std::istringstream lines(all);
  for (std::string text; std::getline(lines, text);) {
    const std::size_t eq = text.rfind('=');
    out[text.substr(0, eq)] = text.substr(eq + 1);
  }
  return out;
}

bool prometheus_parser_available() {
  return std::system((std::string(python_command()) +
                      " -c 'import prometheus_client.parser' >/dev/null 2>&1").c_str()) == 0;
}

class HistoryFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/bv_history_XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(name));
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
  std::vector<std::string> options(const std::string& input) {
    return {"--input=" + input,
            "--station-position=54.5,8.2",
            "--history-file=" + dir + "/history.json",
            "--metrics-file=" + dir + "/metrics.prom",
            "--status-file=" + dir + "/status.json",
            "--state-file=" + dir + "/state",
            "-v"};
  }
  std::string dir;
};

TEST_F(HistoryFiles, SumsRangesMetricsAndARestartThroughSigterm) {
  if (!python_available() || !prometheus_parser_available()) {
    GTEST_SKIP() << "python3 or python3-prometheus-client not installed";
  }
  int type1 = 0, type5 = 0;
  write_text(dir + "/feed.nmea", recording(3, type1, type5));
  {
    DaemonProcess station(BV_BINARY, options(dir + "/feed.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.out() << station.err();
    EXPECT_EQ("", station.err());
  }
  const int sentences = type1 + 2 * type5;  // the static report takes two
  std::map<std::string, std::string> sums = history_summary(dir + "/history.json");
  for (const char* series : {"minutes", "hours", "days"}) {
    const std::string s = series;
    EXPECT_EQ(std::to_string(sentences), sums[s + ".sentences"]) << s << sums["error"];
    EXPECT_EQ(std::to_string(type1), sums[s + ".messages_type_1"]) << s;
    EXPECT_EQ(std::to_string(type5), sums[s + ".messages_type_5"]) << s;
    EXPECT_EQ("0", sums[s + ".dropped_framing"]) << s;
  }
  // Eight positions and the static report's vessel, each counted once.
  EXPECT_EQ("9", sums["vessels_today"]);
  // Each placed vessel in its sector at its true distance; nothing else.
  int ranges = 0;
  for (const auto& [key, value] : sums) ranges += key.rfind("range.", 0) == 0;
  EXPECT_EQ(static_cast<int>(std::size(kPlaced)), ranges);
  for (const Placed& p : kPlaced) {
    double lat, lon;
    destination(p.bearing, p.nm, lat, lon);
    const std::string key = "range." + std::to_string(static_cast<int>(p.bearing / 10));
    int mmsi = 0;
    double nm = 0;
    ASSERT_EQ(2, std::sscanf(sums[key].c_str(), "%d %lf", &mmsi, &nm)) << key;
    EXPECT_EQ(p.mmsi, mmsi) << key;
    EXPECT_NEAR(truth_nm(lat, lon), nm, 0.1) << key;
  }

  // The metrics parse, and say what the status file says.
  std::string errors;
  std::map<std::string, std::string> metrics = parse_metrics(dir + "/metrics.prom", errors);
  ASSERT_FALSE(metrics.empty()) << errors << read_text(dir + "/metrics.prom");
  const JsonProbe status = probe_json_file(dir + "/status.json");
  ASSERT_TRUE(status.parsed) << status.errors;
  const struct {
    const char* metric;
    const char* status_path;
  } same[] = {
      {"bvuploader_sentences_total{}", "reception.sentences"},
      {"bvuploader_dropped_total{reason=checksum}", "reception.dropped_checksum"},
      {"bvuploader_dropped_total{reason=framing}", "reception.dropped_framing"},
      {"bvuploader_messages_total{type=1}", "reception.messages.type_1"},
      {"bvuploader_messages_total{type=5}", "reception.messages.type_5"},
      {"bvuploader_messages_total{type=other}", "reception.messages.other"},
      {"bvuploader_uploads_total{result=ok}", "upload.ok"},
      {"bvuploader_uploads_total{result=failed}", "upload.failed"},
      {"bvuploader_vessels_today{}", "vessels_today"},
      {"bvuploader_input_bytes_total{}", "input.bytes"},
  };
  for (const auto& s : same) {
    ASSERT_NE("", status[s.status_path]) << s.status_path;
    EXPECT_EQ(status[s.status_path] + ".0", metrics[s.metric]) << s.metric;
  }
  EXPECT_EQ(std::to_string(sentences) + ".0", metrics["bvuploader_sentences_total{}"]);
  EXPECT_EQ("1.0", metrics["bvuploader_station_position_known{}"]);
  double farthest = 0;
  for (const Placed& p : kPlaced) farthest = std::max(farthest, p.nm);
  EXPECT_NEAR(farthest, std::stod(metrics["bvuploader_range_nm_max_24h{}"]), 0.1);
  // Printed with the history's precision, hundredths of a mile, as its text.
  const std::string metrics_text = read_text(dir + "/metrics.prom");
  const std::string range_name = "\nbvuploader_range_nm_max_24h ";
  const std::size_t range_at = metrics_text.find(range_name);
  ASSERT_NE(std::string::npos, range_at) << metrics_text;
  const std::string range_text = metrics_text.substr(
      range_at + range_name.size(), metrics_text.find('\n', range_at + 1) - range_at - range_name.size());
  EXPECT_TRUE(std::regex_match(range_text, std::regex("[0-9]+([.][0-9]{1,2})?"))) << range_text;
  EXPECT_EQ(json_text("option"), status["station_position.source"]);
  EXPECT_EQ(std::to_string(read_text(dir + "/feed.nmea").size()), status["input.bytes"]);
  EXPECT_EQ(json_text("ok"), status["input.health"]);

  // Again from a UDP port, stopped by SIGTERM: the state is saved on the way
  // out, and the program ends as the signal ends it.
  const int port = unused_port(SOCK_DGRAM);
  {
    DaemonProcess station(BV_BINARY, options("udp://" + std::to_string(port)));
    ASSERT_TRUE(station.wait_for_out("Reception history taken up from", kStartPatienceMs))
        << station.out() << station.err();
    ASSERT_TRUE(station.wait_for_out("Input opened OK.", kStartPatienceMs));
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int more1 = 0, more5 = 0;
    const std::string more = recording(1, more1, more5);
    std::size_t start = 0;
    for (std::size_t end; (end = more.find('\n', start)) != std::string::npos; start = end + 1) {
      ASSERT_GT(sendto(fd, more.data() + start, end + 1 - start, 0,
                       reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    }
    close(fd);
    type1 += more1;
    type5 += more5;
    ASSERT_TRUE(station.wait_for_out("123456789;", kStartPatienceMs)) << station.out();
    kill(station.pid(), SIGTERM);
    EXPECT_EQ(128 + SIGTERM, station.wait_for_exit(kStartPatienceMs)) << station.err();
  }
  // A restart on an empty input finds it all.
  write_text(dir + "/empty.nmea", "");
  {
    DaemonProcess station(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
    EXPECT_EQ("", station.err());
  }
  sums = history_summary(dir + "/history.json");
  for (const char* series : {"minutes", "hours", "days"}) {
    const std::string s = series;
    EXPECT_EQ(std::to_string(type1 + 2 * type5), sums[s + ".sentences"]) << s;
    EXPECT_EQ(std::to_string(type1), sums[s + ".messages_type_1"]) << s;
    EXPECT_EQ(std::to_string(type5), sums[s + ".messages_type_5"]) << s;
  }
  EXPECT_EQ("9", sums["vessels_today"]) << "the day's vessels, not added up again";
  EXPECT_EQ("211000002 30.25", sums["range.4"].substr(0, 15));
  // The counters go on from the earlier runs' totals, kept in the state file.
  metrics = parse_metrics(dir + "/metrics.prom", errors);
  ASSERT_FALSE(metrics.empty()) << errors << read_text(dir + "/metrics.prom");
  EXPECT_EQ(std::to_string(type1 + 2 * type5) + ".0", metrics["bvuploader_sentences_total{}"]);
  EXPECT_EQ(std::to_string(type1) + ".0", metrics["bvuploader_messages_total{type=1}"]);
}

// A state file the program cannot use is reported in one line, set aside as
// PATH.bad, and the history starts empty; the program runs all the same.
TEST_F(HistoryFiles, UnusableStateFileIsSetAside) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  int type1 = 0, type5 = 0;
  write_text(dir + "/feed.nmea", recording(1, type1, type5));
  write_text(dir + "/empty.nmea", "");
  {
    DaemonProcess station(BV_BINARY, options(dir + "/feed.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
  }
  const std::string good = read_text(dir + "/state");
  ASSERT_GT(good.size(), 20u);
  std::string future = good;
  future[8] = 9;  // version 9
  std::string flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  const struct {
    const char* what;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"foreign", "{\"not\": \"ours\"}\n", "not a state file of this program"},
      {"truncated", good.substr(0, good.size() - 7), "truncated"},
      {"future version", future, "written by a newer version of the program"},
      {"corrupt", flipped, "checksum mismatch"},
      {"empty", "", "not a state file of this program"},
  };
  for (const auto& c : cases) {
    const std::string state = dir + "/state";
    write_text(state, c.bytes);
    unlink((state + ".bad").c_str());
    DaemonProcess station(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << c.what << station.err();
    EXPECT_EQ(state + ": state file " + c.reason + "; set aside as " + state +
                  ".bad, the history starts empty\n",
              station.err())
        << c.what;
    EXPECT_EQ(c.bytes, read_text(state + ".bad")) << c.what;
    const std::map<std::string, std::string> sums = history_summary(dir + "/history.json");
    EXPECT_EQ("0", sums.at("days.sentences")) << c.what;
    // The new state, written at the end, is one the next start takes up.
    DaemonProcess again(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, again.wait_for_exit(kStartPatienceMs)) << c.what;
    EXPECT_EQ("", again.err()) << c.what;
    EXPECT_NE(std::string::npos, again.out().find("Reception history taken up from")) << c.what;
  }
}

// A damaged record of the journal is left out and said once, the rest
// taken up; a journal that is not one is set aside as PATH.journal.bad. The
// next save writes it whole again.
TEST_F(HistoryFiles, DamagedJournalIsSaidOnceAndTheRestTakenUp) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  int type1 = 0, type5 = 0;
  write_text(dir + "/feed.nmea", recording(1, type1, type5));
  write_text(dir + "/empty.nmea", "");
  {
    DaemonProcess station(BV_BINARY, options(dir + "/feed.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
  }
  const std::string state = dir + "/state";
  const std::string journal = state + ".journal";
  const std::string good_state = read_text(state);
  const std::string good = read_text(journal);
  ASSERT_GT(good.size(), 52u + 12u + 4u) << "the vessels heard are in the journal";
  std::string flipped = good;
  flipped[52 + 12 + 3] ^= 0x10;  // in the first record's body
  const struct {
    const char* what;
    std::string bytes;
    std::string line;
  } cases[] = {
      {"a record damaged", flipped,
       journal + ": state file journal damaged; 1 record left out, the rest taken up\n"},
      {"foreign", "{\"not\": \"ours\"}\n",
       journal + ": state file journal not a journal of this program; set aside as " + journal +
           ".bad, the closed periods it held are lost\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    write_text(state, good_state);
    write_text(journal, c.bytes);
    DaemonProcess station(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
    EXPECT_EQ(c.line, station.err());
    EXPECT_NE(std::string::npos, station.out().find("Reception history taken up from"));
    const std::map<std::string, std::string> sums = history_summary(dir + "/history.json");
    EXPECT_NE("0", sums.at("days.sentences")) << "the day in progress is in the state file";
    DaemonProcess again(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, again.wait_for_exit(kStartPatienceMs));
    EXPECT_EQ("", again.err()) << "written whole by the save before";
  }
  EXPECT_EQ("{\"not\": \"ours\"}\n", read_text(journal + ".bad"));
}

// A run stopped between writing a file and renaming it leaves PATH.XXXXXX
// beside it: the next start removes its own, beside each of its files, and
// leaves anything else of that form alone (a link here).
TEST_F(HistoryFiles, LeftoversOfAStoppedWriteAreRemovedAtStart) {
  write_text(dir + "/empty.nmea", "");
  const std::vector<std::string> leftovers = {"state.Ab3xY9", "state.journal.k2Jh7Q",
                                              "status.json.q0Q0q0", "history.json.ZZZZZZ",
                                              "metrics.prom.123abc"};
  for (const std::string& name : leftovers) write_text(dir + "/" + name, "half");
  write_text(dir + "/victim", "not ours\n");
  ASSERT_EQ(0, symlink((dir + "/victim").c_str(), (dir + "/state.Lnk0k9").c_str()));
  write_text(dir + "/state.backup.1", "kept");
  DaemonProcess station(BV_BINARY, options(dir + "/empty.nmea"));
  ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
  EXPECT_EQ("", station.err());
  EXPECT_EQ((std::vector<std::string>{"empty.nmea", "history.json", "metrics.prom", "state",
                                      "state.Lnk0k9", "state.backup.1", "state.journal",
                                      "status.json", "victim"}),
            names_in(dir));
  EXPECT_EQ("not ours\n", read_text(dir + "/victim"));
}

// Where the link stands at path leads, "" when it is no link.
std::string link_target(const std::string& path) {
  char target[4096];
  const ssize_t length = readlink(path.c_str(), target, sizeof target);
  return length < 0 ? "" : std::string(target, static_cast<std::size_t>(length));
}

// The operator moved the state to another disk and left a link: it is read
// and written beside its target, and the link stays.
TEST_F(HistoryFiles, StateFileReachedThroughTheOperatorsLink) {
  int type1 = 0, type5 = 0;
  write_text(dir + "/feed.nmea", recording(1, type1, type5));
  write_text(dir + "/empty.nmea", "");
  ASSERT_EQ(0, mkdir((dir + "/usb").c_str(), 0755));
  ASSERT_EQ(0, symlink("usb/state", (dir + "/state").c_str()));
  {
    DaemonProcess station(BV_BINARY, options(dir + "/feed.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
    EXPECT_EQ("", station.err());
  }
  EXPECT_EQ("usb/state", link_target(dir + "/state"));
  const std::string saved = read_text(dir + "/usb/state");
  EXPECT_GT(saved.size(), 20u);
  EXPECT_EQ((std::vector<std::string>{"state", "state.journal"}), names_in(dir + "/usb"));
  DaemonProcess again(BV_BINARY, options(dir + "/empty.nmea"));
  ASSERT_EQ(0, again.wait_for_exit(kStartPatienceMs)) << again.err();
  EXPECT_EQ("", again.err());
  EXPECT_NE(std::string::npos,
            again.out().find("Reception history taken up from " + dir + "/usb/state."))
      << again.out();
  EXPECT_EQ("usb/state", link_target(dir + "/state"));
}

// A link of another user's, or one that cannot be followed, is neither
// followed nor replaced: said in one line, the history is then not saved.
// The same for a link at the journal's name.
TEST_F(HistoryFiles, StateFileLinkNotFollowedIsLeftAsItIs) {
  write_text(dir + "/empty.nmea", "");
  ASSERT_EQ(0, mkdir((dir + "/theirs").c_str(), 0755));
  write_text(dir + "/theirs/file", "theirs\n");
  const std::string state = dir + "/state";
  const struct {
    const char* what;
    std::string at;
    std::string target;
    bool foreign;
    const char* reason;
  } cases[] = {
      {"another user's", state, dir + "/theirs/file", true, "is another user's link, not followed"},
      {"a loop", state, "state", false, "link not followed: Too many levels of symbolic links"},
      {"another user's at the journal", state + ".journal", dir + "/theirs/file", true,
       "is another user's link, not followed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.foreign && geteuid() != 0) {
      std::printf("skipped: giving a link to another user needs root\n");
      continue;
    }
    unlink(state.c_str());
    unlink((state + ".journal").c_str());
    ASSERT_EQ(0, symlink(c.target.c_str(), c.at.c_str()));
    if (c.foreign) {
      ASSERT_EQ(0, lchown(c.at.c_str(), 65534, 65534));
    }
    DaemonProcess station(BV_BINARY, options(dir + "/empty.nmea"));
    ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
    EXPECT_EQ(c.at + ": state file " + c.reason +
                  "; the history starts empty and is not saved\n",
              station.err());
    EXPECT_EQ(c.target, link_target(c.at));
    if (c.at != state) {
      EXPECT_EQ("", read_text(state)) << "nothing saved beside it either";
    }
    EXPECT_EQ("theirs\n", read_text(dir + "/theirs/file"));
    EXPECT_EQ((std::vector<std::string>{"file"}), names_in(dir + "/theirs"));
    EXPECT_FALSE(read_text(dir + "/history.json").empty()) << "the history is kept all the same";
  }
}

}  // namespace
}  // namespace bv::test

namespace bv::test {
namespace {

// Without --station-position the receiver's own fixes set it, once three
// agree; the GPS lines still count as dropped for their framing, as before.
TEST_F(HistoryFiles, PositionLearntFromTheReceiversFixes) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  auto gps = [](const std::string& body) { return "$" + body + "*" + nmea_checksum(body) + "\r\n"; };
  std::string feed;
  for (int i = 0; i < 3; ++i) {
    feed += gps("GPRMC,12351" + std::to_string(i) + ",A,5430.000,N,00812.000,E,0.0,0.0,161226,,,A");
  }
  double lat, lon;
  destination(90, 20, lat, lon);
  feed += encode_message(encode_position_report(
      {.mmsi = 211000001, .longitude = raw_position(lon), .latitude = raw_position(lat)}));
  write_text(dir + "/feed.nmea", feed);
  DaemonProcess station(BV_BINARY, {"--input=" + dir + "/feed.nmea", "-v",
                                    "--status-file=" + dir + "/status.json"});
  ASSERT_EQ(0, station.wait_for_exit(kStartPatienceMs)) << station.err();
  EXPECT_EQ(1, count_of(station.out(), "Station position set to 54.50000N 8.20000E, from the "
                                       "receiver's GPS sentences.\n"))
      << station.out();
  const JsonProbe status = probe_json_file(dir + "/status.json");
  ASSERT_TRUE(status.parsed) << status.errors;
  EXPECT_EQ(json_text("receiver GPS sentence"), status["station_position.source"]);
  EXPECT_EQ("54.5", status["station_position.latitude"]);
  EXPECT_EQ("3", status["reception.dropped_framing"]);
  EXPECT_NEAR(20.0, std::stod(status["stations[0].distance_nm"]), 0.02);
  EXPECT_NEAR(90.0, std::stod(status["stations[0].bearing"]), 0.2);
}

}  // namespace
}  // namespace bv::test
