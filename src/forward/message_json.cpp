#include "forward/message_json.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "ais/position.h"

namespace bv {

namespace {

// JSON written straight into a fixed buffer; once something does not fit,
// nothing more is written and the line is not sent.
class FixedJson {
 public:
  FixedJson(char* out, int capacity) : out_(out), capacity_(capacity) {}

  bool overflowed() const { return overflow_; }
  int length() const { return length_; }

  void raw(const char* text, int length) {
    if (overflow_ || length > capacity_ - length_) {
      overflow_ = true;
      return;
    }
    std::memcpy(out_ + length_, text, static_cast<std::size_t>(length));
    length_ += length;
  }
  void raw(char c) { raw(&c, 1); }

  FixedJson& member(const char* name) {
    raw(first_ ? '{' : ',');
    first_ = false;
    raw('"');
    raw(name, static_cast<int>(std::strlen(name)));
    raw("\":", 2);
    return *this;
  }
  void close() { raw('}'); }

  void integer(long long value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    raw(digits, static_cast<int>(end - digits));
  }
  void boolean(bool value) { value ? raw("true", 4) : raw("false", 5); }
  void null() { raw("null", 4); }
  // value / divisor with as many places as the divisor has zeros, trailing
  // zeros dropped to one: 1/100000 degree, 0.1 knot and the like.
  void scaled(long long value, int divisor) {
    if (value < 0) {
      raw('-');
      value = -value;
    }
    integer(value / divisor);
    raw('.');
    long long fraction = value % divisor;
    int places = 0;
    for (int d = divisor; d > 1; d /= 10) ++places;
    char digits[12];
    for (int i = places - 1; i >= 0; --i, fraction /= 10) digits[i] = static_cast<char>('0' + fraction % 10);
    while (places > 1 && digits[places - 1] == '0') --places;
    raw(digits, places);
  }
  // Runs of printable ASCII are copied whole; the rest escaped.
  void text(const char* bytes, int length) {
    raw('"');
    int plain = 0;  // start of the run not yet copied
    for (int i = 0; i < length; ++i) {
      const auto byte = static_cast<unsigned char>(bytes[i]);
      if (byte >= 0x20 && byte < 0x7f && byte != '"' && byte != '\\') continue;
      raw(bytes + plain, i - plain);
      plain = i + 1;
      if (byte == '"' || byte == '\\') {
        raw('\\');
        raw(static_cast<char>(byte));
      } else {
        static constexpr char kHex[] = "0123456789abcdef";
        const char escaped[6] = {'\\', 'u', '0', '0', kHex[byte >> 4], kHex[byte & 15]};
        raw(escaped, 6);
      }
    }
    raw(bytes + plain, length - plain);
    raw('"');
  }
  // A decoded text: trailing blanks are padding; empty reads as null.
  void text_or_null(const char* text) {
    int length = static_cast<int>(std::strlen(text));
    while (length > 0 && text[length - 1] == ' ') --length;
    if (length == 0) {
      null();
    } else {
      this->text(text, length);
    }
  }

