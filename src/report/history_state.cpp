#include "report/history_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/replace_file.h"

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

void put_counts(Writer& w, const PeriodCounts& c) {
  w.u32(c.sentences);
  w.u32(c.dropped_checksum);
  w.u32(c.dropped_framing);
  w.u32(c.dropped_fragment);
  for (std::uint32_t n : c.messages) w.u32(n);
  w.u32(c.vessels);
  w.u32(c.vessels_overflow);
  w.u32(c.uploads_ok);
  w.u32(c.uploads_rejected);
  w.u32(c.uploads_failed);
}

PeriodCounts get_counts(Reader& r) {
  PeriodCounts c;
  c.sentences = r.u32();
  c.dropped_checksum = r.u32();
  c.dropped_framing = r.u32();
  c.dropped_fragment = r.u32();
  for (std::uint32_t& n : c.messages) n = r.u32();
  c.vessels = r.u32();
  c.vessels_overflow = r.u32();
  c.uploads_ok = r.u32();
  c.uploads_rejected = r.u32();
  c.uploads_failed = r.u32();
  return c;
}

// The counters' totals, in this order (from version 2 on).
void put_totals(Writer& w, const RunningTotals& t) {
  w.u64(t.sentences);
  w.u64(t.dropped_checksum);
  w.u64(t.dropped_framing);
  w.u64(t.dropped_fragment);
  for (std::uint64_t n : t.messages) w.u64(n);
  w.u64(t.uploads_ok);
  w.u64(t.uploads_rejected);
  w.u64(t.uploads_failed);
  w.u64(t.input_bytes);
}

RunningTotals get_totals(Reader& r) {
  RunningTotals t;
  t.sentences = r.u64();
  t.dropped_checksum = r.u64();
  t.dropped_framing = r.u64();
  t.dropped_fragment = r.u64();
  for (std::uint64_t& n : t.messages) n = r.u64();
  t.uploads_ok = r.u64();
  t.uploads_rejected = r.u64();
  t.uploads_failed = r.u64();
  t.input_bytes = r.u64();
  return t;
}

template <typename Bucket, std::size_t N>
std::uint32_t held(const std::array<Bucket, N>& ring) {
  std::uint32_t n = 0;
  for (const Bucket& b : ring) n += b.start != -1;
  return n;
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
// a period's or the slot is taken already.
template <typename Bucket, std::size_t N>
Bucket* place(std::array<Bucket, N>& ring, std::int64_t start, std::int64_t length) {
  if (start < 0 || start % length != 0) return nullptr;
  Bucket& bucket = ring[static_cast<std::size_t>((start / length) % static_cast<std::int64_t>(N))];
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

const char* decode(const std::string& bytes, ReceptionHistory& history, std::time_t now) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (bytes.size() < sizeof kMagic || std::memcmp(data, kMagic, sizeof kMagic) != 0) {
    return "not a state file of this program";
  }
  if (bytes.size() < kHeaderSize) return "truncated";
  Reader header(data + sizeof kMagic, kHeaderSize - sizeof kMagic);
  const std::uint32_t version = header.u32();
  const std::uint32_t length = header.u32();
  const std::uint32_t checksum = header.u32();
  if (version > kStateVersion) return "written by a newer version of the program";
  if (version < kOldestStateVersion) return "written by an older version of the program";
  if (bytes.size() < kHeaderSize + length) return "truncated";
  if (bytes.size() > kHeaderSize + length) return "longer than it says";
  if (crc32(data + kHeaderSize, length) != checksum) return "checksum mismatch";

  Reader r(data + kHeaderSize, length);
  const std::int64_t minute_start = r.i64();
  const std::int64_t hour_start = r.i64();
  const std::int64_t day_start = r.i64();
  if (r.u32() != kMinuteBuckets || r.u32() != kHourBuckets || r.u32() != kDayBuckets ||
      r.u32() != kSectors || r.u32() != kRangeClasses) {
    return "laid out for other sizes";
  }
  ReceptionHistory::Fading& fading = history.fading_state();
  fading.warned = r.u8() != 0;
  fading.low_hours = static_cast<int>(r.u32());
  fading.percent = static_cast<int>(r.u32());
  fading.since = r.i64();

  ReceptionHistory::Rings& rings = history.rings();
  rings = ReceptionHistory::Rings{};
  std::uint32_t count = r.u32();
  if (count > kMinuteBuckets) return "damaged";
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    MinuteBucket* bucket = place(rings.minutes, r.i64(), 60);
    if (bucket == nullptr) return "damaged";
    bucket->counts = get_counts(r);
  }
  count = r.u32();
  if (count > kHourBuckets) return "damaged";
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    HourBucket* bucket = place(rings.hours, r.i64(), 3600);
    if (bucket == nullptr) return "damaged";
    bucket->counts = get_counts(r);
    bucket->range_nm_max = r.f32();
  }
  count = r.u32();
  if (count > kRangeHours) return "damaged";
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    HourRange* bucket = place(rings.ranges, r.i64(), 3600);
    if (bucket == nullptr) return "damaged";
    const std::uint32_t marks = r.u32();
    if (marks > kRangeClasses * kSectors) return "damaged";
    for (std::uint32_t m = 0; m < marks && r.ok(); ++m) {
      const std::uint8_t range_class = r.u8();
      const std::uint8_t sector = r.u8();
      if (range_class >= kRangeClasses || sector >= kSectors) return "damaged";
      RangeMark& mark = bucket->range[range_class][sector];
      mark.nautical_miles = r.f32();
      mark.mmsi = r.u32();
    }
    if (version >= 2) {
      bucket->set_aside = r.u32();
      bucket->last_set_aside.nautical_miles = r.f32();
      bucket->last_set_aside.mmsi = r.u32();
    }
  }
  count = r.u32();
  if (count > kDayBuckets) return "damaged";
  for (std::uint32_t i = 0; i < count && r.ok(); ++i) {
    DayBucket* bucket = place(rings.days, r.i64(), 86400);
    if (bucket == nullptr) return "damaged";
    bucket->counts = get_counts(r);
  }
  if (!get_set(r, history.minute_set()) || !get_set(r, history.hour_set()) ||
      !get_set(r, history.day_set())) {
    return "damaged";
  }
  // Version 1 kept no totals: the counters start again from 0.
  history.earlier_totals() = version >= 2 ? get_totals(r) : RunningTotals{};
  if (!r.ok() || !r.at_end()) return "damaged";
  // The periods taken up again are the minute's own hour and day, as the
  // history keeps them; a bucket may never lie before the epoch.
  if (minute_start < 0 || minute_start % 60 != 0 || hour_start != minute_start - minute_start % 3600 ||
      day_start != minute_start - minute_start % 86400) {
    return "damaged";
  }
  history.resume(now, minute_start, hour_start, day_start);
  return nullptr;
}

}  // namespace

