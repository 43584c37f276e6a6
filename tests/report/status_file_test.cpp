#include "report/status_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/json_probe.h"
#include "support/reception_rig.h"

namespace bv::test {
namespace {

namespace fs = std::filesystem;

// A directory of its own for each test, removed afterwards.
class TempDirectory {
 public:
  TempDirectory() {
    char name[] = "/tmp/bv_status_XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDirectory() {
    std::error_code ignored;
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
    fs::remove_all(path_, ignored);
  }
  std::string path(const std::string& name = "") const {
    return name.empty() ? path_ : path_ + "/" + name;
  }

 private:
  std::string path_;
};

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void put_file(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry under a directory, with a regular file's contents.
std::map<std::string, std::string> snapshot(const std::string& directory) {
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = entry.path().string();
    if (entry.is_symlink()) {
      entries[name] = "link to " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      entries[name] = read_file(name).value_or("?");
    } else {
      entries[name] = "directory";
    }
  }
  return entries;
}

std::vector<std::string> names_in(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// A text field at its full width: the text, blank padded.
template <std::size_t N>
void set_field(char (&field)[N], const std::string& text) {
  std::memset(field, ' ', N - 1);
  std::memcpy(field, text.data(), std::min(text.size(), N - 1));
  field[N - 1] = '\0';
}

// What each owner holds, as a test sets it; document() has each part
// written from its own record, as the station does.
struct Parts {
  const char* version = nullptr;
  std::time_t started = 0;
  std::time_t expiry = 0;
  const StationHealth* health = nullptr;
  InputPart input;
  ReceptionStats reception;
  UploadCounters uploads;
  const char* destination = nullptr;
  std::vector<ForwardView> forward;
  const std::array<FieldsReported, kTableRows>* reported = nullptr;
  std::int64_t vessels_today = -1;
  std::optional<GeoPoint> position;  // as --station-position gives it
};

std::string document(const Parts& parts, const VesselRows& table, std::time_t now) {
  const Console console{stdout, stderr, {}};
  StationPosition position(console);
  if (parts.position) position.set_from_option(*parts.position);
  StatusDocument document(parts.version, parts.started, now, parts.expiry);
  if (parts.health != nullptr) document.put_health(*parts.health);
  document.put_input(parts.input);
  document.put_reception(parts.reception);
  document.put_upload(parts.uploads, parts.destination);
  for (const ForwardView& view : parts.forward) document.put_forward(view);
  document.put_stations(table, parts.reported, parts.vessels_today, position);
  return document.publish();
}

int write(StatusFile& file, const Parts& parts, const VesselRows& table, std::time_t now) {
  return file.write_document(document(parts, table, now));
}

// Writes the status file and reads it back through python's parser.
JsonProbe write_and_probe(const Parts& parts, const VesselRows& table, std::time_t now) {
  TempDirectory directory;
  const std::string path = directory.path("status.json");
  StatusFile file(path.c_str());
  EXPECT_EQ(0, write(file, parts, table, now));
  return probe_json_file(path);
}

// Stations in the table, the first fresh of them heard in the minute before now.
VesselRows table_heard(int stations, int fresh, std::time_t now) {
  VesselRows table{};
  for (int i = 0; i < stations; ++i) {
    table[i].mmsi = 211000100 + i;
    table[i].last_heard = static_cast<std::int32_t>(now - (i < fresh ? 10 : 300));
  }
  return table;
}

constexpr std::time_t kStarted = 1700000000;  // 2023-11-14 22:13:20 UTC

TEST(StatusFile, StationFieldsReadBack) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  Parts status;
  status.version = "2.3";
  status.started = kStarted;
  status.input = {.source = "/dev/ttyUSB0",
                  .state = "lost",
                  .lost_since = kStarted + 500,
                  .last_valid_sentence = kStarted + 499};
  ReceptionStats& reception = status.reception;
  reception.sentences_accepted = 123456789012ULL;
  reception.dropped_checksum = 5;
  reception.dropped_framing = 6;
  reception.dropped_fragment = 7;
  reception.dropped_short = 9;
  for (int type = 1; type <= 5; ++type) reception.messages_by_type[type] = 10 + type;
  reception.messages_by_type[0] = 1;
  reception.messages_by_type[27] = 2;
  const VesselRows table = table_heard(42, 17, kStarted + 600);
  status.destination = "127.0.0.1:8080";
  status.uploads = {.succeeded = 8,
                    .rejected = 1,
                    .failed = 2,
                    .last_http_status = 403,
                    .last_cycle = kStarted + 540,
                    .last_result = "rejected"};
  status.expiry = kStarted + 700;
  const JsonProbe probe = write_and_probe(status, table, kStarted + 600);
  ASSERT_TRUE(probe.parsed) << probe.errors;

  const std::map<std::string, std::string> expected = {
      {"version", json_text("2.3")},
      {"written", "1700000600"},
      {"written_utc", json_text("2023-11-14T22:23:20Z")},
      {"expires", "1700000700"},
      {"expires_utc", json_text("2023-11-14T22:25:00Z")},
      {"started", "1700000000"},
      {"started_utc", json_text("2023-11-14T22:13:20Z")},
      {"input.source", json_text("/dev/ttyUSB0")},
      {"input.state", json_text("lost")},
      {"input.lost_since", "1700000500"},
      {"input.lost_since_utc", json_text("2023-11-14T22:21:40Z")},
      {"input.last_valid_sentence", "1700000499"},
      {"input.last_valid_sentence_utc", json_text("2023-11-14T22:21:39Z")},
      {"reception.sentences", "123456789012"},
      {"reception.dropped_checksum", "5"},
      {"reception.dropped_framing", "6"},
      {"reception.dropped_fragment", "7"},
      {"reception.dropped_short", "9"},
      {"reception.messages.type_1", "11"},
      {"reception.messages.type_5", "15"},
      {"reception.messages.other", "3"},
      {"upload.destination", json_text("127.0.0.1:8080")},
      {"upload.last", "1700000540"},
      {"upload.last_utc", json_text("2023-11-14T22:22:20Z")},
      {"upload.last_result", json_text("rejected")},
      {"upload.last_http_status", "403"},
      {"upload.ok", "8"},
      {"upload.rejected", "1"},
      {"upload.failed", "2"},
      {"stations_in_table", "42"},
      {"stations_fresh", "17"},
      {"stations", "[42]"},
  };
  for (const auto& [path, value] : expected) EXPECT_EQ(value, probe[path]) << path;
}

// Before anything has happened: every time and text not known is null, and
// the document expires three rewrites after it was written.
TEST(StatusFile, NothingKnownYetIsNull) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  const JsonProbe probe = write_and_probe(Parts{}, VesselRows{}, kStarted);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  for (const char* path :
       {"version", "started", "started_utc", "input.source", "input.state", "input.lost_since",
        "input.lost_since_utc", "input.last_valid_sentence", "input.last_valid_sentence_utc",
        "upload.destination", "upload.last", "upload.last_utc", "upload.last_reason",
        "upload.last_stations", "upload.last_http_status"}) {
    EXPECT_EQ("null", probe[path]) << path;
  }
  // Before the first cycle the result is a word of its own.
  EXPECT_EQ(json_text("none"), probe["upload.last_result"]);
  EXPECT_EQ(std::to_string(kStarted + kStatusFileStaleSeconds), probe["expires"]);
  EXPECT_EQ("0", probe["upload.ok"]);
  EXPECT_EQ("0", probe["reception.sentences"]);
  EXPECT_EQ("[0]", probe["stations"]);
  // Without forwarding the document has no forward array at all.
  EXPECT_EQ("", probe["forward"]);
}

TEST(StatusFile, ForwardingCountersReadBackPerDestination) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  Parts status;
  status.forward = {{"udp://127.0.0.1:10111", "up", {.sent = 120, .dropped = 3, .errors = 1}, -1},
                    {"tcp://127.0.0.1:10110", "listening", {.sent = 7, .dropped = 0, .errors = 2}, 4}};
  const JsonProbe probe = write_and_probe(status, VesselRows{}, kStarted);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  EXPECT_EQ("[2]", probe["forward"]);
  const struct {
    const char* path;
    std::string value;
  } kLeaves[] = {
      {"forward[0].name", json_text("udp://127.0.0.1:10111")},
      {"forward[0].state", json_text("up")},
      {"forward[0].clients", "null"},
      {"forward[0].sent", "120"},
      {"forward[0].dropped", "3"},
      {"forward[0].errors", "1"},
      {"forward[1].state", json_text("listening")},
      {"forward[1].clients", "4"},
      {"forward[1].errors", "2"},
  };
  for (const auto& leaf : kLeaves) EXPECT_EQ(leaf.value, probe[leaf.path]) << leaf.path;
  // The fields before it are all still there.
  EXPECT_EQ("0", probe["upload.ok"]);
  EXPECT_EQ("[0]", probe["stations"]);
}

