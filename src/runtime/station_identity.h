#pragma once
// The station's identity: a serial number hashed from the processor description
// and the user's login names, and a letter derived from it. Derived afresh at
// every start; the inputs themselves never leave the program.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/identity.h"

namespace bv {

inline constexpr std::size_t kMachineTextCapacity = 1024;
inline constexpr std::size_t kIdentityTextCapacity = 255;

// 16-bit shift register with feedback 0x0C75; each byte enters sign-extended.
std::uint16_t identity_hash(std::span<const unsigned char> text);

// 'a' plus the XOR of the serial's four low hexadecimal digits.
char station_letter(int serial);

// "[BvUploader\n<USERNAME>\n<LOGNAME>\n", "(null)" for an unset variable, cut
// at 255 characters. Returns its length; out holds it with a terminator.
std::size_t format_identity_text(const char* username, const char* logname,
                                 char (&out)[kIdentityTextCapacity + 1]);

// Makes the raw bytes read from the processor description into the machine
// text in place and returns its length: up to the first NUL, without any line
// that begins with "cpu MHz" (its value follows frequency scaling, and would
// otherwise change the serial from one start to the next).
std::size_t clean_machine_text(unsigned char* bytes, std::size_t count);

// The identity from already-read inputs (username, logname may be nullptr).
StationIdentity derive_station_identity(std::span<const unsigned char> raw_machine_bytes,
                                        const char* username, const char* logname);

// Reads at most 1024 bytes of path in one request; 0 if it cannot be opened.
std::size_t read_machine_bytes(const char* path, unsigned char (&out)[kMachineTextCapacity]);

// The identity of this machine and user: /proc/cpuinfo, USERNAME and LOGNAME.
StationIdentity derive_station_identity();

}  // namespace bv
