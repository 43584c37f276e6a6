#pragma once
// Console output: where lines go and which of them are wanted.
#include <cstdio>

namespace bv {

// The three console flags. Each holds 0 or 1 and every reader tests it for 1.
struct ConsoleFlags {
  int verbose = 0;     // "-v": progress, banner, start-up report, short decoder lines
  int decode_log = 0;  // "-vvv": long decoder lines instead of the short ones
  int http_dump = 0;   // "-vvvv": every request printed before it is sent
  // Decoder lines are printed under verbose; "--log=progress" turns them off.
  int message_lines = 1;

  bool operator==(const ConsoleFlags&) const = default;
};

struct Console {
  std::FILE* out = stdout;
  std::FILE* err = stderr;
  ConsoleFlags flags{};
  // Before each error and warning line when the error stream is the
  // journal's ("<3>" and "<4>"), so it records their priority; empty otherwise.
  const char* error_prefix = "";
  const char* warning_prefix = "";
  // Before each error line printed on the output stream when that stream is
  // the journal's ("<3>"): a refusal at start-up, a rejected or failed upload
  // cycle. Empty otherwise, and the output's bytes are then as ever.
  const char* out_error_prefix = "";

  // Reports a failed system call in the perror form: text, ": ", the error text
  // of errno, line feed, on the error stream.
  void report(const char* text) const;
  // Same, with an explicit error number (an errno value or a failed lookup).
  void report_errno(const char* text, int error_number) const;
  // The same form with a reason of the program's own ("device hung up").
  void report_reason(const char* text, const char* reason) const;
  // A warning in the same form: something is wrong, though nothing failed.
  void warn(const char* text, const char* reason) const;
  // The same form without a priority: news that a fault has cleared.
  void notice(const char* text, const char* reason) const;
};

}  // namespace bv
