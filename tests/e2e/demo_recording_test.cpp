// The recording the demo plays: well-formed NMEA that the reception chain
// takes whole, and traffic that looks like one harbour's.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "support/reception_rig.h"

namespace bv::test {
namespace {

std::string read_file(const std::string& path) {
  std::string text;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return text;
  char buffer[8192];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
  std::fclose(f);
  return text;
}

TEST(DemoRecording, EveryLineIsATidySentenceThatTheStationTakes) {
  const std::string text = read_file(BV_SOURCE_DIR "/demo/harbour.nmea");
  ASSERT_FALSE(text.empty());
  ASSERT_EQ(text.back(), '\n');
  int lines = 0;
  int first_of_two = 0;
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t end = text.find('\n', from) + 1;
    const std::string line = text.substr(from, end - from);
    SCOPED_TRACE(line);
    ++lines;
    // Within the 82 characters NMEA allows, ended by carriage return and line feed.
    EXPECT_LE(line.size(), 82u);
    EXPECT_EQ(line.rfind("!AIVDM,", 0), 0u);
    EXPECT_EQ(line.substr(line.size() - 2), "\r\n");
    first_of_two += line.rfind("!AIVDM,2,1,", 0) == 0;
    from = end;
  }

  ReceptionRig rig(ConsoleFlags{});
  rig.feed(text);
  EXPECT_EQ(rig.stats.sentences_accepted, static_cast<std::uint64_t>(lines));
  EXPECT_EQ(rig.stats.dropped_lines(), 0u);
  EXPECT_EQ(rig.stats.messages_other(), 0u);
  for (int type = 1; type <= 5; ++type) {
    SCOPED_TRACE(type);
    EXPECT_GT(rig.stats.messages_by_type[type], 0u);
  }
  // Every static and voyage report comes in two sentences, and all of them complete.
  EXPECT_EQ(rig.stats.messages_by_type[5], static_cast<std::uint64_t>(first_of_two));
}

TEST(DemoRecording, AFewDozenStationsAroundOneHarbourWithNamesAndPositions) {
  ReceptionRig rig(ConsoleFlags{});
  rig.feed(read_file(BV_SOURCE_DIR "/demo/harbour.nmea"));
  std::set<int> mmsis;
  int base_stations = 0;
  for (const VesselRecord& row : rig.vessels.VesselTable) {
    if (row.mmsi == 0) break;
    SCOPED_TRACE(row.mmsi);
    mmsis.insert(row.mmsi);
    // Within some 15 km of the river mouth.
    EXPECT_GT(row.latitude, 3855000);
    EXPECT_LT(row.latitude, 3880000);
    EXPECT_GT(row.longitude, -950000);
    EXPECT_LT(row.longitude, -900000);
    if (row.ais_class == 'S') {
      ++base_stations;
      continue;
    }
    // Each ship has told its name: the table's stand-in would be its MMSI.
    char stand_in[32];
    std::snprintf(stand_in, sizeof stand_in, "%09d", row.mmsi);
    EXPECT_NE(std::strncmp(row.name, stand_in, 9), 0) << row.name;
    EXPECT_NE(std::strcmp(row.call_sign, "unknown"), 0);
    EXPECT_GT(row.length, 0);
  }
  EXPECT_EQ(base_stations, 1);
  EXPECT_GE(mmsis.size(), 25u);
  EXPECT_LE(mmsis.size(), 60u);
}

}  // namespace
}  // namespace bv::test