// The judge's health, the last upload in the console's words and each
// destination's last error, as the page and "--status" read them.
TEST(StatusFile, HealthUploadReasonAndLastErrorsReadBack) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  Parts status;
  status.input = {.source = "/dev/ttyUSB0", .state = "open"};
  status.destination = "127.0.0.1:9";
  status.uploads.last_cycle = kStarted + 60;
  status.uploads.last_result = "failed";
  std::strcpy(status.uploads.last_words, "cannot connect : Connection refused");
  status.uploads.last_cycle_stations = 4;
  status.forward = {{"udp://nowhere.invalid:1", "unresolved", {}, -1, ECONNREFUSED, kStarted + 5},
                    {"udp://127.0.0.1:2", "up", {}, -1, 0, 0}};
  HealthFacts facts;
  facts.input = status.input.source;
  facts.input_state = status.input.state;
  facts.upload_result = status.uploads.last_result;
  facts.upload_words = status.uploads.last_words;
  facts.upload_destination = status.destination;
  facts.forward[0] = status.forward[0];
  facts.forward[1] = status.forward[1];
  facts.forward_count = 2;
  StationHealth health(1000, kStarted);
  health.judge(facts, 1000 + 61000, kStarted + 61);
  status.health = &health;
  const JsonProbe probe = write_and_probe(status, VesselRows{}, kStarted + 61);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  const struct {
    const char* path;
    std::string value;
  } kLeaves[] = {
      {"health.level", json_text("bad")},
      {"health.since", std::to_string(kStarted + 61)},
      {"health.parts", "[4]"},
      {"health.parts[0].part", json_text("receiver")},
      {"health.parts[0].name", json_text("/dev/ttyUSB0")},
      {"health.parts[0].level", json_text("ok")},
      {"health.parts[1].part", json_text("upload")},
      {"health.parts[1].level", json_text("bad")},
      {"health.parts[1].reason", json_text("cannot connect : Connection refused")},
      {"health.parts[2].part", json_text("forward")},
      {"health.parts[2].reason", json_text("name not resolved: Connection refused")},
      {"health.parts[3].level", json_text("ok")},
      {"upload.last_result", json_text("failed")},
      {"upload.last_reason", json_text("cannot connect : Connection refused")},
      {"upload.last_stations", "4"},
      {"upload.last_complete", "null"},
      {"upload.last_complete_stations", "null"},
      {"forward[0].last_error", json_text("Connection refused")},
      {"forward[0].last_error_at", std::to_string(kStarted + 5)},
      {"forward[1].last_error", "null"},
      {"forward[1].last_error_at", "null"},
  };
  for (const auto& leaf : kLeaves) EXPECT_EQ(leaf.value, probe[leaf.path]) << leaf.path;
  EXPECT_EQ(json_text("upload 127.0.0.1:9: cannot connect : Connection refused; forward "
                      "udp://nowhere.invalid:1: name not resolved: Connection refused"),
            probe["health.reason"]);
}

