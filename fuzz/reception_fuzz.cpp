// Arbitrary bytes through the reception chain: sentence assembler, dispatch,
// decoders and the vessel table, then the upload form built from the table.
//
// The first byte of an input chooses how the rest arrives: bit 0 set sends it
// through the line filter (as file and network inputs do), bit 1 set prints
// the long decoder lines instead of the short ones, bit 2 set keeps a
// reception history (its station position learnt from the input's own fixes,
// or with bit 3 set given), taking in the counters at every line feed; bit 4
// set keeps a roster of every station heard too, of the smallest capacity,
// so that it evicts. The clock advances one second per line feed, so
// stations age and a full table evicts.
//
// After the input the table must keep its invariants: occupied rows run
// unbroken from row 0, no mmsi twice, no NO_DATA, a non-zero last_heard and
// texts of full length; and the form built from the table must
// have its header and one line per fresh row, each line of the fixed layout.
// The history must hold every sentence and message counted, and no more
// vessels in its sets than its limits. The roster must hold each MMSI once,
// no more stations than its capacity, in the order heard, each track within
// its ring; and its document must be JSON.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ais/reception.h"
#include "common/console.h"
#include "report/reception_history.h"
#include "report/roster.h"
#include "report/json_document.h"
#include "report/roster_report.h"
#include "report/station_position.h"
#include "support/fake_clock.h"
#include "upload/upload_form.h"
#include "vessels/vessels.h"

namespace {

constexpr int kStationSerial = 134507;
constexpr int kExtraCode = '0';

[[noreturn]] void fail(const char* what, int row) {
  std::fprintf(stderr, "reception_fuzz: %s (row %d)\n", what, row);
  std::abort();
}

std::FILE* null_output() {
  static std::FILE* null = std::fopen("/dev/null", "w");
  if (null == nullptr) fail("cannot open /dev/null", -1);
  return null;
}

// ---------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------

template <std::size_t N>
bool full_length(const char (&text)[N]) {
  return strnlen(text, N) == N - 1;
}

void check_table(const bv::VesselRows& table) {
  static const bv::VesselRecord kEmpty{};
  int occupied = 0;
  while (occupied < bv::kTableRows && table[occupied].mmsi != 0) ++occupied;
  for (int r = occupied; r < bv::kTableRows; ++r) {
    // Rows past the first empty one have never been written.
    if (std::memcmp(&table[r], &kEmpty, sizeof kEmpty) != 0) fail("row after a gap", r);
  }
  for (int r = 0; r < occupied; ++r) {
    const bv::VesselRecord& row = table[r];
    if (row.mmsi < 1) fail("negative mmsi", r);
    for (int other = 0; other < r; ++other) {
      if (table[other].mmsi == row.mmsi) fail("mmsi in two rows", r);
    }
    const std::int32_t numbers[] = {row.nav_status, row.ship_type,  row.latitude,
                                    row.longitude,  row.sog,        row.cog,
                                    row.heading,    row.draught,    row.length,
                                    row.dim_to_bow, row.beam,       row.dim_to_port,
                                    row.imo,        row.rate_of_turn};
    for (std::int32_t number : numbers) {
      if (number == bv::NO_DATA) fail("NO_DATA in an occupied row", r);
    }
    if (row.last_heard == 0) fail("last_heard 0 in an occupied row", r);
    if (!full_length(row.name) || !full_length(row.call_sign) || !full_length(row.destination) ||
        !full_length(row.eta)) {
      fail("text shorter than its field", r);
    }
  }
}

// ---------------------------------------------------------------------------
// The form: a strict reading of the vessel line's layout
// ---------------------------------------------------------------------------

class LineReader {
 public:
  LineReader(const char* text, int length) : p_(text), end_(text + length) {}

  bool literal(const char* s) {
    const std::size_t n = std::strlen(s);
    if (static_cast<std::size_t>(end_ - p_) < n || std::memcmp(p_, s, n) != 0) return false;
    p_ += n;
    return true;
  }
  // Between min and max decimal digits: the format's width, and the most
  // digits the field's values can have. The value is returned in *value.
  bool digits(int min, int max, long long* value = nullptr) {
    int n = 0;
    long long v = 0;
    // At most max are taken: a longer number then fails on the separator after it.
    while (n < max && p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      v = v * 10 + (*p_ - '0');
      ++p_;
      ++n;
    }
    if (value != nullptr) *value = v;
    return n >= min;
  }
  bool sign() {
    if (p_ == end_ || (*p_ != ' ' && *p_ != '-')) return false;
    ++p_;
    return true;
  }
  // Exactly width printable characters, none of `banned`.
  bool text(int width, const char* banned) {
    if (end_ - p_ < width) return false;
    for (int i = 0; i < width; ++i, ++p_) {
      if (*p_ < 0x20 || *p_ > 0x7E || std::strchr(banned, *p_) != nullptr) return false;
    }
    return true;
  }
  bool at_end() const { return p_ == end_; }
  bool at(char c) const { return p_ < end_ && *p_ == c; }

