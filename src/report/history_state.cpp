#include "report/history_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <utility>


namespace bv {

namespace {

constexpr char kMagic[8] = {'B', 'V', 'H', 'I', 'S', 'T', '\r', '\n'};
constexpr std::size_t kHeaderSize = 8 + 4 + 4 + 4;

std::uint32_t crc32(const unsigned char* bytes, std::size_t length) {
  static const auto table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t n = 0; n < 256; ++n) {
      std::uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[n] = c;
    }
    return t;
  }();
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) crc = table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
  return crc ^ 0xFFFFFFFFu;
}

class Writer {
 public:
  void u8(std::uint8_t v) { out_ += static_cast<char>(v); }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void i64(std::int64_t v) { u64(static_cast<std::uint64_t>(v)); }
  void u64(std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out_ += static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  void f32(float v) {
    std::uint32_t u;
    std::memcpy(&u, &v, 4);
    u32(u);
  }
  std::string& text() { return out_; }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

class Reader {
 public:
  Reader(const unsigned char* bytes, std::size_t length) : p_(bytes), end_(bytes + length) {}
  bool ok() const { return ok_; }
  bool at_end() const { return p_ == end_; }
  std::uint8_t u8() { return need(1) ? *p_++ : 0; }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(p_[i]) << (8 * i);
    p_ += 4;
    return v;
  }
  std::int64_t i64() { return static_cast<std::int64_t>(u64()); }
  std::uint64_t u64() {
    if (!need(8)) return 0;
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v |= static_cast<std::uint64_t>(p_[i]) << (8 * i);
    p_ += 8;
    return v;
  }
  float f32() {
    const std::uint32_t u = u32();
    float v;
    std::memcpy(&v, &u, 4);
    return v;
  }
  void fail() { ok_ = false; }

 private:
  bool need(std::size_t n) {
    if (!ok_ || static_cast<std::size_t>(end_ - p_) < n) {
      ok_ = false;
      return false;
    }
    return true;
  }
  const unsigned char* p_;
  const unsigned char* end_;
  bool ok_ = true;
};

// What each slot of a bucket's record holds: a counter's index, or one of these.
constexpr int kVesselsHere = -1;
constexpr int kVesselsOverflowHere = -2;
constexpr std::array<int, kStateSlots> kSlotHolds = [] {
  std::array<int, kStateSlots> holds{};
  holds[kVesselsSlot] = kVesselsHere;
  holds[kVesselsOverflowSlot] = kVesselsOverflowHere;
  for (std::size_t i = 0; i < kCounterCount; ++i) {
    if (kCounterFields[i].state_slot >= 0) {
      holds[static_cast<std::size_t>(kCounterFields[i].state_slot)] = static_cast<int>(i);
    }
  }
  return holds;
}();

// PeriodCounts or const PeriodCounts.
template <typename Counts>
auto& slot_count(Counts& c, int holds) {
  if (holds == kVesselsHere) return c.vessels;
  if (holds == kVesselsOverflowHere) return c.vessels_overflow;
  return c.value[static_cast<std::size_t>(holds)];
}

void put_counts(Writer& w, const PeriodCounts& c) {
  for (int holds : kSlotHolds) w.u32(slot_count(c, holds));
}

PeriodCounts get_counts(Reader& r) {
  PeriodCounts c;
  for (int holds : kSlotHolds) slot_count(c, holds) = r.u32();
  return c;
}

// The counters' totals in the order of their slots, then the input's bytes
// (from version 2 on).
void put_totals(Writer& w, const RunningTotals& t) {
  for (int holds : kSlotHolds) {
    if (holds >= 0) w.u64(t.value[static_cast<std::size_t>(holds)]);
  }
  w.u64(t.input_bytes);
}

RunningTotals get_totals(Reader& r) {
  RunningTotals t;
  for (int holds : kSlotHolds) {
    if (holds >= 0) t.value[static_cast<std::size_t>(holds)] = r.u64();
  }
  t.input_bytes = r.u64();
  return t;
}

void put_set(Writer& w, const MmsiSet& set) {
  w.u32(set.size());
  w.u32(set.overflow());
  set.for_each([&](std::uint32_t mmsi) { w.u32(mmsi); });
}

bool get_set(Reader& r, MmsiSet& set) {
  set.clear();
  const std::uint32_t size = r.u32();
  r.u32();  // the overflow starts afresh: the count is kept in the buckets
  if (size > set.limit()) return false;
  for (std::uint32_t i = 0; i < size && r.ok(); ++i) {
    const std::uint32_t mmsi = r.u32();
    if (mmsi == 0 || !set.insert(mmsi)) return false;
  }
  return r.ok();
}

// Where a bucket of this start belongs; false when the start is not one of
// a period's or the slot is taken already. Onto a ring filled before, the
// later period wins the slot (the earlier one's bytes read into a scratch
// bucket).
template <typename Bucket, std::size_t N>
Bucket* place(std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length, bool onto) {
  if (start < 0 || start % length != 0) return nullptr;
  Bucket& bucket = ring[static_cast<std::size_t>((start / length) % static_cast<std::int64_t>(N))];
  if (onto) {
    static Bucket scratch;
    Bucket& into = bucket.start > start ? scratch : bucket;
    into = Bucket{};
    into.start = start;
    return &into;
  }
  if (bucket.start != -1) return nullptr;
  bucket.start = start;
  return &bucket;
}

void empty(ReceptionHistory& history, std::time_t now) {
  ReceptionHistory::Rings& rings = history.rings();
  rings = ReceptionHistory::Rings{};
  history.minute_set().clear();
  history.hour_set().clear();
  history.day_set().clear();
  history.fading_state() = ReceptionHistory::Fading{};
  history.earlier_totals() = RunningTotals{};
  const std::int64_t minute = now - now % 60;
  history.resume(now, minute, now - now % 3600, now - now % 86400);
}

// The first start of each ring a file holds: the state file beside a
// journal holds these and later, the journal the closed buckets before.
struct Bounds {
  std::int64_t minute;
  std::int64_t hour;  // the hours' counts and their range marks alike
  std::int64_t day;
};
constexpr Bounds kEverything = {INT64_MIN, INT64_MIN, INT64_MIN};

Bounds recent_bounds(std::int64_t minute, std::int64_t hour, std::int64_t day) {
  return {minute, hour - 3600, day};
}
Bounds recent_bounds(const ReceptionHistory& history) {
  return recent_bounds(history.current_minute(), history.current_hour(), history.current_day());
}

void put_range(Writer& w, const HourRange& b) {
  std::uint32_t marks = 0;
  for (const auto& sectors : b.range) {
    for (const RangeMark& mark : sectors) marks += mark.mmsi != 0;
  }
  w.u32(marks);
  for (int c = 0; c < kRangeClasses; ++c) {
    for (int s = 0; s < kSectors; ++s) {
      const RangeMark& mark = b.range[c][s];
      if (mark.mmsi == 0) continue;
      w.u8(static_cast<std::uint8_t>(c));
      w.u8(static_cast<std::uint8_t>(s));
      w.f32(mark.nautical_miles);
      w.u32(mark.mmsi);
    }
  }
  w.u32(b.set_aside);
  w.f32(b.last_set_aside.nautical_miles);
  w.u32(b.last_set_aside.mmsi);
}

bool get_range(Reader& r, HourRange& bucket, std::uint32_t version) {
  const std::uint32_t marks = r.u32();
  if (marks > kRangeClasses * kSectors) return false;
  for (std::uint32_t m = 0; m < marks && r.ok(); ++m) {
    const std::uint8_t range_class = r.u8();
    const std::uint8_t sector = r.u8();
    if (range_class >= kRangeClasses || sector >= kSectors) return false;
    RangeMark& mark = bucket.range[range_class][sector];
    mark.nautical_miles = r.f32();
    mark.mmsi = r.u32();
  }
  if (version >= 2) {
    bucket.set_aside = r.u32();
    bucket.last_set_aside.nautical_miles = r.f32();
    bucket.last_set_aside.mmsi = r.u32();
  }
  return r.ok();
}

template <typename Bucket, std::size_t N>
std::uint32_t held_from(const std::array<Bucket, N>& ring, std::int64_t from) {
  std::uint32_t n = 0;
  for (const Bucket& b : ring) n += b.start != -1 && b.start >= from;
  return n;
}

void put_sizes(Writer& w) {
  w.u32(kMinuteBuckets);
  w.u32(kHourBuckets);
  w.u32(kDayBuckets);
  w.u32(kSectors);
  w.u32(kRangeClasses);
}

bool sizes_agree(Reader& r) {
  return r.u32() == kMinuteBuckets && r.u32() == kHourBuckets && r.u32() == kDayBuckets &&
         r.u32() == kSectors && r.u32() == kRangeClasses;
}

// Which of the vessel sets a file holds: a state file beside a journal
// holds the minute's, the journal the hour's and the day's members.
enum class Sets { all, minute_only };

// The journal a state file was saved with: its name (0 for none) and how
// many of its bytes were written when the state file was.
struct JournalMark {
  std::uint64_t id = 0;
  std::uint64_t length = 0;
};

// The four rings of buckets from the given starts on, each its count and
// then its buckets.
void put_rings(Writer& w, const ReceptionHistory::Rings& rings, const Bounds& from) {
  w.u32(held_from(rings.minutes, from.minute));
  for (const MinuteBucket& b : rings.minutes) {
    if (b.start == -1 || b.start < from.minute) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
  }
  w.u32(held_from(rings.hours, from.hour));
  for (const HourBucket& b : rings.hours) {
    if (b.start == -1 || b.start < from.hour) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
    w.f32(b.range_nm_max);
  }
  w.u32(held_from(rings.ranges, from.hour));
  for (const HourRange& b : rings.ranges) {
    if (b.start == -1 || b.start < from.hour) continue;
    w.i64(b.start);
    put_range(w, b);
  }
  w.u32(held_from(rings.days, from.day));
  for (const DayBucket& b : rings.days) {
    if (b.start == -1 || b.start < from.day) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
  }
}

std::string encode(const ReceptionHistory& history, const Bounds& from, Sets sets,
                   const JournalMark& journal) {
  Writer w;
  w.i64(history.current_minute());
  w.i64(history.current_hour());
  w.i64(history.current_day());
  put_sizes(w);
  const ReceptionHistory::Fading& fading = history.fading();
  w.u8(fading.warned ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(fading.low_hours));
  w.u32(static_cast<std::uint32_t>(fading.percent));
  w.i64(fading.since);

  put_rings(w, history.rings(), from);
  put_set(w, history.minute_set());
  if (sets == Sets::all) {
    put_set(w, history.hour_set());
    put_set(w, history.day_set());
  } else {
    for (int set = 0; set < 2; ++set) {
      w.u32(0);
      w.u32(0);
    }
  }
  put_totals(w, history.totals_so_far());
  w.u64(journal.id);
  w.u64(journal.length);

  const std::string& payload = w.text();
  Writer header;
  header.text().append(kMagic, sizeof kMagic);
  header.u32(kStateVersion);
  header.u32(static_cast<std::uint32_t>(payload.size()));
  header.u32(crc32(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
  return header.text() + payload;
}

// Fills history from the state file's bytes (onto: over what it holds, as
// the journal's last save), without taking the periods up yet: their starts
// go to periods, the version to version.
// The header: magic, version, length and checksum of the body, which
// follows it; null when they hold, else what is wrong.
const char* check_state_header(const std::string& bytes, std::uint32_t& version,
                               std::uint32_t& length) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return "not a state file of this program";
  }
  if (bytes.size() < kHeaderSize) return "truncated";
  Reader header(data + sizeof kMagic, kHeaderSize - sizeof kMagic);
  version = header.u32();
  length = header.u32();
  const std::uint32_t checksum = header.u32();
  if (version > kStateVersion) return "written by a newer version of the program";
  if (version < kOldestStateVersion) return "written by an older version of the program";
  if (bytes.size() < kHeaderSize + length) return "truncated";
  if (bytes.size() > kHeaderSize + length) return "longer than it says";
  if (crc32(data + kHeaderSize, length) != checksum) return "checksum mismatch";
  return nullptr;
}

// The four rings of buckets, each its count and then its buckets; false
// when one is damaged.
bool get_rings(Reader& r, ReceptionHistory::Rings& rings, std::uint32_t version, bool onto) {
  std::uint32_t count = r.u32();
  if (count > kMinuteBuckets) return false;
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    MinuteBucket* bucket = place(rings.minutes, r.i64(), 60, onto);
    if (bucket == nullptr) return false;
    bucket->counts = get_counts(r);
  }
  count = r.u32();
  if (count > kHourBuckets) return false;
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    HourBucket* bucket = place(rings.hours, r.i64(), 3600, onto);
    if (bucket == nullptr) return false;
    bucket->counts = get_counts(r);
    bucket->range_nm_max = r.f32();
  }
  count = r.u32();
  if (count > kRangeHours) return false;
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    HourRange* bucket = place(rings.ranges, r.i64(), 3600, onto);
    if (bucket == nullptr || !get_range(r, *bucket, version)) return false;
  }
  count = r.u32();
  if (count > kDayBuckets) return false;
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    DayBucket* bucket = place(rings.days, r.i64(), 86400, onto);
    if (bucket == nullptr) return false;
    bucket->counts = get_counts(r);
  }
  return true;
}