std::string encode_history_state(const ReceptionHistory& history) {
  Writer w;
  w.i64(history.current_minute());
  w.i64(history.current_hour());
  w.i64(history.current_day());
  w.u32(kMinuteBuckets);
  w.u32(kHourBuckets);
  w.u32(kDayBuckets);
  w.u32(kSectors);
  w.u32(kRangeClasses);
  const ReceptionHistory::Fading& fading = history.fading();
  w.u8(fading.warned ? 1 : 0);
  w.u32(static_cast<std::uint32_t>(fading.low_hours));
  w.u32(static_cast<std::uint32_t>(fading.percent));
  w.i64(fading.since);

  const ReceptionHistory::Rings& rings = history.rings();
  w.u32(held(rings.minutes));
  for (const MinuteBucket& b : rings.minutes) {
    if (b.start == -1) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
  }
  w.u32(held(rings.hours));
  for (const HourBucket& b : rings.hours) {
    if (b.start == -1) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
    w.f32(b.range_nm_max);
  }
  w.u32(held(rings.ranges));
  for (const HourRange& b : rings.ranges) {
    if (b.start == -1) continue;
    w.i64(b.start);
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
  w.u32(held(rings.days));
  for (const DayBucket& b : rings.days) {
    if (b.start == -1) continue;
    w.i64(b.start);
    put_counts(w, b.counts);
  }
  put_set(w, history.minute_set());
  put_set(w, history.hour_set());
  put_set(w, history.day_set());
  put_totals(w, history.totals_so_far());

  const std::string& payload = w.text();
  Writer header;
  header.text().append(kMagic, sizeof kMagic);
  header.u32(kStateVersion);
  header.u32(static_cast<std::uint32_t>(payload.size()));
  header.u32(crc32(reinterpret_cast<const unsigned char*>(payload.data()), payload.size()));
  return header.text() + payload;
}

const char* decode_history_state(const std::string& bytes, ReceptionHistory& history,
                                 std::time_t now) {
  const char* refused = decode(bytes, history, now);
  if (refused != nullptr) empty(history, now);
  return refused;
}

int write_history_state(const char* path, const ReceptionHistory& history) {
  const std::string bytes = encode_history_state(history);
  return replace_file_durably(path, bytes.data(), bytes.size());
}

StateLoadResult load_history_state(const char* path, ReceptionHistory& history, std::time_t now) {
  StateLoadResult result;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return result;  // missing: start empty
    result.outcome = StateLoad::unreadable;
    result.error = errno;
    return result;
  }
  std::string bytes;
  char chunk[65536];
  bool too_large = false;
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      result.outcome = StateLoad::unreadable;
      result.error = errno;
      ::close(fd);
      return result;
    }
    if (n == 0) break;
    if (bytes.size() + static_cast<std::size_t>(n) > kLargestStateFile) {
      too_large = true;
      break;
    }
    bytes.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  const char* refused =
      too_large ? "too large to be a state file" : decode_history_state(bytes, history, now);
  if (refused == nullptr) {
    result.outcome = StateLoad::loaded;
    return result;
  }
  if (too_large) empty(history, now);
  result.outcome = StateLoad::set_aside;
  result.reason = refused;
  const std::string bad = std::string(path) + ".bad";
  if (::rename(path, bad.c_str()) != 0) result.error = errno;
  return result;
}

}  // namespace bv
