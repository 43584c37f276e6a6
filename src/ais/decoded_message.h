#pragma once
// One message as its decoder read it: what the vessel table, the console
// lines and the reception history all take it from, so nothing decodes a
// message twice. A plain fixed-size value, reused for every message.
#include <cstdint>

#include "vessels/vessel_record.h"

namespace bv {

enum class StationClass : std::uint8_t {
  none,  // a type that is only counted
  class_a,
  class_b,
  base_station,
  aid_to_navigation,
  sar_aircraft,
};

// The class as the documents and the JSON lines name it ("A", "B",
// "base_station", "aid_to_navigation", "sar_aircraft"); null for none.
const char* station_class_name(StationClass station_class);

// An aid to navigation's name with its extension: 20 characters and 14 more.
inline constexpr int kAidNameLength = 34;

struct DecodedMessage {
  int type = 0;
  int repeat = 0;
  int mmsi = 0;  // as read, range not checked
  StationClass station_class = StationClass::none;
  // Came in "!AIVDO" sentences: the receiver's own ship.
  bool own_ship = false;
  // The type has a decoder here.
  bool decoded = false;
  // The message holds every bit its decoder reads. A shorter one is no
  // station; types 1 to 5 still go to the table as read.
  bool complete = false;

  // Position and motion, where the type carries them.
  bool has_position = false;
  int latitude = 0;   // 1/100000 degree, north positive
  int longitude = 0;  // 1/100000 degree, east positive
  int sog = 0;        // 0.1 knot
  int cog = 0;        // 0.1 degree
  int heading = 0;    // degrees, 511 not available
  int nav_status = 0;
  int rate_of_turn = 0;  // the 8 bits as sent
  int time_stamp = 0;    // UTC second
  int altitude = 0;      // metres (SAR aircraft)

  // A base station's UTC time and fixing device.
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int fix_type = 0;

  // Static data. Texts are NUL-terminated; "@" reads as a blank.
  int imo = 0;
  char call_sign[kCallSignLength + 1] = "";
  char name[kAidNameLength + 1] = "";
  int ship_type = 0;  // or the aid-to-navigation type for type 21
  int to_bow = 0, to_stern = 0, to_port = 0, to_starboard = 0;
  int draught = 0;  // 0.1 metre
  int eta_month = 0, eta_day = 0, eta_hour = 0, eta_minute = 0;
  char destination[kDestinationLength + 1] = "";
  int part_number = 0;        // type 24: 0 part A (name), 1 part B
  bool virtual_aid = false;   // type 21: no physical aid at the position
};

}  // namespace bv