// Stations as the decoders leave them in the table, and rows holding what no
// decoder sends (control and high bytes, AIS's "not available" values), which
// the file must carry as valid JSON all the same.
TEST(StatusFile, StationsReadBack) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  ReceptionRig rig;
  // Heard only in a position report: the table's stand-in texts are not sent.
  rig.feed(encode_message(encode_position_report({.mmsi = 211000001,
                                                  .sog = 123,
                                                  .longitude = raw_position(8.1),
                                                  .latitude = raw_position(54.2),
                                                  .cog = 1234,
                                                  .heading = 511})));
  // Static data with the two characters JSON must escape, then a position at
  // the far ends of the ranges, with speed and course "not available".
  rig.feed(encode_message(encode_static_voyage_data({.mmsi = 211000002,
                                                     .call_sign = "DA\\\"B  ",
                                                     .name = "SEA \"WOLF\" \\ 2      ",
                                                     .ship_type = 70,
                                                     .destination = "HAMBURG             "})));
  rig.feed(encode_message(encode_position_report({.type = 3,
                                                  .mmsi = 211000002,
                                                  .sog = 1023,
                                                  .longitude = raw_position(-180),
                                                  .latitude = raw_position(-90),
                                                  .cog = 3600,
                                                  .heading = 359})));
  // Heard only in static data: no position yet.
  rig.feed(encode_message(encode_static_voyage_data({.mmsi = 211000005,
                                                     .call_sign = "DB1234 ",
                                                     .name = "NO FIX YET          ",
                                                     .ship_type = 30,
                                                     .destination = "KIEL                "})));
  // A base station: its report gives a position and nothing else of a ship.
  rig.feed(encode_message(encode_base_station_report(
      {.mmsi = 2113001, .year = 2026, .month = 12, .day = 16, .hour = 14, .minute = 5,
       .second = 0, .longitude = raw_position(8.2), .latitude = raw_position(54.1)})));
  VesselRows table = rig.vessels.VesselTable;
  ASSERT_NE(0, table[3].mmsi);
  ASSERT_EQ(0, table[4].mmsi);

  // A row after a gap, filled by hand.
  VesselRecord& odd = table[5];
  odd.mmsi = 211000003;
  const std::string odd_name = std::string("A\x01\x1f\"\\\xe9\x7f\xff") + "Z";
  set_field(odd.name, odd_name);
  set_field(odd.call_sign, "ABC");
  set_field(odd.destination, "");
  odd.ship_type = NO_DATA;
  odd.latitude = 9100000;
  odd.longitude = 18100000;
  odd.sog = NO_DATA;
  odd.cog = NO_DATA;
  odd.heading = NO_DATA;
  odd.last_heard = 0;
  // A row holding numbers outside every range, and texts shorter than their
  // fields, which the table never carries.
  VesselRecord& wild = table[7];
  wild.mmsi = 211000004;
  std::strcpy(wild.name, "SHORT");
  wild.ship_type = 0;
  wild.latitude = -9000001;
  wild.longitude = 18000001;
  wild.sog = -1;
  wild.cog = 3600;
  wild.heading = 360;
  wild.last_heard = static_cast<std::int32_t>(kStarted);

  Parts status;
  // What the reports carried; the rows filled by hand carried nothing.
  status.reported = &rig.vessels.fields_reported();
  const JsonProbe probe = write_and_probe(status, table, kStarted + 60);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  ASSERT_EQ("[6]", probe["stations"]);

  const std::string null = "null";
  const std::string heard = "1700000000";
  const std::string heard_utc = json_text("2023-11-14T22:13:20Z");
  const std::map<std::string, std::string> expected[] = {
      {{"mmsi", "211000001"},
       {"name", null},
       {"call_sign", null},
       {"ship_type", null},
       {"latitude", "54.2"},
       {"longitude", "8.1"},
       {"speed", "12.3"},
       {"course", "123.4"},
       {"heading", null},
       {"navigation_status", "0"},
       {"navigation_status_text", json_text("under way using engine")},
       {"destination", null},
       {"last_heard", heard},
       {"last_heard_utc", heard_utc}},
      {{"mmsi", "211000002"},
       {"name", json_text("SEA \"WOLF\" \\ 2")},
       {"call_sign", json_text("DA\\\"B")},
       {"ship_type", "70"},
       {"latitude", "-90.0"},
       {"longitude", "-180.0"},
       {"speed", null},
       {"course", null},
       {"heading", "359"},
       {"navigation_status", "0"},
       {"destination", json_text("HAMBURG")},
       {"last_heard", heard},
       {"last_heard_utc", heard_utc}},
      {{"mmsi", "211000005"},
       {"name", json_text("NO FIX YET")},
       {"call_sign", json_text("DB1234")},
       {"ship_type", "30"},
       {"latitude", null},
       {"longitude", null},
       // Never reported: not the 0 the table holds for the upload form.
       {"speed", null},
       {"course", null},
       {"heading", null},
       {"navigation_status", null},
       {"navigation_status_text", null},
       {"destination", json_text("KIEL")},
       {"last_heard", heard},
       {"last_heard_utc", heard_utc}},
      {{"mmsi", "2113001"},
       {"ship_type", null},
       {"latitude", "54.1"},
       {"longitude", "8.2"},
       {"speed", null},
       {"course", null},
       {"heading", null},
       {"navigation_status", null},
       {"navigation_status_text", null},
       {"last_heard", heard}},
      {{"mmsi", "211000003"},
       {"name", json_text(odd_name)},
       {"call_sign", json_text("ABC")},
       {"ship_type", null},
       {"latitude", null},
       {"longitude", null},
       {"speed", null},
       {"course", null},
       {"heading", null},
       {"destination", json_text("")},
       {"last_heard", null},
       {"last_heard_utc", null}},
      {{"mmsi", "211000004"},
       {"name", null},
       {"call_sign", null},
       {"ship_type", null},
       {"latitude", null},
       {"longitude", null},
       {"speed", null},
       {"course", null},
       {"heading", null},
       {"destination", null},
       {"last_heard", heard},
       {"last_heard_utc", heard_utc}},
  };
  for (int i = 0; i < 6; ++i) {
    const std::string station = "stations[" + std::to_string(i) + "]";
    EXPECT_EQ("{14}", probe[station]) << station;
    for (const auto& [field, value] : expected[i]) {
      EXPECT_EQ(value, probe[station + "." + field]) << station << "." << field;
    }
  }
}