 private:
  char* out_;
  int capacity_;
  int length_ = 0;
  bool first_ = true;
  bool overflow_ = false;
};

bool is_one_of(int type, std::initializer_list<int> types) {
  for (const int t : types) {
    if (t == type) return true;
  }
  return false;
}

void write_position(FixedJson& json, const DecodedMessage& m) {
  // "Not available" (91 and 181 degrees) and 0/0 read as no position.
  if (position_is_valid(m.latitude, m.longitude)) {
    json.member("latitude").scaled(m.latitude, 100000);
    json.member("longitude").scaled(m.longitude, 100000);
  } else {
    json.member("latitude").null();
    json.member("longitude").null();
  }
}

void write_motion(FixedJson& json, const DecodedMessage& m) {
  json.member("speed");
  if (m.sog == 1023) {
    json.null();
  } else {
    json.scaled(m.sog, 10);
  }
  json.member("course");
  if (m.cog >= 3600) {
    json.null();
  } else {
    json.scaled(m.cog, 10);
  }
  json.member("heading");
  if (m.heading > 359) {
    json.null();
  } else {
    json.integer(m.heading);
  }
  json.member("navigation_status").integer(m.nav_status);
}

void write_dimensions(FixedJson& json, const DecodedMessage& m) {
  json.member("to_bow").integer(m.to_bow);
  json.member("to_stern").integer(m.to_stern);
  json.member("to_port").integer(m.to_port);
  json.member("to_starboard").integer(m.to_starboard);
}

// What the type carries, as its decoder read it.
void write_fields(FixedJson& json, const DecodedMessage& m) {
  const int type = m.type;
  if (m.has_position) write_position(json, m);
  if (is_one_of(type, {1, 2, 3, 9, 18, 19, 27})) write_motion(json, m);
  if (is_one_of(type, {1, 2, 3})) json.member("rate_of_turn").integer(m.rate_of_turn);
  if (is_one_of(type, {1, 2, 3, 9, 18, 19, 21})) json.member("time_stamp").integer(m.time_stamp);
  if (type == 9) {
    json.member("altitude");
    if (m.altitude >= 4095) {
      json.null();
    } else {
      json.integer(m.altitude);
    }
  }
  if (type == 4) {
    char utc[24];
    const int length = std::snprintf(utc, sizeof utc, "%04d-%02d-%02dT%02d:%02d:%02dZ", m.year,
                                     m.month, m.day, m.hour, m.minute, m.second);
    json.member("utc");
    // Zeros and 24/60 are the "not available" codes.
    if (m.year == 0 || m.month == 0 || m.day == 0 || m.hour > 23 || m.minute > 59 ||
        m.second > 59 || length != 20) {
      json.null();
    } else {
      json.text(utc, length);
    }
  }
  if (is_one_of(type, {4, 5, 19, 21})) json.member("fix_type").integer(m.fix_type);
  if (type == 5) {
    json.member("imo").integer(m.imo);
    json.member("call_sign").text_or_null(m.call_sign);
  }
  if (is_one_of(type, {5, 19, 21}) || (type == 24 && m.part_number == 0)) {
    json.member("name").text_or_null(m.name);
  }
  if (type == 24) {
    json.member("part").integer(m.part_number);
    if (m.part_number == 1) json.member("call_sign").text_or_null(m.call_sign);
  }
  if (is_one_of(type, {5, 19}) || (type == 24 && m.part_number == 1)) {
    json.member("ship_type").integer(m.ship_type);
  }
  if (type == 21) {
    json.member("aid_type").integer(m.ship_type);
    json.member("virtual_aid").boolean(m.virtual_aid);
  }
  if (is_one_of(type, {5, 19, 21}) || (type == 24 && m.part_number == 1)) {
    write_dimensions(json, m);
  }
  if (type == 5) {
    json.member("draught").scaled(m.draught, 10);
    json.member("eta_month").integer(m.eta_month);
    json.member("eta_day").integer(m.eta_day);
    json.member("eta_hour").integer(m.eta_hour);
    json.member("eta_minute").integer(m.eta_minute);
    json.member("destination").text_or_null(m.destination);
  }
}

// "!AIVDM,2,1,3,A,...": the fragment count, its number and the identifier
// (-1 for none); false when the fields are not there.
bool read_fragment_fields(const char* text, int length, int& total, int& number, int& id) {
  int field = 0;
  int values[3] = {-1, -1, -1};
  for (int i = 0; i < length && field <= 3; ++i) {
    if (text[i] == ',') {
      ++field;
      continue;
    }
    if (field < 1 || field > 3) continue;
    if (text[i] < '0' || text[i] > '9') return false;
    int& value = values[field - 1];
    value = (value < 0 ? 0 : value * 10) + (text[i] - '0');
    if (value > 99) return false;
  }
  if (field <= 3 || values[0] < 1 || values[1] < 1) return false;
  total = values[0];
  number = values[1];
  id = values[2];
  return true;
}

}  // namespace

const char* UtcText::of(std::time_t second) {
  if (second == second_) return text_;
  second_ = second;
  std::tm utc{};
  text_[0] = '\0';
  if (gmtime_r(&second, &utc) != nullptr) {
    std::snprintf(text_, sizeof text_, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  }
  return text_;
}

int format_message_json(const DecodedMessage& message, std::time_t received,
                        const char* received_utc, const RawSentences& raw, char* out, int capacity) {
  FixedJson json(out, capacity - 1);
  json.member("type").integer(message.type);
  json.member("repeat").integer(message.repeat);
  json.member("mmsi").integer(message.mmsi);
  const char* name_of_class = station_class_name(message.station_class);
  json.member("class");
  if (name_of_class != nullptr) {
    json.text(name_of_class, static_cast<int>(std::strlen(name_of_class)));
  } else {
    json.null();
  }
  json.member("own_ship").boolean(message.own_ship);
  // A message shorter than its decoder reads carries only what is above.
  json.member("complete").boolean(message.complete);
  json.member("received").integer(static_cast<long long>(received));
  json.member("received_utc").text(received_utc, static_cast<int>(std::strlen(received_utc)));
  if (message.complete) write_fields(json, message);
  json.member("raw").raw('[');
  for (int i = 0; i < raw.count; ++i) {
    if (i > 0) json.raw(',');
    json.text(raw.bytes + raw.starts[i], raw.lengths[i]);
  }
  json.raw(']');
  json.close();
  if (json.overflowed()) return 0;
  int length = json.length();
  out[length++] = '\n';
  return length;
}

void MessageJsonOutput::on_sentence(const char* text, int length) {
  int total = 0;
  int number = 0;
  int id = -1;
  last_slot_ = -1;
  if (!read_fragment_fields(text, length, total, number, id) || id > 9) return;
  last_slot_ = id < 0 ? kSlots - 1 : id;
  RawSentences& slot = slots_[last_slot_];
  // A first fragment starts the message; one out of its place breaks it, as
  // it does the assembler's.
  if (number == 1 || number != slot.count + 1) slot.count = slot.used = 0;
  if (number != slot.count + 1 || slot.count == kJsonRawSentences ||
      length > kJsonRawBytes - slot.used) {
    return;
  }
  std::memcpy(slot.bytes + slot.used, text, static_cast<std::size_t>(length));
  slot.starts[slot.count] = slot.used;
  slot.lengths[slot.count] = length;
  slot.used += length;
  ++slot.count;
}

void MessageJsonOutput::after_message(const DecodedMessage& message, std::time_t now) {
  if (!message.decoded) return;
  static const RawSentences kNone{};
  const RawSentences& raw = last_slot_ >= 0 ? slots_[last_slot_] : kNone;
  const int length =
      format_message_json(message, now, received_utc_.of(now), raw, line_, sizeof line_);
  if (length > 0) forwarder_.send_line(line_, length);
  if (last_slot_ >= 0) slots_[last_slot_].count = slots_[last_slot_].used = 0;
}

}  // namespace bv