const char* decode_state(const std::string& bytes, ReceptionHistory& history,
                         std::uint32_t& version, Bounds& periods, JournalMark& journal,
                         bool onto = false) {
  std::uint32_t length = 0;
  if (const char* wrong = check_state_header(bytes, version, length)) return wrong;
  Reader r(reinterpret_cast<const unsigned char*>(bytes.data()) + kHeaderSize, length);
  const std::int64_t minute_start = r.i64();
  const std::int64_t hour_start = r.i64();
  const std::int64_t day_start = r.i64();
  if (!sizes_agree(r)) return "laid out for other sizes";
  ReceptionHistory::Fading& fading = history.fading_state();
  fading.warned = r.u8() != 0;
  fading.low_hours = static_cast<int>(r.u32());
  fading.percent = static_cast<int>(r.u32());
  fading.since = r.i64();

  ReceptionHistory::Rings& rings = history.rings();
  if (!onto) rings = ReceptionHistory::Rings{};
  if (!get_rings(r, rings, version, onto)) return "damaged";
  if (!get_set(r, history.minute_set()) || !get_set(r, history.hour_set()) ||
      !get_set(r, history.day_set())) {
    return "damaged";
  }
  // Version 1 kept no totals: the counters start again from 0.
  history.earlier_totals() = version >= 2 ? get_totals(r) : RunningTotals{};
  if (version >= 3) {
    journal.id = r.u64();
    journal.length = r.u64();
  }
  if (!r.ok() || !r.at_end()) return "damaged";
  // The periods taken up again are the minute's own hour and day, as the
  // history keeps them; a bucket may never lie before the epoch.
  if (minute_start < 0 || minute_start % 60 != 0 || hour_start != minute_start - minute_start % 3600 ||
      day_start != minute_start - minute_start % 86400) {
    return "damaged";
  }
  periods = {minute_start, hour_start, day_start};
  return nullptr;
}

