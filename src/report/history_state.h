#pragma once
// "--state-file=PATH": the reception history kept across restarts. A binary
// file, little-endian whatever the machine, that says what it is and which
// version wrote it and carries a checksum of everything after its header:
//   "BVHIST\r\n"  magic, 8 bytes
//   u32 version   kStateVersion
//   u32 length    bytes after the header
//   u32 crc32     of those bytes (the zlib polynomial)
// then the periods in progress, the fading state, the buckets held (with
// only the range marks that are set, and from version 2 on the reports set
// aside in each hour), the members of the three MMSI sets and from version 2
// on the counters' totals so far, which go on from there after a restart.
// A version 1 file is still taken: nothing set aside, totals from 0.
// Written beside PATH, flushed to the disk and renamed over it
// (replace_file_durably).
#include <cstdint>
#include <ctime>
#include <string>

#include "report/reception_history.h"

namespace bv {

inline constexpr std::uint32_t kStateVersion = 2;
inline constexpr std::uint32_t kOldestStateVersion = 1;
// Written this often, when the input ends and when the program is stopped.
inline constexpr std::int64_t kStateFileIntervalMs = 10 * 60 * 1000;
// Anything larger is not a state file of ours.
inline constexpr std::size_t kLargestStateFile = 64 * 1024 * 1024;

// The history as the file's bytes.
std::string encode_history_state(const ReceptionHistory& history);

// Fills history from bytes and takes the periods up again at now. Returns
// null, or why the bytes were refused ("truncated", "not a state file",
// "written by a newer version", "checksum mismatch", ...): the history is
// then emptied.
const char* decode_history_state(const std::string& bytes, ReceptionHistory& history,
                                 std::time_t now);

// Writes the state to path, to outlast a power cut; 0 or an errno value.
int write_history_state(const char* path, const ReceptionHistory& history);

// What start-up found at path.
enum class StateLoad { missing, loaded, set_aside, unreadable };
struct StateLoadResult {
  StateLoad outcome = StateLoad::missing;
  const char* reason = nullptr;  // set_aside: why; unreadable: the error text
  int error = 0;                 // unreadable, or set aside but not renamed: errno
};
// Reads path into history. A missing file leaves the history empty; a file
// that is refused is renamed to PATH.bad (the history left empty), never
// read again.
StateLoadResult load_history_state(const char* path, ReceptionHistory& history, std::time_t now);

}  // namespace bv
