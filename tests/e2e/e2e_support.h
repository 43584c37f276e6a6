#pragma once
// Helpers shared by the end-to-end tests: reading back the decoder lines the
// program prints, each of which ends with the UTC time its message arrived.
#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "support/ais_encoder.h"

namespace bv::test {

// A cargo ship's static and voyage report, in two sentences when encoded; the
// console and upload tests both send it.
inline StaticVoyageFields cargo_ship_static_report() {
  return {.mmsi = 248465900,
          .imo = 9843924,
          .call_sign = "9HA4127",
          .name = "ATLANTIC MERIDIAN",
          .ship_type = 71,
          .to_bow = 168,
          .to_stern = 42,
          .to_port = 16,
          .to_starboard = 16,
          .eta_month = 6,
          .eta_day = 5,
          .eta_hour = 21,
          .eta_minute = 30,
          .draught = 105,
          .destination = "ROTTERDAM"};
}

// Guards against a hung child; never a measure of speed.
inline constexpr int kStartPatienceMs = 20000;
// The first upload cycle falls due 60 s after start-up, and the loop looks at
// the clock about once a second; the rest is slack for a loaded machine.
inline constexpr int kFirstCyclePatienceMs = 90000;

// The text split at line feeds, each line without its line feed.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', from)) {
    lines.push_back(text.substr(from, at - from));
    from = at + 1;
  }
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// Everything printed after the first `marker` (all of it when there is none):
// the decoder lines that follow the start-up messages, however the reads of
// the output happened to fall.
inline std::string text_after(const std::string& text, const std::string& marker) {
  const std::size_t at = text.find(marker);
  return at == std::string::npos ? text : text.substr(at + marker.size());
}

// "YYYY-MM-DD HH:MM:SS" (UTC) as Unix seconds, or -1.
inline std::time_t parse_utc(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  if (text.size() != 19 ||
      std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
      consumed != 19) {
    return -1;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return timegm(&tm);
}

// Each line of `text` is its expected line followed by a receive time between
// `earliest` and `latest`, and there are exactly as many lines as expected.
inline ::testing::AssertionResult decoder_lines_are(const std::string& text,
                                                    const std::vector<std::string>& expected,
                                                    std::time_t earliest, std::time_t latest) {
  const std::vector<std::string> lines = lines_of(text);
  if (lines.size() != expected.size()) {
    return ::testing::AssertionFailure()
           << lines.size() << " lines instead of " << expected.size() << ":\n"
           << text;
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    if (line.rfind(expected[i], 0) != 0) {
      return ::testing::AssertionFailure() << "line " << i + 1 << " is\n  " << line
                                           << "\ninstead of\n  " << expected[i] << "<time>";
    }
    const std::time_t at = parse_utc(line.substr(expected[i].size()));
    if (at < earliest || at > latest) {
      return ::testing::AssertionFailure()
             << "line " << i + 1 << " has receive time " << line.substr(expected[i].size())
             << ", outside " << earliest << ".." << latest << " (Unix seconds)";
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace bv::test