// The journal.

constexpr char kJournalMagic[8] = {'B', 'V', 'J', 'R', 'N', 'L', '\r', '\n'};
constexpr std::size_t kJournalHeaderSize = 8 + 4 + 5 * 4 + 8 + 8 + 4;
constexpr std::size_t kJournalNamesAt = 8 + 4 + 5 * 4;
constexpr std::size_t kRecordHeaderSize = 4 + 4 + 4;
// No record's body is longer: an hour's range with every mark set.
constexpr std::uint32_t kLongestRecordBody = 1 + 1 + 8 + 4 + 4 * kVesselsPerDayLimit;
static_assert(kLongestRecordBody > 1 + 20 + 200 * 1024, "the recent part fits a record");
enum RecordKind : std::uint8_t {
  minute_record = 1,
  hour_record = 2,
  range_record = 3,
  day_record = 4,
  vessels_record = 5,  // u8 1 the hour's set, 2 the day's; i64 its start; u32 n, n MMSIs
  recent_record = 6,   // the recent part, as the state file holds it
};
enum VesselSet : std::uint8_t { hour_vessels = 1, day_vessels = 2 };

// A journal names itself and the one it replaced: a state file saved with
// that one is still served by this one.
std::string journal_header(std::uint64_t id, std::uint64_t replaced) {
  Writer w;
  w.text().append(kJournalMagic, sizeof kJournalMagic);
  w.u32(kJournalVersion);
  put_sizes(w);
  w.u64(id);
  w.u64(replaced);
  w.u32(crc32(reinterpret_cast<const unsigned char*>(w.text().data()), w.text().size()));
  return w.text();
}

