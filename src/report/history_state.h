#pragma once
// "--state-file=PATH": the reception history kept across restarts, in two
// files so that a card is not worn by rewriting 90 days every 10 minutes.
//
// PATH itself, binary, little-endian whatever the machine, says what it is
// and which version wrote it and carries a checksum of everything after its
// header:
//   "BVHIST\r\n"  magic, 8 bytes
//   u32 version   kStateVersion
//   u32 length    bytes after the header
//   u32 crc32     of those bytes (the zlib polynomial)
// then the periods in progress, the fading state, the buckets held (with
// only the range marks that are set, and from version 2 on the reports set
// aside in each hour), the members of the three MMSI sets and from version 2
// on the counters' totals so far, which go on from there after a restart.
// A version 1 file is still taken: nothing set aside, totals from 0. Up to
// version 2 the file held every bucket and was replaced at every save. From
// version 3 on it holds the recent part only (the minute, the hour before
// this one, this hour and this day; the minute's vessels) and ends in the
// journal it was saved with: u64 the journal's id (0: none, the file then
// holds everything), u64 how many of its bytes were written then. It is
// replaced only when the journal is rewritten.
//
// PATH.journal: "BVJRNL\r\n", u32 kJournalVersion, the five ring sizes
// (minute, hour and day buckets, sectors, range classes; u32 each), u64 its
// id, u64 the id of the journal it replaced and a crc32 of those 44 bytes;
// then records, each
//   u32 kJournalRecordMark, u32 length, u32 crc32 of the body, the body:
//   u8 kind (1 minute, 2 hour, 3 an hour's range marks, 4 day), i64 start,
//   then the bucket as PATH has it; u8 5, u8 1 (the hour's vessels) or 2
//   (the day's), i64 the period's start, u32 n and n MMSIs; or u8 6 and the
//   recent part, a whole version 3 state file's bytes.
// A save appends what closed since the last (a minute as it closes, an hour
// once the next has passed: a late report may still reach the hour before
// this one), the vessels first heard in the hour or day since, and last the
// recent part, then flushes the journal: the last whole recent part is
// where the history stands, anything after it a save that did not finish.
// Every day, at the first save of a run and after the clock went back the
// journal is rewritten whole (ending in the recent part too) and then PATH
// replaced to name it; stopped between the two, the new journal names the
// one PATH was saved with as the one it replaced and serves PATH all the
// same. A damaged record loses only itself.
// Both files are replaced through a file beside them, with flushes before
// and after the rename (replace_file_durably).
#include <cstdint>
#include <ctime>
#include <string>

#include "common/replace_file.h"
#include "report/reception_history.h"

namespace bv {

inline constexpr std::uint32_t kStateVersion = 3;
inline constexpr std::uint32_t kOldestStateVersion = 1;
inline constexpr std::uint32_t kJournalVersion = 1;
inline constexpr std::uint32_t kJournalRecordMark = 0x4A525642;  // "BVRJ" as written
// Written this often, when the input ends and when the program is stopped.
inline constexpr std::int64_t kStateFileIntervalMs = 10 * 60 * 1000;
// Anything larger is not a state file of ours.
inline constexpr std::size_t kLargestStateFile = 64 * 1024 * 1024;
// The journal beside the state file.
inline constexpr const char* kJournalSuffix = ".journal";

// The history as one file's bytes: every bucket, nothing in a journal.
std::string encode_history_state(const ReceptionHistory& history);
// The history as PATH holds it beside a journal: only the recent buckets
// and the minute's vessels, saved with the journal of that id when it held
// journal_length bytes.
std::string encode_recent_state(const ReceptionHistory& history, std::uint64_t journal_id,
                                std::uint64_t journal_length);

// What a journal gave.
struct JournalTaken {
  const char* refused = nullptr;    // the whole journal was not taken: why
  std::uint32_t records_lost = 0;   // damaged records left out
};

// Fills history from bytes and takes the periods up again at now. Returns
// null, or why the bytes were refused ("truncated", "not a state file",
// "written by a newer version", "checksum mismatch", ...): the history is
// then emptied. From version 3 on, the closed periods come from journal
// (when given); what it gave goes to taken.
const char* decode_history_state(const std::string& bytes, ReceptionHistory& history,
                                 std::time_t now);
const char* decode_history_state(const std::string& bytes, const std::string* journal,
                                 ReceptionHistory& history, std::time_t now, JournalTaken& taken);

// What start-up found at path.
enum class StateLoad { missing, loaded, set_aside, unreadable };
struct StateLoadResult {
  StateLoad outcome = StateLoad::missing;
  const char* reason = nullptr;  // set_aside: why; unreadable: the error text
  int error = 0;                 // unreadable, or set aside but not renamed: errno
  // The journal, when the state file called for it.
  JournalTaken journal;
  int journal_error = 0;         // could not be read, or set aside but not renamed: errno
};

// The state file and its journal, as one run keeps them.
class StateFiles {
 public:
  // path: the state file; journal_path: the journal (PATH.journal, after
  // the operator's links).
  StateFiles(std::string path, std::string journal_path, FlushToStorage flush = flush_to_storage);

  // Reads the files into history. A missing state file leaves the history
  // empty; one that is refused is renamed to PATH.bad (the history left
  // empty), never read again. A journal that is refused is renamed to
  // PATH.journal.bad, the history keeping what the state file held.
  StateLoadResult load(ReceptionHistory& history, std::time_t now);

  // Saves the history to outlast a power cut: appended to the journal, or
  // the journal rewritten and then the state file replaced. 0 or an errno
  // value; when the journal could not be rewritten the state file is left
  // as it was.
  int save(const ReceptionHistory& history);

  const std::string& path() const { return path_; }
  const std::string& journal_path() const { return journal_path_; }
  // Every byte handed to the files so far.
  std::uint64_t bytes_written() const { return bytes_written_; }

 private:
  int rewrite_journal(const ReceptionHistory& history);
  int append_to_journal(const std::string& records);
  static void copy(const MmsiSet& from, MmsiSet& to);
  static void put_new_vessels(std::string& records, int which, std::int64_t start,
                              const MmsiSet& set, MmsiSet& journaled, std::int64_t& journaled_start);

  std::string path_;
  std::string journal_path_;
  FlushToStorage flush_;
  bool journal_whole_ = false;  // as this run wrote it, nothing torn after it
  std::int64_t journaled_minute_ = 0;  // the bounds of the last save: buckets before
  std::int64_t journaled_hour_ = 0;    // them are in the journal
  std::int64_t journaled_day_ = 0;
  std::int64_t rewritten_day_ = -1;
  std::uint32_t rewinds_ = 0;
  std::uint64_t state_names_id_ = 0;  // the journal the state file on the disk names
  std::uint64_t journal_id_ = 0;      // the journal's, as this run last wrote it whole
  std::uint64_t journal_length_ = 0;  // its bytes, as this run wrote them
  // The vessels of the hour and day in progress the journal holds.
  MmsiSet journaled_hour_set_{kVesselsPerHourLimit};
  MmsiSet journaled_day_set_{kVesselsPerDayLimit};
  std::int64_t journaled_hour_set_start_ = -1;
  std::int64_t journaled_day_set_start_ = -1;
  std::uint64_t bytes_written_ = 0;
};

}  // namespace bv