// Every text at its limit and escaped byte by byte, every number at its
// widest, every row taken: the document is still JSON, its texts cut.
TEST(StatusFile, LargestDocumentFits) {
  const std::string control(400, '\x01');
  Parts status;
  status.version = control.c_str();
  status.input = {.source = control.c_str(),
                  .state = control.c_str(),
                  .lost_since = INT64_MIN,
                  .last_valid_sentence = INT64_MIN,
                  .bytes = UINT64_MAX,
                  .health = control.c_str()};
  status.destination = control.c_str();
  status.uploads.last_result = control.c_str();
  set_field(status.uploads.last_words, control);
  status.started = status.uploads.last_cycle = status.uploads.last_success = status.expiry = INT64_MIN;
  ReceptionStats& reception = status.reception;
  reception.sentences_accepted = reception.dropped_checksum = reception.dropped_framing =
      reception.dropped_fragment = reception.dropped_short = UINT64_MAX;
  for (std::uint64_t& count : reception.messages_by_type) count = UINT64_MAX / 64;
  status.uploads.succeeded = status.uploads.rejected = status.uploads.failed =
      status.uploads.last_http_status = status.uploads.last_cycle_stations =
          status.uploads.last_success_stations = INT32_MIN;
  status.forward.assign(kMaxForwards + 1, ForwardView{control.c_str(), control.c_str(),
                                                      {UINT64_MAX, UINT64_MAX, UINT64_MAX},
                                                      INT32_MIN, EINVAL, INT64_MIN});
  VesselRows table{};
  for (VesselRecord& row : table) {
    row.mmsi = INT32_MIN;
    set_field(row.name, control);
    set_field(row.call_sign, control);
    set_field(row.destination, control);
    row.ship_type = INT32_MIN;
    row.latitude = -9000000;
    row.longitude = -18000000;
    row.sog = 1022;
    row.cog = 3599;
    row.heading = 359;
    row.last_heard = INT32_MIN;
  }
  const std::time_t now = INT64_MIN;

  const std::string largest = document(status, table, now);
  ASSERT_GT(largest.size(), 0u);

  TempDirectory directory;
  const std::string path = directory.path("status.json");
  StatusFile file(path.c_str());
  EXPECT_EQ(0, write(file, status, table, now));
  EXPECT_EQ(largest, read_file(path).value_or(""));
  if (python_available()) {
    const JsonProbe probe = probe_json_file(path);
    ASSERT_TRUE(probe.parsed) << probe.errors;
    EXPECT_EQ("[100]", probe["stations"]);
    EXPECT_EQ(json_text(control.substr(0, kStatusTextLimit)), probe["input.source"]);
    EXPECT_EQ("null", probe["started_utc"]) << "no four-digit year";
    EXPECT_EQ(json_text("1901-12-13T20:45:52Z"), probe["stations[99].last_heard_utc"]);
  }
  EXPECT_EQ(std::vector<std::string>{"status.json"}, names_in(directory.path()));
}

