#include "support/upload_form_reader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bv::test {

namespace {

// A cursor over one vessel line's value.
class LineCursor {
 public:
  explicit LineCursor(const std::string& text) : text_(text) {}

  // The next blank-separated token (a coordinate's blank sign merges with the separator).
  bool token(std::string& out) {
    while (at_ < text_.size() && text_[at_] == ' ') ++at_;
    const std::size_t from = at_;
    while (at_ < text_.size() && text_[at_] != ' ') ++at_;
    out = text_.substr(from, at_ - from);
    return !out.empty();
  }
  // One separating blank, then a text of exactly `width` characters.
  bool fixed_text(std::size_t width, char* out) {
    if (at_ >= text_.size() || text_[at_] != ' ' || at_ + 1 + width > text_.size()) return false;
    std::memcpy(out, text_.data() + at_ + 1, width);
    out[width] = '\0';
    at_ += 1 + width;
    return true;
  }
  bool at_end() const { return at_ == text_.size(); }

 private:
  const std::string& text_;
  std::size_t at_ = 0;
};

bool to_int(const std::string& text, std::int32_t& out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

// "012.3" is 123 tenths; "-01.-5" (negative values split toward zero) is -15.
bool to_tenths(const std::string& text, std::int32_t& out) {
  const std::size_t point = text.find('.');
  std::int32_t whole = 0, tenth = 0;
  if (point == std::string::npos || !to_int(text.substr(0, point), whole) ||
      !to_int(text.substr(point + 1), tenth)) {
    return false;
  }
  out = whole * 10 + tenth;
  return true;
}

// "-008.600000" is -860000 in 1/100000 degree: the sixth decimal is always 0.
bool to_coordinate(const std::string& text, std::int32_t& out) {
  const bool negative = !text.empty() && text[0] == '-';
  const std::string magnitude = negative ? text.substr(1) : text;
  const std::size_t point = magnitude.find('.');
  if (point == std::string::npos || magnitude.size() != point + 7) return false;
  std::int32_t degrees = 0, fraction = 0;
  if (!to_int(magnitude.substr(0, point), degrees) ||
      !to_int(magnitude.substr(point + 1, 5), fraction)) {
    return false;
  }
  const long long value = static_cast<long long>(degrees) * 100000 + fraction;
  out = static_cast<std::int32_t>(negative ? -value : value);
  return true;
}

bool read_line(const std::string& value, VesselRecord& v, std::string& error) {
  LineCursor cursor(value);
  std::string t[12];
  for (std::string& token : t) {
    if (!cursor.token(token)) {
      error = "too few numbers before the name";
      return false;
    }
  }
  const bool numbers_ok =
      to_int(t[0], v.mmsi) && to_int(t[1], v.last_heard) && to_int(t[2], v.nav_status) &&
      to_int(t[3], v.ship_type) && to_coordinate(t[4], v.latitude) &&
      to_coordinate(t[5], v.longitude) && to_tenths(t[6], v.sog) && to_tenths(t[7], v.cog) &&
      to_int(t[8], v.heading) && to_tenths(t[9], v.draught) && to_int(t[10], v.length) &&
      to_int(t[11], v.beam);
  if (!numbers_ok) {
    error = "a number does not follow its layout";
    return false;
  }
  if (!cursor.fixed_text(kNameLength, v.name) || !cursor.fixed_text(kCallSignLength, v.call_sign) ||
      !cursor.fixed_text(kDestinationLength, v.destination) ||
      !cursor.fixed_text(kEtaLength, v.eta)) {
    error = "texts cut short";
    return false;
  }
  std::string imo, bow, port;
  if (!cursor.token(imo) || !cursor.token(bow) || !cursor.token(port) || !cursor.at_end() ||
      !to_int(imo, v.imo) || !to_int(bow, v.dim_to_bow) || !to_int(port, v.dim_to_port)) {
    error = "bad numbers after the texts";
    return false;
  }
  return true;
}

}  // namespace

bool read_upload_form(const std::string& body, ReadForm& form, std::string& error) {
  form = ReadForm{};
  const std::size_t first_line = body.find("&line");
  const std::string header = body.substr(0, first_line);
  char version[32] = "";
  int consumed = 0;
  if (std::sscanf(header.c_str(), "Lines=%lld&Reg=%lld&Extracode=%lld&Ver=%31[^&]&Tt=%lld%n",
                  &form.header.lines, &form.header.reg, &form.header.extracode, version,
                  &form.header.tt, &consumed) != 5 ||
      static_cast<std::size_t>(consumed) != header.size()) {
    error = "header does not follow its layout";
    return false;
  }
  form.header.ver = version;

  std::size_t at = first_line;
  while (at != std::string::npos) {
    const std::size_t next = body.find("&line", at + 1);
    const std::string line = body.substr(at, next == std::string::npos ? next : next - at);
    FormLine parsed;
    int prefix = 0;
    if (std::sscanf(line.c_str(), "&line%4d=%n", &parsed.number, &prefix) != 1 || prefix != 10) {
      error = "bad line key: " + line.substr(0, 12);
      return false;
    }
    if (!read_line(line.substr(10), parsed.vessel, error)) {
      error = "line " + std::to_string(parsed.number) + ": " + error;
      return false;
    }
    form.lines.push_back(parsed);
    at = next;
  }
  return true;
}

std::string describe_upload_form(const ReadForm& form) {
  char text[512];
  std::snprintf(text, sizeof text,
                "form from Reg %lld: Lines %lld, Tt %lld, Extracode %lld, Ver %s, %zu lines sent\n",
                form.header.reg, form.header.lines, form.header.tt, form.header.extracode,
                form.header.ver.c_str(), form.lines.size());
  std::string result = text;
  for (const FormLine& line : form.lines) {
    const VesselRecord& v = line.vessel;
    const auto degrees = [](std::int32_t value) { return value / 100000.0; };
    std::snprintf(text, sizeof text,
                  "  %04d mmsi %d heard %d status %d type %d lat %.5f lon %.5f sog %.1f cog %.1f "
                  "heading %d draught %.1f length %d beam %d bow %d port %d imo %d "
                  "name \"%s\" call \"%s\" dest \"%s\" eta \"%s\"\n",
                  line.number, v.mmsi, v.last_heard, v.nav_status, v.ship_type,
                  degrees(v.latitude), degrees(v.longitude), v.sog / 10.0, v.cog / 10.0,
                  v.heading, v.draught / 10.0, v.length, v.beam, v.dim_to_bow, v.dim_to_port,
                  v.imo, v.name, v.call_sign, v.destination, v.eta);
    result += text;
  }
  return result;
}

}  // namespace bv::test