void put_record(std::string& out, const Writer& body_writer) {
  const std::string& body = body_writer.text();
  Writer w;
  w.u32(kJournalRecordMark);
  w.u32(static_cast<std::uint32_t>(body.size()));
  w.u32(crc32(reinterpret_cast<const unsigned char*>(body.data()), body.size()));
  out += w.text();
  out += body;
}

// The records of the closed buckets with from <= start < to, oldest first
// within each ring, as the history's rings hold them.
void put_records(std::string& out, const ReceptionHistory& history, const Bounds& from,
                 const Bounds& to) {
  const ReceptionHistory::Rings& rings = history.rings();
  const auto in = [](std::int64_t start, std::int64_t low, std::int64_t high) {
    return start != -1 && start >= low && start < high;
  };
  // Each slot once: the order within a ring does not matter, only that
  // later saves come later.
  const auto each_in_order = [](const auto& ring, auto&& write) {
    for (const auto& bucket : ring) write(bucket);
  };
  each_in_order(rings.days, [&](const DayBucket& b) {
    if (!in(b.start, from.day, to.day)) return;
    Writer w;
    w.u8(day_record);
    w.i64(b.start);
    put_counts(w, b.counts);
    put_record(out, w);
  });
  each_in_order(rings.hours, [&](const HourBucket& b) {
    if (!in(b.start, from.hour, to.hour)) return;
    Writer w;
    w.u8(hour_record);
    w.i64(b.start);
    put_counts(w, b.counts);
    w.f32(b.range_nm_max);
    put_record(out, w);
  });
  each_in_order(rings.ranges, [&](const HourRange& b) {
    if (!in(b.start, from.hour, to.hour)) return;
    Writer w;
    w.u8(range_record);
    w.i64(b.start);
    put_range(w, b);
    put_record(out, w);
  });
  each_in_order(rings.minutes, [&](const MinuteBucket& b) {
    if (!in(b.start, from.minute, to.minute)) return;
    Writer w;
    w.u8(minute_record);
    w.i64(b.start);
    put_counts(w, b.counts);
    put_record(out, w);
  });
}

