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

// How a long option reads its value; the checks and the refusals follow
// from it.
enum class OptionKind {
  custom,   // a handler of its own: the one-letter options and a few long ones
  answer,   // prints an answer (--help, --version) and ends the program
  flag,     // "--name" alone; a value is refused
  path,     // a non-empty text that fits its field: a path, a folder, a URL
  seconds,  // digits only, 1 to most
  count,    // digits only, least to most
  choice,   // one of the words its row lists
  parsed,   // read by a function of its own: an address, a position, a URL
};

struct OptionContext;

// A word of a choice and what it chooses.
struct OptionChoice {
  const char* word;
  int value;
};

// One row of the option table, and of "--help". A one-letter option ("-c")
// takes its value in the same argument ("-c4"); a long one is "--name" alone
// or "--name=value" (the value nullptr without '='). A custom or answering
// row's handler returns an exit status when the program must end, nothing
// to carry on; a custom row without one only adds a line to "--help". Of the
// fields after help, each kind reads those its comment names.
struct OptionRow {
  const char* name;   // "-c", "--device"
  OptionKind kind;
  const char* usage;  // as "--help" shows it: "-cN", "--device=PATH"
  const char* help;   // its lines beside the usage, '\n' between them
  // What a value it cannot take is told (a flag's line is made from its name).
  const char* refusal = nullptr;
  std::optional<int> (*apply)(const char* value, OptionContext& context) = nullptr;  // custom, answer
  std::span<char> (*text)(Settings& settings) = nullptr;                             // path
  int& (*number)(Settings& settings) = nullptr;                                      // seconds, count
  long least = 1;                                                                    // count
  long most = 0;                                                                     // seconds, count
  bool& (*flag)(Settings& settings) = nullptr;                                       // flag
  std::span<const OptionChoice> choices = {};                                        // choice
  void (*choose)(int value, OptionContext& context) = nullptr;                       // choice
  bool (*parse)(const char* value, Settings& settings) = nullptr;                    // parsed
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
