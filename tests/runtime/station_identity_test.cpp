/*
 * Checks how a machine description and two user names become a station's serial number and letter.
 * The text loses its clock-speed lines, the names are appended as a short block, the whole is
 * hashed to 16 bits, and the serial is that hash added to a base; the letter follows from the
 * serial alone. Each step is tested by itself, then derive_station_identity is compared with a
 * serial rebuilt through identity_hash. Those later comparisons would agree even if the hash
 * itself changed, so the fixed vectors are what pin its values.
 */
#include "runtime/station_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace bv::test {
namespace {

// The span only views the string, so the string must outlive it. A temporary passed inside a call
// is fine, because it lives until the full expression ends.
std::span<const unsigned char> bytes_of(const std::string& text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

TEST(IdentityHash, KnownVectors) {
  const struct {
    const char* what;
    std::string text;
    std::uint16_t hash;
    char letter;
  } cases[] = {
      {"empty", "", 0x0000, 'e'},
      {"short text, no feedback", "abc", 0x0123, 'a'},
      {"the feedback taps", "abcdefghijklmnopqrstuvwxyz", 0x86CB, 'a'},
      {"bytes above 0x7F widen as signed", "\xC3\xA9", 0x0C5A, 'o'},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint16_t hash = identity_hash(bytes_of(c.text));
    EXPECT_EQ(c.hash, hash);
    EXPECT_EQ(c.letter, station_letter(kSerialBase + hash));
  }
}

TEST(StationLetter, EndsOfTheRangeAndEvenSpread) {
  EXPECT_EQ('e', station_letter(100000));
  EXPECT_EQ('i', station_letter(165535));
  std::array<int, 16> counts{};
  for (int serial = 100000; serial <= 165535; ++serial) {
    const char letter = station_letter(serial);
    // Both bounds are asserted before the letter becomes an index; one outside 'a' to 'p' would
    // reach past the 16 counters.
    ASSERT_GE(letter, 'a');
    ASSERT_LE(letter, 'p');
    ++counts[static_cast<std::size_t>(letter - 'a')];
  }
  for (std::size_t i = 0; i < counts.size(); ++i) {
    SCOPED_TRACE(static_cast<char>('a' + i));
    // The range holds 65536 serials, one per possible 16-bit hash, so each of the 16 letters must
    // come up 4096 times.
    EXPECT_EQ(65536 / 16, counts[i]);
  }
}

// A null name is written as "(null)" and an empty one as an empty line, so the two give different
// texts to hash.
TEST(IdentityText, NamesOrUnsetMarkers) {
  const struct {
    const char* username;
    const char* logname;
    std::string text;
  } cases[] = {
      {nullptr, nullptr, "[BvUploader\n(null)\n(null)\n"},
      {"ann", nullptr, "[BvUploader\nann\n(null)\n"},
      {nullptr, "bob", "[BvUploader\n(null)\nbob\n"},
      {"ann", "bob", "[BvUploader\nann\nbob\n"},
      {"", "", "[BvUploader\n\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    char out[kIdentityTextCapacity + 1];
    EXPECT_EQ(c.text.size(), format_identity_text(c.username, c.logname, out));
    EXPECT_EQ(c.text, out);
  }
}

TEST(IdentityText, LongNamesAreCutAt255Characters) {
  const std::string username(300, 'u');
  const std::string whole = "[BvUploader\n" + username + "\nbob\n";
  char out[kIdentityTextCapacity + 1];
  // The '#' filling means the terminating NUL has to come from the call, not from a zero already
  // in the buffer.
  std::memset(out, '#', sizeof out);
  // The result is the length after the cut, not the length the full text would have had. The
  // heading line takes 12 of the 255 characters, so 243 of the 300 'u' remain and the second name
  // drops out entirely.
  EXPECT_EQ(kIdentityTextCapacity, format_identity_text(username.c_str(), "bob", out));
  EXPECT_EQ(whole.substr(0, kIdentityTextCapacity), out);

  // The serial of such a user is the hash of the cut text.
  const StationIdentity identity = derive_station_identity({}, username.c_str(), "bob");
  EXPECT_EQ(kSerialBase + identity_hash(bytes_of(whole.substr(0, kIdentityTextCapacity))),
            identity.StationSerial);
}

// The cases holding a NUL pass an explicit length of 16, since building the string from the
// literal alone would stop at that NUL.
TEST(MachineText, DropsCpuMhzLinesAndStopsAtNul) {
  const struct {
    const char* what;
    std::string raw;
    std::string kept;
  } cases[] = {
      {"no such line", "processor\t: 0\nmodel name\t: X\n", "processor\t: 0\nmodel name\t: X\n"},
      {"one line among others", "model\t: 1\ncpu MHz\t\t: 2400.000\ncache size\t: 8 KB\n",
       "model\t: 1\ncache size\t: 8 KB\n"},
      {"first line, and several", "cpu MHz\t: 800.1\nA\ncpu MHz\t: 3100.9\nB\n", "A\nB\n"},
      {"last line cut short by the read", "A\ncpu MHz\t\t: 24", "A\n"},
      {"only at a line start", "x cpu MHz: 1\ncpu mhz: 2\ncpu MH\n",
       "x cpu MHz: 1\ncpu mhz: 2\ncpu MH\n"},
      {"the text ends at the first NUL", std::string("A\n\0cpu MHz: 1\nB\n", 16), "A\n"},
      {"a NUL inside the line ends the text there",
       std::string("A\ncpu MHz: 1\0\nB\n", 16), "A\n"},
      {"empty", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleaning works in place, so each case gets a writable copy; only the first `length` bytes
    // are the result.
    std::string buffer = c.raw;
    const std::size_t length =
        clean_machine_text(reinterpret_cast<unsigned char*>(buffer.data()), buffer.size());
    EXPECT_EQ(c.kept, buffer.substr(0, length));
  }
}

TEST(DeriveStationIdentity, HashesMachineTextThenIdentityText) {
  const std::string machine = "processor\t: 0\ncpu MHz\t\t: 1200.000\nflags\t: fpu\n";
  const StationIdentity identity = derive_station_identity(bytes_of(machine), "ann", "bob");
  // The expected input is one unbroken run: the kept machine lines, then the names block, with
  // nothing added between.
  const std::string hashed = "processor\t: 0\nflags\t: fpu\n[BvUploader\nann\nbob\n";
  const int serial = kSerialBase + identity_hash(bytes_of(hashed));
  EXPECT_EQ(serial, identity.StationSerial);
  EXPECT_EQ(station_letter(serial), identity.StationLetter);

  // A frequency change alone leaves the serial as it was.
  const std::string rescaled = "processor\t: 0\ncpu MHz\t\t: 3400.125\nflags\t: fpu\n";
  EXPECT_EQ(serial, derive_station_identity(bytes_of(rescaled), "ann", "bob").StationSerial);
  // Any other change of input moves it.
  EXPECT_NE(serial, derive_station_identity(bytes_of(machine), "bob", "ann").StationSerial);
}

TEST(DeriveStationIdentity, NoMachineTextAndNoNames) {
  const StationIdentity identity = derive_station_identity({}, nullptr, nullptr);
  EXPECT_EQ(kSerialBase + identity_hash(bytes_of("[BvUploader\n(null)\n(null)\n")),
            identity.StationSerial);
}

TEST(DeriveStationIdentity, OnlyTheFirst1024BytesCount) {
  // The text fills the capacity exactly, so the bytes appended below fall wholly past the cut and
  // must leave the serial alone.
  std::string machine(kMachineTextCapacity, 'm');
  const int serial = derive_station_identity(bytes_of(machine), "a", "b").StationSerial;
  machine += "anything beyond";
  EXPECT_EQ(serial, derive_station_identity(bytes_of(machine), "a", "b").StationSerial);
}

TEST(ReadMachineBytes, ReadsAtMost1024BytesOrNothing) {
  // A writable array, because mkstemp replaces the X's in place with the name it chose.
  char path[] = "/tmp/bv_cpuinfo_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  const std::string content(1500, 'c');
  ASSERT_EQ(static_cast<ssize_t>(content.size()), write(fd, content.data(), content.size()));
  close(fd);
  unsigned char out[kMachineTextCapacity];
  EXPECT_EQ(kMachineTextCapacity, read_machine_bytes(path, out));
  std::remove(path);
  // With the file gone the read reports zero bytes rather than an error, and deriving from an
  // empty machine text still yields a serial.
  EXPECT_EQ(0u, read_machine_bytes(path, out));
}

}  // namespace
}  // namespace bv::test