// A reader opening the file while it is rewritten over and over finds one of
// the two documents whole, every time, and never finds it missing.
TEST(StatusFile, ReaderNeverSeesAPartialFile) {
  ReceptionRig rig;
  for (int i = 0; i < kTableRows; ++i) {
    rig.feed(encode_message(encode_static_voyage_data(
        {.mmsi = 211000100 + i, .call_sign = "CALL", .name = "VESSEL", .destination = "PORT"})));
  }
  const VesselRows& full = rig.vessels.VesselTable;
  ASSERT_NE(0, full[kTableRows - 1].mmsi);
  Parts status;
  status.version = "2.3";
  const VesselRows empty{};
  const std::string large = document(status, full, kStarted);
  const std::string small = document(status, empty, kStarted);
  ASSERT_GT(large.size(), 16000u);

  TempDirectory directory;
  const std::string path = directory.path("status.json");
  auto file = std::make_unique<StatusFile>(path.c_str());
  ASSERT_EQ(0, write(*file, status, empty, kStarted));

  std::atomic<bool> writing{true};
  int reads = 0, missing = 0, torn = 0;
  std::thread reader([&] {
    std::vector<char> buffer(4 * large.size());
    while (writing.load()) {
      const int fd = open(path.c_str(), O_RDONLY);
      if (fd < 0) {
        ++missing;
        continue;
      }
      std::size_t size = 0;
      ssize_t n;
      while ((n = read(fd, buffer.data() + size, buffer.size() - size)) > 0) {
        size += static_cast<std::size_t>(n);
      }
      close(fd);
      const std::string seen(buffer.data(), size);
      if (seen != large && seen != small) ++torn;
      ++reads;
    }
  });
  int failures = 0;
  for (int i = 0; i < 400; ++i) {
    if (write(*file, status, i % 2 == 0 ? full : empty, kStarted) != 0) ++failures;
    // Give the reader a turn now and then on a busy machine.
    if (i % 50 == 0) std::this_thread::yield();
  }
  writing.store(false);
  reader.join();

  EXPECT_EQ(0, failures);
  EXPECT_EQ(0, file->last_error());
  EXPECT_GT(reads, 0);
  EXPECT_EQ(0, missing);
  EXPECT_EQ(0, torn) << "of " << reads << " reads";
  EXPECT_EQ(small, read_file(path).value_or(""));
  EXPECT_EQ(std::vector<std::string>{"status.json"}, names_in(directory.path()));
}