// The recent part, as the state file holds it, ending a save.
void put_recent(std::string& out, const ReceptionHistory& history) {
  Writer w;
  w.u8(recent_record);
  w.text() += encode(history, recent_bounds(history), Sets::minute_only, JournalMark{});
  put_record(out, w);
}

template <typename Members>
void put_vessels(std::string& out, VesselSet set, std::int64_t start, std::uint32_t count,
                 Members&& members) {
  if (count == 0) return;
  Writer w;
  w.u8(vessels_record);
  w.u8(set);
  w.i64(start);
  w.u32(count);
  members([&](std::uint32_t mmsi) { w.u32(mmsi); });
  put_record(out, w);
}

void put_all_vessels(std::string& out, VesselSet set, std::int64_t start, const MmsiSet& members) {
  put_vessels(out, set, start, members.size(),
              [&](auto&& write) { members.for_each(write); });
}

// A record's bucket into the ring unless the slot holds a later period:
// the journal is in the order it was written, the later record wins.
template <typename Bucket, std::size_t N>
Bucket* slot_for_record(std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length) {
  Bucket& bucket = ring[static_cast<std::size_t>((start / length) % static_cast<std::int64_t>(N))];
  if (bucket.start > start) return nullptr;
  bucket = Bucket{};
  bucket.start = start;
  return &bucket;
}

// A record of the vessels heard in an hour or a day (its kind already
// read); false when it is damaged.
bool take_vessels_record(Reader& r, std::size_t length, ReceptionHistory& history,
                         const Bounds& periods) {
  const std::uint8_t set = r.u8();
  const std::int64_t start = r.i64();
  const std::uint32_t count = r.u32();
  if (!r.ok() || (set != hour_vessels && set != day_vessels) ||
      length != 1 + 1 + 8 + 4 + 4 * static_cast<std::size_t>(count)) {
    return false;
  }
  // Only the periods in progress keep their vessels.
  const bool hour = set == hour_vessels;
  if (start != (hour ? periods.hour : periods.day)) return true;
  MmsiSet& members = hour ? history.hour_set() : history.day_set();
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t mmsi = r.u32();
    if (mmsi == 0) return false;
    members.insert(mmsi);
  }
  return true;
}

// One record's body; false when it is damaged.
bool take_record(const unsigned char* body, std::size_t length, ReceptionHistory& history,
                 const Bounds& before, const Bounds& periods) {
  Reader r(body, length);
  const std::uint8_t kind = r.u8();
  if (kind == recent_record) return true;  // the last is taken before, the rest are past
  if (kind == vessels_record) return take_vessels_record(r, length, history, periods);
  const std::int64_t start = r.i64();
  if (!r.ok() || start < 0) return false;
  ReceptionHistory::Rings& rings = history.rings();
  switch (kind) {
    case minute_record: {
      const PeriodCounts counts = get_counts(r);
      if (!r.ok() || !r.at_end() || start % 60 != 0) return false;
      if (start >= before.minute) return true;  // from a save that did not finish
      if (MinuteBucket* b = slot_for_record(rings.minutes, start, 60)) b->counts = counts;
      return true;
    }
    case hour_record: {
      const PeriodCounts counts = get_counts(r);
      const float range_nm_max = r.f32();
      if (!r.ok() || !r.at_end() || start % 3600 != 0) return false;
      if (start >= before.hour) return true;
      if (HourBucket* b = slot_for_record(rings.hours, start, 3600)) {
        b->counts = counts;
        b->range_nm_max = range_nm_max;
      }
      return true;
    }
    case range_record: {
      HourRange range;
      if (!get_range(r, range, kStateVersion) || !r.at_end() || start % 3600 != 0) return false;
      if (start >= before.hour) return true;
      if (HourRange* b = slot_for_record(rings.ranges, start, 3600)) {
        range.start = start;
        *b = range;
      }
      return true;
    }
    case day_record: {
      const PeriodCounts counts = get_counts(r);
      if (!r.ok() || !r.at_end() || start % 86400 != 0) return false;
      if (start >= before.day) return true;
      if (DayBucket* b = slot_for_record(rings.days, start, 86400)) b->counts = counts;
      return true;
    }
    default:
      return false;
  }
}

