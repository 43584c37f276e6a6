// Arbitrary bytes as a state file, or as the journal beside one, through
// the history's reader. The first byte chooses:
//   bit 2 clear: the rest is the state file. Bit 0 takes the bytes as they
//     are, else the rest goes behind a header made right for them (magic,
//     version, length and checksum), so that the reader's body is reached,
//     not only its checks; bit 1 makes that header say the oldest version
//     still read, bit 3 version 2, instead of the current one.
//   bit 2 set: the rest is the journal beside a state file saved with it
//     (all its bytes). Bit 0 takes the bytes as they are, else they go
//     behind a journal header made right, as records made right: each a
//     u16 length and that many bytes of body. Bit 1 makes the journal one
//     that replaced the one the state file was saved with.
//
// A refused file must leave the history empty; a journal, whatever it
// holds, never makes the state file beside it refused. A taken one must
// write back bytes that are taken again and written back the same.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/console.h"
#include "report/history_state.h"
#include "report/reception_history.h"
#include "report/station_position.h"

namespace {

constexpr std::time_t kNow = 1700000000;
constexpr std::uint64_t kJournalId = 7;

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "state_file_fuzz: %s\n", what);
  std::abort();
}

std::FILE* null_output() {
  static std::FILE* out = std::fopen("/dev/null", "w");
  return out;
}

std::uint32_t crc32(const std::uint8_t* bytes, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}
std::uint32_t crc32(const std::string& bytes) {
  return crc32(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u64(std::string& out, std::uint64_t value) {
  put_u32(out, static_cast<std::uint32_t>(value));
  put_u32(out, static_cast<std::uint32_t>(value >> 32));
}

std::string journal_made_right(const std::uint8_t* body, std::size_t size, bool replacing) {
  std::string out("BVJRNL\r\n");
  put_u32(out, bv::kJournalVersion);
  for (std::uint32_t n : {static_cast<std::uint32_t>(bv::kMinuteBuckets),
                          static_cast<std::uint32_t>(bv::kHourBuckets),
                          static_cast<std::uint32_t>(bv::kDayBuckets),
                          static_cast<std::uint32_t>(bv::kSectors),
                          static_cast<std::uint32_t>(bv::kRangeClasses)}) {
    put_u32(out, n);
  }
  put_u64(out, replacing ? kJournalId + 1 : kJournalId);
  put_u64(out, replacing ? kJournalId : kJournalId - 1);
  put_u32(out, crc32(out));
  for (std::size_t at = 0; at + 2 <= size;) {
    std::size_t length = body[at] | static_cast<std::size_t>(body[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    const std::string record(reinterpret_cast<const char*>(body + at), length);
    at += length;
    put_u32(out, bv::kJournalRecordMark);
    put_u32(out, static_cast<std::uint32_t>(record.size()));
    put_u32(out, crc32(record));
    out += record;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  static const bv::Console console{null_output(), null_output(), {}};
  static bv::StationPosition position(console);
  // One history for every input: it is large, and the reader must leave it
  // either filled from the bytes or empty, whatever it held before.
  static const auto history = std::make_unique<bv::ReceptionHistory>(position, kNow);

  std::string bytes;
  std::string journal;
  const bool journal_mode = (data[0] & 4) != 0;
  if (journal_mode) {
    journal = (data[0] & 1) != 0
                  ? std::string(reinterpret_cast<const char*>(body), body_size)
                  : journal_made_right(body, body_size, (data[0] & 2) != 0);
    // The state file as a run saves it beside the journal: a vessel heard
    // this minute, the periods at kNow.
    static const auto recent = [] {
      auto made = std::make_unique<bv::ReceptionHistory>(position, kNow);
      made->minute_set().insert(244000001);
      return made;
    }();
    bytes = bv::encode_recent_state(*recent, kJournalId, journal.size());
  } else if ((data[0] & 1) != 0) {
    bytes.append(reinterpret_cast<const char*>(body), body_size);
  } else {
    bytes.append("BVHIST\r\n");
    const std::uint32_t version = (data[0] & 2) != 0   ? bv::kOldestStateVersion
                                  : (data[0] & 8) != 0 ? 2u
                                                       : bv::kStateVersion;
    put_u32(bytes, version);
    put_u32(bytes, static_cast<std::uint32_t>(body_size));
    put_u32(bytes, crc32(body, body_size));
    bytes.append(reinterpret_cast<const char*>(body), body_size);
  }

  bv::JournalTaken taken;
  const char* refused =
      bv::decode_history_state(bytes, journal_mode ? &journal : nullptr, *history, kNow, taken);
  if (refused != nullptr) {
    if (journal_mode) fail("a state file of the program's own writing refused");
    if (history->vessels_today() != 0) fail("a refused file left vessels in the history");
    return 0;
  }
  const std::string written = bv::encode_history_state(*history);
  if (const char* why = bv::decode_history_state(written, *history, kNow)) {
    std::fprintf(stderr, "state_file_fuzz: %s\n", why);
    fail("its own writing refused");
  }
  if (bv::encode_history_state(*history) != written) fail("read and written back differently");
  return 0;
}