// A write that cannot be done returns the reason and changes nothing: the
// previous document (if any) stays, and no temporary file is left.
TEST(StatusFile, FailuresLeaveNothingBehind) {
  const struct {
    const char* what;
    int error;
    // Prepares the directory; returns the path to write.
    std::string (*prepare)(const TempDirectory&);
  } cases[] = {
      {"directory missing", ENOENT,
       [](const TempDirectory& d) { return d.path("missing/status.json"); }},
      {"parent is a file", ENOTDIR,
       [](const TempDirectory& d) {
         put_file(d.path("file"), "x");
         return d.path("file/status.json");
       }},
      {"path is a directory", EISDIR,
       [](const TempDirectory& d) {
         fs::create_directory(d.path("status.json"));
         put_file(d.path("status.json/inside"), "kept");
         return d.path("status.json");
       }},
      {"name too long", ENAMETOOLONG,
       [](const TempDirectory& d) { return d.path(std::string(PATH_MAX - 8, 'n')); }},
      {"directory not writable", EACCES,
       [](const TempDirectory& d) {
         put_file(d.path("status.json"), "old document");
         chmod(d.path().c_str(), 0555);
         return d.path("status.json");
       }},
  };
  for (const auto& c : cases) {
    if (c.error == EACCES && geteuid() == 0) continue;  // root writes anywhere
    TempDirectory directory;
    const std::string path = c.prepare(directory);
    const auto before = snapshot(directory.path());
    EXPECT_EQ(c.error, StatusFile(path.c_str()).write_document(document(Parts{}, VesselRows{}, kStarted)))
        << c.what;
    EXPECT_EQ(before, snapshot(directory.path())) << c.what;

    StatusFile file(path.c_str());
    EXPECT_EQ(c.error, write(file, Parts{}, VesselRows{}, kStarted)) << c.what;
    EXPECT_EQ(c.error, file.last_error()) << c.what;
    EXPECT_EQ(before, snapshot(directory.path())) << c.what;
  }
}