std::uint32_t read_u32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// The end of the record at at when it is whole (its mark, length and
// checksum right) before end; 0 when it is not.
std::size_t whole_record_end(const unsigned char* data, std::size_t at, std::size_t end) {
  if (end - at < kRecordHeaderSize || read_u32(data + at) != kJournalRecordMark) return 0;
  const std::uint32_t length = read_u32(data + at + 4);
  if (length > kLongestRecordBody || length > end - at - kRecordHeaderSize) return 0;
  if (crc32(data + at + kRecordHeaderSize, length) != read_u32(data + at + 8)) return 0;
  return at + kRecordHeaderSize + length;
}

// The saves appended after the state file was written end each in the
// recent part as it then stood: the last whole one is taken (onto what the
// state file gave) and its periods go to periods. Returns where it ends, 0
// when there is none.
std::size_t take_last_save(const std::string& bytes, std::size_t from, ReceptionHistory& history,
                           Bounds& periods) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t last = 0, last_end = 0;
  for (std::size_t at = from; at < bytes.size();) {
    const std::size_t next = whole_record_end(data, at, bytes.size());
    if (next == 0) {
      ++at;  // on to the next mark
      continue;
    }
    if (data[at + kRecordHeaderSize] == recent_record) {
      last = at;
      last_end = next;
    }
    at = next;
  }
  if (last_end == 0) return 0;
  const std::size_t body = last + kRecordHeaderSize + 1;
  const std::string recent = bytes.substr(body, last_end - body);
  std::uint32_t version = 0;
  Bounds recent_periods{};
  JournalMark unused;
  if (decode_state(recent, history, version, recent_periods, unused, true) != nullptr) return 0;
  periods = recent_periods;
  return last_end;
}

// The journal's header: magic, version, sizes and checksum, then its own
// name and the name of the journal it replaced. Null when it holds, else
// what is wrong.
const char* check_journal_header(const std::string& bytes, std::uint64_t& id,
                                 std::uint64_t& replaced) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < kJournalHeaderSize || std::memcmp(data, kJournalMagic, sizeof kJournalMagic) != 0) {
    return "not a journal of this program";
  }
  if (read_u32(data + sizeof kJournalMagic) > kJournalVersion) {
    return "written by a newer version of the program";
  }
  const std::string expected = journal_header(0, 0);
  if (std::memcmp(data, expected.data(), kJournalNamesAt) != 0 ||
      crc32(data, kJournalHeaderSize - 4) != read_u32(data + kJournalHeaderSize - 4)) {
    return "laid out for other sizes or damaged";
  }
  Reader names(data + kJournalNamesAt, 16);
  id = names.u64();
  replaced = names.u64();
  return nullptr;
}

// Takes the journal's records into the history: those the state file was
// saved with, or, from the journal that replaced that one, the closed
// periods before the bounds and the vessels of the periods in progress. A
// record whose checksum or contents are wrong is left out; the next record
// is found again by its mark.
JournalTaken take_journal(const std::string& bytes, ReceptionHistory& history, Bounds& periods,
                          const JournalMark& saved_with) {
  JournalTaken taken;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  std::uint64_t id = 0;
  std::uint64_t replaced = 0;
  taken.refused = check_journal_header(bytes, id, replaced);
  if (taken.refused != nullptr) return taken;
  std::size_t end = bytes.size();
  const bool short_of_saved = id == saved_with.id && saved_with.length > bytes.size();
  if (id == saved_with.id) {
    if (saved_with.length < end) end = static_cast<std::size_t>(saved_with.length);
  } else if (replaced != saved_with.id) {
    taken.refused = "not the one the state file was saved with";
    return taken;
  }
  // Every save, the journal's rewriting too, ends in the recent part as it
  // then stood; bytes after the last are from a save that did not finish.
  if (const std::size_t last = take_last_save(bytes, kJournalHeaderSize, history, periods)) {
    end = id == saved_with.id ? std::max(end, last) : last;
  }
  const Bounds before = recent_bounds(periods.minute, periods.hour, periods.day);
  // Past the end, records are only looked at: whole ones are a save that
  // did not finish, a torn one is said all the same.
  std::size_t at = kJournalHeaderSize;
  bool in_damage = false;  // bytes since the last good record are one loss
  while (at < bytes.size()) {
    const bool taking = at < end;
    const std::size_t left = (taking ? end : bytes.size()) - at;
    bool good = false;
    std::uint32_t length = 0;
    if (left >= kRecordHeaderSize && read_u32(data + at) == kJournalRecordMark) {
      length = read_u32(data + at + 4);
      good = length <= kLongestRecordBody && length <= left - kRecordHeaderSize &&
             crc32(data + at + kRecordHeaderSize, length) == read_u32(data + at + 8) &&
             (!taking || take_record(data + at + kRecordHeaderSize, length, history, before, periods));
    }
    if (good) {
      at += kRecordHeaderSize + length;
      in_damage = false;
      continue;
    }
    if (!in_damage) ++taken.records_lost;
    in_damage = true;
    ++at;  // on to the next mark
  }
  // Cut short at a record's end: what followed is lost all the same.
  if (short_of_saved && !in_damage) ++taken.records_lost;
  return taken;
}

