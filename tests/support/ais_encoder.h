#pragma once
// Builds AIS messages and the sentences that carry them, so that tests,
// fixtures and benchmarks state their inputs as named fields instead of
// opaque armoured text.
//
//   Bits bits = encode_position_report({.mmsi = 123456789, .sog = 123});
//   std::string line = encode_message(bits);      // "!AIVDM,1,1,,A,...,0*hh\r\n"
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace bv::test {

// One byte per bit, 0 or 1, in order of transmission.
using Bits = std::vector<std::uint8_t>;

struct BitField {
  int width;            // 1..32
  std::int64_t value;   // negative values are sent in two's complement
};

// Appends fields most significant bit first; values are masked to their width.
class BitWriter {
 public:
  BitWriter& field(int width, std::int64_t value);
  BitWriter& fields(std::initializer_list<BitField> list);
  // `chars` six-bit characters: the text, then "@" to fill. Lower-case letters
  // are sent as capitals; throws std::invalid_argument for a text that is too
  // long or has a character outside the six-bit alphabet.
  BitWriter& text(std::string_view text, int chars);

  const Bits& bits() const { return bits_; }

 private:
  Bits bits_;
};

Bits pack_bits(std::initializer_list<BitField> fields);

// The six-bit text code of a character ("@" 0, "A" 1, ..., " " 32, "?" 63).
int six_bit_code(char c);
// The armouring character of a six-bit value ("0".."W", "`".."w").
char armour_char(int value);

struct ArmouredPayload {
  std::string text;
  int fill_bits = 0;  // zero bits added to complete the last character
};
ArmouredPayload armour(const Bits& bits);

// Two upper-case hexadecimal digits: the exclusive OR of the body's characters.
std::string nmea_checksum(std::string_view body);

struct SentenceFields {
  int total = 1;
  int number = 1;
  std::string sequence_id{};  // "" or one digit
  std::string channel = "A";
  std::string talker = "AIVDM";
};

// "!AIVDM,total,number,id,channel,payload,fill*hh\r\n" with a computed checksum.
std::string make_sentence(std::string_view payload, int fill_bits,
                          const SentenceFields& fields = {});

struct SplitOptions {
  std::string sequence_id{};  // used only when the message needs several sentences
  std::string channel = "A";
  std::string talker = "AIVDM";
  int max_payload_chars = 60;  // keeps every line within the 82 characters NMEA allows
};

// The message in as many sentences as it needs; fill bits go on the last one.
std::vector<std::string> make_sentences(const Bits& bits, const SplitOptions& options = {});
// The same, concatenated.
std::string encode_message(const Bits& bits, const SplitOptions& options = {});

// ---------------------------------------------------------------------------
// Messages from named fields. Positions are raw: 1/10000 minute, signed.

// Degrees to the raw position unit (1/10000 minute), rounded to nearest.
int raw_position(double degrees);

struct PositionReportFields {
  int type = 1;  // 1, 2 or 3
  int repeat = 0;
  int mmsi = 0;
  int nav_status = 0;
  int rate_of_turn = 0;  // 8 bits as sent
  int sog = 0;           // 0.1 knot
  int accuracy = 0;
  int longitude = 0;  // raw, 28 bits
  int latitude = 0;   // raw, 27 bits
  int cog = 0;        // 0.1 degree
  int heading = 0;
  int time_stamp = 0;
  int tail = 0;  // the last 25 bits: manoeuvre, spare, RAIM flag, radio status
};
Bits encode_position_report(const PositionReportFields& fields);  // 168 bits

struct BaseStationFields {
  int repeat = 0;
  int mmsi = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 24;
  int minute = 60;
  int second = 60;
  int accuracy = 0;
  int longitude = 0;  // raw, 28 bits
  int latitude = 0;   // raw, 27 bits
  int fix_type = 0;
  int tail = 0;  // the last 30 bits: spare, RAIM flag, radio status
};
Bits encode_base_station_report(const BaseStationFields& fields);  // 168 bits

// The worked example: base station 002320001 at 50 N, 10 W (-6000000 in 28-bit
// two's complement), fix type 1.
inline const BaseStationFields kWorkedBaseStation{.mmsi = 2320001,
                                                  .year = 2010,
                                                  .month = 5,
                                                  .day = 4,
                                                  .hour = 3,
                                                  .minute = 2,
                                                  .second = 1,
                                                  .longitude = 262435456,
                                                  .latitude = 30000000,
                                                  .fix_type = 1};

struct StaticVoyageFields {
  int repeat = 0;
  int mmsi = 0;
  int ais_version = 0;
  int imo = 0;
  std::string call_sign{};  // up to 7 characters, "@"-filled
  std::string name{};       // up to 20
  int ship_type = 0;
  int to_bow = 0;
  int to_stern = 0;
  int to_port = 0;
  int to_starboard = 0;
  int fix_type = 0;
  int eta_month = 0;
  int eta_day = 0;
  int eta_hour = 24;
  int eta_minute = 60;
  int draught = 0;          // 0.1 metre
  std::string destination{};  // up to 20
  int dte = 0;
};
Bits encode_static_voyage_data(const StaticVoyageFields& fields);  // 424 bits

// The worked example: NORDIC, bound for ROTTERDAM.
inline const StaticVoyageFields kWorkedStaticVoyage{.mmsi = 123456789,
                                                    .imo = 1234567,
                                                    .call_sign = "TEST12",
                                                    .name = "NORDIC",
                                                    .ship_type = 70,
                                                    .to_bow = 100,
                                                    .to_stern = 20,
                                                    .to_port = 10,
                                                    .to_starboard = 8,
                                                    .eta_month = 1,
                                                    .eta_day = 5,
                                                    .eta_hour = 14,
                                                    .eta_minute = 30,
                                                    .draught = 85,
                                                    .destination = "ROTTERDAM"};

struct SarAircraftFields {
  int repeat = 0;
  int mmsi = 0;
  int altitude = 4095;  // metres
  int sog = 1023;       // whole knots
  int accuracy = 0;
  int longitude = 0;  // raw, 28 bits
  int latitude = 0;   // raw, 27 bits
  int cog = 3600;     // 0.1 degree
  int time_stamp = 60;
  int tail = 0;  // the last 34 bits: regional, DTE, spare, assigned, RAIM, radio status
};
Bits encode_sar_aircraft_report(const SarAircraftFields& fields);  // 168 bits

struct ClassBPositionFields {
  int repeat = 0;
  int mmsi = 0;
  int sog = 1023;  // 0.1 knot
  int accuracy = 0;
  int longitude = 0;  // raw, 28 bits
  int latitude = 0;   // raw, 27 bits
  int cog = 3600;     // 0.1 degree
  int heading = 511;
  int time_stamp = 60;
  int tail = 0;  // the last 29 bits: flags and radio status
};
Bits encode_class_b_position_report(const ClassBPositionFields& fields);  // 168 bits

struct ClassBExtendedFields {
  ClassBPositionFields position{};  // its tail is not sent
  std::string name{};  // up to 20
  int ship_type = 0;
  int to_bow = 0;
  int to_stern = 0;
  int to_port = 0;
  int to_starboard = 0;
  int fix_type = 0;
};
Bits encode_class_b_extended_report(const ClassBExtendedFields& fields);  // 312 bits

struct AidToNavigationFields {
  int repeat = 0;
  int mmsi = 0;
  int aid_type = 0;
  std::string name{};  // up to 20
  int accuracy = 0;
  int longitude = 0;  // raw, 28 bits
  int latitude = 0;   // raw, 27 bits
  int to_bow = 0;
  int to_stern = 0;
  int to_port = 0;
  int to_starboard = 0;
  int fix_type = 0;
  int time_stamp = 60;
  int off_position = 0;
  int virtual_aid = 0;
  std::string name_extension{};  // up to 14, sent only as long as it is
};
Bits encode_aid_to_navigation_report(const AidToNavigationFields& fields);  // 272 bits and more

struct ClassBStaticFields {
  int repeat = 0;
  int mmsi = 0;
  int part = 0;        // 0 part A, 1 part B
  std::string name{};  // part A, up to 20
  int ship_type = 0;   // part B from here on
  std::string vendor{};  // up to 3
  int model = 0;
  int serial = 0;
  std::string call_sign{};  // up to 7
  int to_bow = 0;
  int to_stern = 0;
  int to_port = 0;
  int to_starboard = 0;
};
Bits encode_class_b_static_data(const ClassBStaticFields& fields);  // part A 160, B 168 bits

struct LongRangeFields {
  int repeat = 0;
  int mmsi = 0;
  int accuracy = 0;
  int raim = 0;
  int nav_status = 15;
  int longitude = 0;  // 1/10 minute, 18 bits
  int latitude = 0;   // 1/10 minute, 17 bits
  int sog = 63;       // whole knots
  int cog = 511;      // whole degrees
  int latency = 0;
};
Bits encode_long_range_position(const LongRangeFields& fields);  // 96 bits

}  // namespace bv::test
