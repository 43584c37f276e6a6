// Arbitrary bytes as a state file through the history's reader. Bit 0 of the
// first byte chooses the bytes as they are, or the rest behind a header
// made right for them (magic, version, length and checksum), so that the
// reader's body is reached, not only its checks; bit 1 makes that header
// say the oldest version still read instead of the current one.
//
// A refused file must leave the history empty. A taken one must write back
// bytes that are taken again and written back the same.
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

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t* body = data + 1;
  const std::size_t body_size = size - 1;
  std::string bytes;
  if ((data[0] & 1) != 0) {
    bytes.append(reinterpret_cast<const char*>(body), body_size);
  } else {
    bytes.append("BVHIST\r\n");
    put_u32(bytes, (data[0] & 2) != 0 ? bv::kOldestStateVersion : bv::kStateVersion);
    put_u32(bytes, static_cast<std::uint32_t>(body_size));
    put_u32(bytes, crc32(body, body_size));
    bytes.append(reinterpret_cast<const char*>(body), body_size);
  }

  static const bv::Console console{null_output(), null_output(), {}};
  static bv::StationPosition position(console);
  // One history for every input: it is large, and the reader must leave it
  // either filled from the bytes or empty, whatever it held before.
  static const auto history = std::make_unique<bv::ReceptionHistory>(position, kNow);
  const char* refused = bv::decode_history_state(bytes, *history, kNow);
  if (refused != nullptr) {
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