const char* decode_with(const std::string& bytes, const std::string* journal,
                        ReceptionHistory& history, std::time_t now, JournalTaken& taken,
                        JournalMark& saved_with) {
  std::uint32_t version = 0;
  Bounds periods{};
  if (const char* refused = decode_state(bytes, history, version, periods, saved_with)) {
    return refused;
  }
  // Up to version 2, or saved without one, the file held every bucket; a
  // journal beside it is from another run.
  if (saved_with.id != 0 && journal != nullptr) taken = take_journal(*journal, history, periods, saved_with);
  history.resume(now, periods.minute, periods.hour, periods.day);
  return nullptr;
}

// Reads a file of ours whole: 0, or an errno value (EFBIG past the largest).
int read_whole(const char* path, std::string& bytes) {
  bytes.clear();
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kLargestStateFile) {
      ::close(fd);
      return EFBIG;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return 0;
}

// Appends bytes to the file at path and flushes them: 0 or an errno value.
int append_durably(const char* path, const std::string& bytes, FlushToStorage flush) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return EINVAL;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return error;
    }
    done += static_cast<std::size_t>(n);
  }
  const int error = flush(fd);
  ::close(fd);
  return error;
}

}  // namespace

std::string encode_history_state(const ReceptionHistory& history) {
  return encode(history, kEverything, Sets::all, JournalMark{});
}

std::string encode_recent_state(const ReceptionHistory& history, std::uint64_t journal_id,
                                std::uint64_t journal_length) {
  return encode(history, recent_bounds(history), Sets::minute_only, {journal_id, journal_length});
}

const char* decode_history_state(const std::string& bytes, ReceptionHistory& history,
                                 std::time_t now) {
  JournalTaken taken;
  return decode_history_state(bytes, nullptr, history, now, taken);
}

const char* decode_history_state(const std::string& bytes, const std::string* journal,
                                 ReceptionHistory& history, std::time_t now, JournalTaken& taken) {
  taken = JournalTaken{};
  JournalMark saved_with;
  const char* refused = decode_with(bytes, journal, history, now, taken, saved_with);
  if (refused != nullptr) empty(history, now);
  return refused;
}

StateFiles::StateFiles(std::string path, std::string journal_path, FlushToStorage flush)
    : path_(std::move(path)), journal_path_(std::move(journal_path)), flush_(flush) {}

StateLoadResult StateFiles::load(ReceptionHistory& history, std::time_t now) {
  StateLoadResult result;
  std::string bytes;
  const int error = read_whole(path_.c_str(), bytes);
  if (error == ENOENT) return result;  // missing: start empty
  if (error != 0 && error != EFBIG) {
    result.outcome = StateLoad::unreadable;
    result.error = error;
    return result;
  }
  std::string journal;
  const std::string* journal_bytes = nullptr;
  if (error == 0) {
    const int journal_error = read_whole(journal_path_.c_str(), journal);
    if (journal_error == 0) {
      journal_bytes = &journal;
    } else if (journal_error == EFBIG) {
      result.journal.refused = "too large to be a journal";
    } else if (journal_error != ENOENT) {
      result.journal_error = journal_error;
    }
  }
  JournalTaken taken;
  JournalMark saved_with;
  const char* refused = error == EFBIG ? "too large to be a state file"
                                       : decode_with(bytes, journal_bytes, history, now, taken, saved_with);
  if (refused == nullptr) {
    // The next journal follows the one this state file was saved with.
    state_names_id_ = saved_with.id;
    result.outcome = StateLoad::loaded;
    if (taken.refused != nullptr || taken.records_lost != 0) result.journal = taken;
    if (result.journal.refused != nullptr) {
      const std::string bad = journal_path_ + ".bad";
      if (::rename(journal_path_.c_str(), bad.c_str()) != 0) result.journal_error = errno;
    }
    return result;
  }
  empty(history, now);
  result.journal = JournalTaken{};
  result.journal_error = 0;
  result.outcome = StateLoad::set_aside;
  result.reason = refused;
  const std::string bad = path_ + ".bad";
  if (::rename(path_.c_str(), bad.c_str()) != 0) result.error = errno;
  return result;
}