 private:
  const char* p_;
  const char* end_;
};

// Characters the form never carries in a free text (name, destination) or a
// code text (call sign, ETA); the final pass blanks brackets, slash and dollar.
constexpr char kFreeTextBanned[] = "&=\"'<>[]/$";
constexpr char kCodeTextBanned[] = "&=\"'[]/$";

// One "&line" entry; its number, mmsi and last_heard are returned.
bool read_vessel_line(LineReader& in, long long& number, long long& mmsi, long long& heard) {
  return in.literal("&line") && in.digits(4, 4, &number) && in.literal("=") &&
         in.digits(9, 10, &mmsi) && in.literal(" ") && in.digits(10, 10, &heard) &&
         in.literal(" ") && in.digits(2, 2) &&                       // nav_status 0..15
         in.literal(" ") && in.digits(2, 3) &&                       // ship_type, base 130
         in.literal(" ") && in.sign() && in.digits(2, 2) && in.literal(".") &&
         in.digits(5, 5) && in.literal("0") &&                       // latitude
         in.literal(" ") && in.sign() && in.digits(3, 3) && in.literal(".") &&
         in.digits(5, 5) && in.literal("0") &&                       // longitude
         in.literal(" ") && in.digits(3, 3) && in.literal(".") && in.digits(1, 1) &&  // sog
         in.literal(" ") && in.digits(3, 3) && in.literal(".") && in.digits(1, 1) &&  // cog
         in.literal(" ") && in.digits(3, 3) &&                       // heading 0..511
         in.literal(" ") && in.digits(2, 2) && in.literal(".") && in.digits(1, 1) &&  // draught
         in.literal(" ") && in.digits(3, 4) &&                       // length 0..1022
         in.literal(" ") && in.digits(2, 3) &&                       // beam 0..126
         in.literal(" ") && in.text(bv::kNameLength, kFreeTextBanned) &&
         in.literal(" ") && in.text(bv::kCallSignLength, kCodeTextBanned) &&
         in.literal(" ") && in.text(bv::kDestinationLength, kFreeTextBanned) &&
         in.literal(" ") && in.text(bv::kEtaLength, kCodeTextBanned) &&
         in.literal(" ") && in.digits(7, 7) &&                       // imo, cut to 7 digits
         in.literal(" ") && in.digits(3, 3) &&                       // dim_to_bow 0..511
         in.literal(" ") && in.digits(2, 2);                         // dim_to_port 0..63
}

void check_form(const bv::VesselRows& table, std::time_t now) {
  const int cutoff = static_cast<int>(now) - 60;
  const int count = bv::count_fresh_vessels(table, cutoff);
  if (count == 0) return;
  static bv::UploadForm form;
  bv::build_upload_form(table, count, cutoff, now, kStationSerial, kExtraCode, form);
  if (form.length != static_cast<int>(std::strlen(form.text))) fail("form length", -1);
  if (form.lines_sent != count) fail("a fresh row was not sent", -1);

  char header[128];
  const int header_length =
      std::snprintf(header, sizeof header, "Lines=%d&Reg=%d&Extracode=%d&Ver=2.3&Tt=%d", count,
                    kStationSerial, kExtraCode, static_cast<int>(now));
  if (std::strncmp(form.text, header, static_cast<std::size_t>(header_length)) != 0) {
    fail("form header", -1);
  }
  LineReader in(form.text + header_length, form.length - header_length);
  int row = 0;
  for (int expected = 1; expected <= count; ++expected, ++row) {
    while (row < bv::kTableRows && table[row].last_heard <= cutoff) ++row;
    if (row == bv::kTableRows || table[row].mmsi == 0) fail("more lines than fresh rows", row);
    long long number = 0, mmsi = 0, heard = 0;
    if (!read_vessel_line(in, number, mmsi, heard)) {
      std::fprintf(stderr, "form: %s\n", form.text);
      fail("vessel line layout", row);
    }
    if (number != expected || mmsi != table[row].mmsi || heard != table[row].last_heard) {
      fail("vessel line out of table order", row);
    }
  }
  if (!in.at_end()) fail("text after the last vessel line", -1);
}

// Forwards each decoded message to the history and the roster, as the
// station does when it keeps both.
class BothWatchers final : public bv::MessageWatcher {
 public:
  BothWatchers(bv::MessageWatcher* history, bv::MessageWatcher* roster)
      : history_(history), roster_(roster) {}
  void after_message(const bv::DecodedMessage& message, std::time_t now) override {
    if (history_ != nullptr) history_->after_message(message, now);
    if (roster_ != nullptr) roster_->after_message(message, now);
  }