// Whatever another user of a shared directory leaves at a predictable
// temporary name (a link to a file of theirs or ours, a FIFO that would block
// an open, a file of their own) is never opened: the write succeeds, the
// document is whole and the thing left there is as it was.
TEST(StatusFile, ThingsLeftBesideThePathAreNeverOpened) {
  const struct {
    const char* what;
    void (*plant)(const TempDirectory&, const std::string& name);
  } cases[] = {
      {"link to another file",
       [](const TempDirectory& d, const std::string& name) {
         put_file(d.path("target"), "not ours");
         fs::create_symlink(d.path("target"), name);
       }},
      {"FIFO", [](const TempDirectory&, const std::string& name) { mkfifo(name.c_str(), 0666); }},
      {"file of another user",
       [](const TempDirectory&, const std::string& name) { put_file(name, "forged"); }},
  };
  for (const auto& c : cases) {
    TempDirectory directory;
    const std::string path = directory.path("status.json");
    put_file(path, "old document");
    for (const char* suffix : {".tmp", ".new", "~"}) c.plant(directory, path + suffix);
    const auto planted = snapshot(directory.path());

    StatusFile file(path.c_str());
    ASSERT_EQ(0, write(file, Parts{}, VesselRows{}, kStarted)) << c.what;
    const std::string written = read_file(path).value_or("");
    EXPECT_EQ(document(Parts{}, VesselRows{}, kStarted), written) << c.what;
    struct stat info {};
    ASSERT_EQ(0, lstat(path.c_str(), &info));
    EXPECT_TRUE(S_ISREG(info.st_mode)) << c.what;
    EXPECT_EQ(0644u, info.st_mode & 0777) << c.what;
    auto after = snapshot(directory.path());
    after.erase(path);
    auto expected = planted;
    expected.erase(path);
    EXPECT_EQ(expected, after) << c.what << ": only the document itself may change";
  }
}