int StateFiles::rewrite_journal(const ReceptionHistory& history) {
  // Named after the one the state file on the disk names, so that this
  // journal still serves it should the state file not follow.
  const std::uint64_t id = state_names_id_ + 1;
  std::string bytes = journal_header(id, state_names_id_);
  put_records(bytes, history, kEverything, recent_bounds(history));
  put_all_vessels(bytes, hour_vessels, history.current_hour(), history.hour_set());
  put_all_vessels(bytes, day_vessels, history.current_day(), history.day_set());
  put_recent(bytes, history);
  bytes_written_ += bytes.size();
  const int error = replace_file_durably(journal_path_.c_str(), bytes.data(), bytes.size(), flush_);
  if (error != 0) return error;
  journal_id_ = id;
  journal_length_ = bytes.size();
  rewritten_day_ = history.current_day();
  copy(history.hour_set(), journaled_hour_set_);
  copy(history.day_set(), journaled_day_set_);
  journaled_hour_set_start_ = history.current_hour();
  journaled_day_set_start_ = history.current_day();
  return 0;
}

void StateFiles::copy(const MmsiSet& from, MmsiSet& to) {
  to.clear();
  from.for_each([&](std::uint32_t mmsi) { to.insert(mmsi); });
}

// The members of set not yet in the journal: in journaled, for the period
// it holds (emptied for a new period).
void StateFiles::put_new_vessels(std::string& records, int which, std::int64_t start,
                                 const MmsiSet& set, MmsiSet& journaled, std::int64_t& journaled_start) {
  if (journaled_start != start) {
    journaled.clear();
    journaled_start = start;
  }
  std::uint32_t count = 0;
  set.for_each([&](std::uint32_t mmsi) { count += !journaled.contains(mmsi); });
  put_vessels(records, static_cast<VesselSet>(which), start, count, [&](auto&& write) {
    set.for_each([&](std::uint32_t mmsi) {
      if (!journaled.contains(mmsi)) write(mmsi);
    });
  });
}

int StateFiles::append_to_journal(const std::string& records) {
  bytes_written_ += records.size();
  const int error = append_durably(journal_path_.c_str(), records, flush_);
  if (error == 0) journal_length_ += records.size();
  return error;
}

int StateFiles::save(const ReceptionHistory& history) {
  const Bounds to = recent_bounds(history);
  const Bounds from = {journaled_minute_, journaled_hour_, journaled_day_};
  // Appending is right only while every period the journal holds is as
  // the history has it: not when the clock went back and periods were
  // forgotten, nor over a tail a failed write may have left.
  bool rewrite = !journal_whole_ || history.clock_rewinds() != rewinds_ ||
                 history.current_day() != rewritten_day_ || to.minute < from.minute ||
                 to.hour < from.hour || to.day < from.day;
  if (!rewrite) {
    // What closed, the vessels first heard, and last the recent part: a
    // save is taken only when its end is on the disk.
    std::string records;
    put_records(records, history, from, to);
    std::int64_t hour_start = journaled_hour_set_start_;
    std::int64_t day_start = journaled_day_set_start_;
    put_new_vessels(records, hour_vessels, history.current_hour(), history.hour_set(),
                    journaled_hour_set_, hour_start);
    put_new_vessels(records, day_vessels, history.current_day(), history.day_set(),
                    journaled_day_set_, day_start);
    put_recent(records, history);
    if (append_to_journal(records) != 0) {
      rewrite = true;
    } else {
      copy(history.hour_set(), journaled_hour_set_);
      copy(history.day_set(), journaled_day_set_);
      journaled_hour_set_start_ = hour_start;
      journaled_day_set_start_ = day_start;
    }
  }
  if (rewrite) {
    // The journal whole, then the state file naming it.
    journal_whole_ = false;
    if (const int error = rewrite_journal(history); error != 0) return error;
    const std::string bytes = encode_recent_state(history, journal_id_, journal_length_);
    bytes_written_ += bytes.size();
    if (const int error = replace_file_durably(path_.c_str(), bytes.data(), bytes.size(), flush_)) {
      return error;
    }
    state_names_id_ = journal_id_;
    journal_whole_ = true;
  }
  journaled_minute_ = to.minute;
  journaled_hour_ = to.hour;
  journaled_day_ = to.day;
  rewinds_ = history.clock_rewinds();
  return 0;
}

}  // namespace bv