 private:
  bv::MessageWatcher* history_;
  bv::MessageWatcher* roster_;
};

void check_roster(const bv::Roster& roster, const bv::StationPosition& position, std::time_t now) {
  if (roster.size() > roster.capacity()) fail("roster past its capacity", -1);
  int listed = 0;
  std::time_t newer_heard = now;
  for (const bv::RosterStation* s = roster.latest(); s != nullptr; s = roster.older_than(*s)) {
    if (++listed > roster.size()) fail("roster list longer than its size", listed);
    if (s->mmsi < 1 || s->mmsi > 999999999) fail("roster mmsi out of range", listed);
    if (roster.find(s->mmsi) != s) fail("roster index does not find its station", listed);
    if (s->last_heard > newer_heard) fail("roster list out of the order heard", listed);
    newer_heard = s->last_heard;
    if (s->track_count > bv::kTrackPoints) fail("track past its ring", listed);
  }
  if (listed != roster.size()) fail("roster list shorter than its size", listed);
  bv::RosterContext context;
  context.position = &position;
  context.now = now;
  context.day_start = now - now % 86400;
  const std::string document = bv::format_roster_document(roster, context);
  if (!nlohmann::json::accept(document)) fail("roster document is not JSON", -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  const bool filtered = (mode & 1) != 0;
  const int decode_log = (mode & 2) != 0 ? 1 : 0;

  bv::test::FakeClock clock(1700000000);
  const bv::Console console{null_output(), null_output(), {.verbose = 1, .decode_log = decode_log}};
  // The chain is rebuilt for each input so that a crash reproduces from its input alone.
  bv::Vessels vessels(clock);
  bv::Reception reception(vessels, clock, console);
  const bv::ReceptionStats& stats = reception.stats;
  bv::ByteSink& sink = reception.input(filtered);
  bv::StationPosition position(console);
  std::unique_ptr<bv::ReceptionHistory> history;
  std::unique_ptr<bv::Roster> roster;
  if ((mode & 4) != 0) history = std::make_unique<bv::ReceptionHistory>(position, clock.now());
  if ((mode & 16) != 0) roster = std::make_unique<bv::Roster>(bv::kRosterMinSize);
  BothWatchers watchers(history.get(), roster.get());
  if (history || roster) {
    reception.dispatcher.tell_messages_to(&watchers);
    if ((mode & 8) != 0) {
      position.set_from_option({5450000, 820000});
    } else {
      reception.assembler.tell_dollar_lines_to(&position);
    }
  }

  const bv::UploadCounters no_uploads{};
  for (std::size_t i = 1; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    sink.feed_byte(c);
    if (c == '\n') {
      if (history) history->account(bv::running_totals({stats, no_uploads}), clock.now());
      clock.advance_seconds(1);
    }
  }
  if (filtered) reception.filter.end_of_input();
  check_table(vessels.VesselTable);
  check_form(vessels.VesselTable, clock.now());
  if (roster) check_roster(*roster, position, clock.now());
  if (history) {
    history->account(bv::running_totals({stats, no_uploads}), clock.now());
    // Inputs are far shorter than a day's lines: at most two days are touched.
    std::uint64_t sentences = 0;
    std::uint64_t messages = 0;
    for (std::int64_t day : {history->current_day() - 86400, history->current_day()}) {
      if (const bv::DayBucket* bucket = history->day_bucket(day)) {
        sentences += bucket->counts[bv::Counter::sentences];
        messages += bucket->counts.all_messages();
      }
    }
    if (sentences != stats.sentences_accepted) fail("history lost sentences", -1);
    if (messages != stats.messages()) fail("history lost messages", -1);
    if (history->vessels_today() > bv::kVesselsPerDayLimit) fail("day set past its limit", -1);
    for (const auto& sectors : history->range_over(86400)) {
      for (const bv::RangeMark& mark : sectors) {
        if (mark.mmsi != 0 && !(mark.nautical_miles >= 0 && mark.nautical_miles <= bv::kRangeLimitNm)) {
          fail("range mark out of bounds", -1);
        }
      }
    }
  }
  return 0;
}