// The disk refuses the document part-way (here a file size limit): the old
// document stays whole and the part written goes.
TEST(StatusFile, WriteFailingPartWayLeavesTheOldDocument) {
  TempDirectory directory;
  const std::string path = directory.path("status.json");
  put_file(path, "old document");
  ReceptionRig rig;
  for (int i = 0; i < 20; ++i) {
    rig.feed(encode_message(encode_position_report(
        {.mmsi = 211000100 + i, .longitude = raw_position(8.1), .latitude = raw_position(54.2)})));
  }
  // In a child, as the limit holds for the whole process.
  const pid_t child = fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    StatusFile file(path.c_str());
    const int error = write(file, Parts{}, rig.vessels.VesselTable, kStarted);
    const bool old_kept = read_file(path) == std::optional<std::string>("old document");
    const bool temp_gone = names_in(directory.path()) == std::vector<std::string>{"status.json"};
    _exit(error != EFBIG ? 1 : !old_kept ? 2 : !temp_gone ? 3 : 0);
  }
  int child_status = 0;
  ASSERT_EQ(child, waitpid(child, &child_status, 0));
  ASSERT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(0, WEXITSTATUS(child_status))
      << "1: not EFBIG, 2: old document changed, 3: temporary file left";
  EXPECT_GT(document(Parts{}, rig.vessels.VesselTable, kStarted).size(), 1000u)
      << "the document must outgrow the limit for this test to mean anything";
}

TEST(StatusFile, PathTooLongForItsTemporaryNameOrNone) {
  const std::string longest(PATH_MAX - 1, 'n');
  for (const char* path : {longest.c_str(), static_cast<const char*>(nullptr)}) {
    StatusFile file(path);
    EXPECT_EQ(ENAMETOOLONG, write(file, Parts{}, VesselRows{}, kStarted));
    EXPECT_EQ(ENAMETOOLONG, file.last_error());
    EXPECT_EQ(ENAMETOOLONG, StatusFile(path).write_document(document(Parts{}, VesselRows{}, kStarted)));
  }
}


}  // namespace
}  // namespace bv::test

namespace bv::test {
namespace {

// With the station's position known, the document says where it is and how
// far and in which direction each station lies; the input's bytes and health
// and the vessels heard today are there too.
TEST(StatusFile, PositionDistanceAndHealth) {
  if (!python_available()) GTEST_SKIP() << "python3 not installed";
  VesselRows table{};
  table[0].mmsi = 211000001;
  table[0].latitude = 5460000;  // 0.1 degree north of the station: 6.00 nm
  table[0].longitude = 820000;
  table[0].sog = table[0].cog = table[0].heading = NO_DATA;
  table[1].mmsi = 211000002;    // no position yet
  Parts status;
  status.input.bytes = 123456;
  status.input.health = "fading: 35% of the usual for this hour";
  status.vessels_today = 517;
  status.position = GeoPoint{5450000, 820000};
  const JsonProbe probe = write_and_probe(status, table, kStarted);
  ASSERT_TRUE(probe.parsed) << probe.errors;
  EXPECT_EQ("123456", probe["input.bytes"]);
  EXPECT_EQ(json_text("fading: 35% of the usual for this hour"), probe["input.health"]);
  EXPECT_EQ("517", probe["vessels_today"]);
  EXPECT_EQ("54.5", probe["station_position.latitude"]);
  EXPECT_EQ("8.2", probe["station_position.longitude"]);
  EXPECT_EQ(json_text("option"), probe["station_position.source"]);
  EXPECT_EQ("6.0", probe["stations[0].distance_nm"]);
  EXPECT_EQ("0.0", probe["stations[0].bearing"]);
  EXPECT_EQ("null", probe["stations[1].distance_nm"]);
  EXPECT_EQ("null", probe["stations[1].bearing"]);

  // Unknown: the position null, the rows without the two members.
  status.position.reset();
  status.vessels_today = -1;
  const JsonProbe unknown = write_and_probe(status, table, kStarted);
  ASSERT_TRUE(unknown.parsed) << unknown.errors;
  EXPECT_EQ("null", unknown["station_position"]);
  EXPECT_EQ("null", unknown["vessels_today"]);
  EXPECT_EQ("", unknown["stations[0].distance_nm"]);
  EXPECT_EQ("{14}", unknown["stations[0]"]);
}

}  // namespace
}  // namespace bv::test
