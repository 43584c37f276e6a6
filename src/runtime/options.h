#pragma once
// The command line: one-letter options matched by their first two characters,
// and GNU-style long options ("--name=value") from a table.
#include <cstdio>
#include <optional>
#include <span>

#include "common/argument_text.h"
#include "common/clock.h"
#include "common/console.h"
#include "common/exit_status.h"
#include "common/identity.h"
#include "runtime/settings.h"
#include "vessels/test_vessel.h"  // kTestVesselMmsi, which "-t" places

namespace bv {

// What the command line can reach besides the settings: the printed echoes,
// the identity and the clock for the options that answer.
struct OptionContext {
  Settings& settings;
  ConsoleFlags& flags;  // "-v", "-vvv", "-vvvv"
  const StationIdentity& identity;  // derived before the options, for "--print-serial"
  std::FILE* out;
  Clock& clock;
  // Before each refusal line: "<3>" when the output is the journal's.
  const char* refusal_prefix = "";
};

// One row of the option table, and of "--help". A one-letter option ("-c")
// takes its value in the same argument ("-c4"); a long one is "--name" alone
// or "--name=value". The handler gets the value (for a long option nullptr
// without '=') and returns an exit status when the program must end, nothing
// to carry on. A row without a handler only adds a line to "--help".
struct OptionRow {
  const char* name;   // "-c", "--device"
  std::optional<int> (*apply)(const char* value, OptionContext& context);
  const char* usage;  // as "--help" shows it: "-cN", "--device=PATH"
  const char* help;   // its lines beside the usage, '\n' between them
};

// Every long option the command line knows, in the order "--help" lists them.
std::span<const OptionRow> long_options();

// The text "--help" prints: every option, one-letter and long.
const char* usage_text();

// Reads the value of "--input": "udp://[ADDR:]PORT", "tcp://HOST:PORT", "-"
// for standard input, or a file's path. False (choice untouched) when malformed.
bool parse_input_choice(const char* value, InputChoice& choice);

// Reads every element of argv, element 0 included, in order. Later options
// override earlier ones; arguments that match nothing are ignored. Returns an
// exit status when an option ends the program.
std::optional<int> parse_command_line(int argc, char** argv, OptionContext& context);

// Numbers in "-c", "-b" and "-p" are read like "%d" (read_decimal, from
// common/argument_text.h); those of the long options are digits only.

}  // namespace bv
