/*
 * Derives a serial number and a letter for the station from the machine's processor description
 * and two user names. The text is cleaned, joined with the names and hashed, and the letter is
 * then folded from the serial, so the same inputs give the same identity on every start. Changing
 * any byte or the order of the parts can give a station a new identity.
 */
#include "runtime/station_identity.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bv {

// A 16-bit shift register: each byte moves h left by one, and a bit pushed out at the top folds
// back as 0x0C75. From 0, the bytes 0x41, 0x42 give 0x0041, then 0x0082 ^ 0x0042 = 0x00C0. Empty
// text gives 0.
std::uint16_t identity_hash(std::span<const unsigned char> text) {
  std::uint16_t h = 0;
  for (const unsigned char byte : text) {
    const bool top_bit = (h & 0x8000u) != 0;
    h = static_cast<std::uint16_t>(h << 1);
    if (top_bit) h ^= 0x0C75u;
    // Bytes above 0x7F widen as signed: they flip the whole high half as well.
    h ^= static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(byte)));
  }
  return h;
}

char station_letter(int serial) {
  const unsigned s = static_cast<unsigned>(serial);
  // XORs the four lowest hex digits, giving 'a' to 'p'; 0x1234 gives 4 ^ 3 ^ 2 ^ 1 = 4, so 'e'.
  // Higher bits have no effect.
  const unsigned digit = (s ^ (s >> 4) ^ (s >> 8) ^ (s >> 12)) & 0xFu;
  return static_cast<char>('a' + digit);
}

std::size_t format_identity_text(const char* username, const char* logname,
                                 char (&out)[kIdentityTextCapacity + 1]) {
  const int n = std::snprintf(out, sizeof out, "[BvUploader\n%s\n%s\n",
                              username ? username : "(null)", logname ? logname : "(null)");
  if (n < 0) {
    out[0] = '\0';
    return 0;
  }
  // snprintf returns the length it wanted, so a cut text is counted as the capacity, without its
  // terminator.
  return static_cast<std::size_t>(n) < sizeof out ? static_cast<std::size_t>(n)
                                                  : kIdentityTextCapacity;
}

// Compacts in place and returns the new length, which is never larger than count. Text from the
// first NUL on is ignored. Lines starting with "cpu MHz" go because the clock rate varies between
// reads and would change the hash: "a\ncpu MHz: 1\nb\n" becomes "a\nb\n", length 4.
std::size_t clean_machine_text(unsigned char* bytes, std::size_t count) {
  static constexpr char kDropped[] = "cpu MHz";
  static constexpr std::size_t kDroppedLength = sizeof kDropped - 1;
  if (const void* nul = std::memchr(bytes, '\0', count)) {
    count = static_cast<std::size_t>(static_cast<const unsigned char*>(nul) - bytes);
  }

  std::size_t kept = 0;
  std::size_t line_start = 0;
  while (line_start < count) {
    const void* lf = std::memchr(bytes + line_start, '\n', count - line_start);
    const std::size_t line_end =
        lf ? static_cast<std::size_t>(static_cast<const unsigned char*>(lf) - bytes) + 1 : count;
    const std::size_t line_length = line_end - line_start;
    const bool dropped = line_length >= kDroppedLength &&
                         std::memcmp(bytes + line_start, kDropped, kDroppedLength) == 0;
    if (!dropped) {
      // Source and target can overlap once a line has been dropped, hence memmove.
      std::memmove(bytes + kept, bytes + line_start, line_length);
      kept += line_length;
    }
    line_start = line_end;
  }
  return kept;
}

StationIdentity derive_station_identity(std::span<const unsigned char> raw_machine_bytes,
                                        const char* username, const char* logname) {
  // Room for both parts at their largest; cleaning only shortens the first, so the second always
  // fits behind it.
  unsigned char hashed[kMachineTextCapacity + kIdentityTextCapacity];
  const std::size_t raw_count = raw_machine_bytes.size() < kMachineTextCapacity
                                    ? raw_machine_bytes.size()
                                    : kMachineTextCapacity;
  if (raw_count > 0) std::memcpy(hashed, raw_machine_bytes.data(), raw_count);
  const std::size_t machine_length = clean_machine_text(hashed, raw_count);

  char identity_text[kIdentityTextCapacity + 1];
  const std::size_t identity_length = format_identity_text(username, logname, identity_text);
  std::memcpy(hashed + machine_length, identity_text, identity_length);

  StationIdentity identity;
  identity.StationSerial =
      kSerialBase + identity_hash(std::span(hashed, machine_length + identity_length));
  identity.StationLetter = station_letter(identity.StationSerial);
  return identity;
}

// ---- Edge: the file and the environment -------------------------------------------------

std::size_t read_machine_bytes(const char* path, unsigned char (&out)[kMachineTextCapacity]) {
  // A file that cannot be opened counts as 0 bytes, and the identity then rests on the two names
  // alone.
  std::FILE* file = std::fopen(path, "r");
  if (file == nullptr) return 0;
  const std::size_t count = std::fread(out, 1, sizeof out, file);
  std::fclose(file);
  return count;
}

StationIdentity derive_station_identity() {
  unsigned char machine[kMachineTextCapacity];
  const std::size_t count = read_machine_bytes("/proc/cpuinfo", machine);
  return derive_station_identity(std::span<const unsigned char>(machine, count),
                                 std::getenv("USERNAME"), std::getenv("LOGNAME"));
}

}  // namespace bv
