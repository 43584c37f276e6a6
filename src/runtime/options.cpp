#include "runtime/options.h"

#include <cstring>
#include <string>

#include "common/argument_text.h"
#include "input/serial_port.h"
#include "runtime/alert_poster.h"
#include "report/status_summary.h"
#include "runtime/station_identity.h"
#include "common/version.h"

namespace bv {

// ---- One-letter options -----------------------------------------------------------

inline constexpr int kAddressTextCapacity = 31;

// "-p": the dotted address, echoed, then read as four integers whose low 8 bits
// become the octets. Fewer than four integers leave the address as it was.
static void apply_server_address(const char* value, OptionContext& context) {
  char text[kAddressTextCapacity + 1];
  std::size_t length = 0;
  while (length < kAddressTextCapacity && value[length] != '\0') {
    text[length] = value[length];
    ++length;
  }
  text[length] = '\0';
  std::fprintf(context.out, "\nIP %s\n", text);

  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] == '.') text[i] = ' ';
  }
  int numbers[4];
  const char* p = text;
  for (int& number : numbers) {
    p = read_decimal(p, number);
    if (p == nullptr) return;
  }
  UploadSettings& upload = context.settings.upload;
  for (int i = 0; i < 4; ++i) {
    upload.ServerAddress[i] = static_cast<std::uint8_t>(numbers[i] & 0xFF);
  }
  // The later of "-p" and "--server" says where the form goes.
  upload.resolve_host_name = false;
  std::fprintf(context.out, "\nIP = %d - %d - %d - %d\n", numbers[0], numbers[1], numbers[2],
               numbers[3]);
}

static std::optional<int> apply_com_port(const char* value, OptionContext& context) {
  read_decimal(value, context.settings.ComPort);
  return std::nullopt;
}

static std::optional<int> apply_short_baud(const char* value, OptionContext& context) {
  // A rate given here is one of the classic five, even after "--baud".
  if (read_decimal(value, context.settings.BaudRate) != nullptr) {
    context.settings.wide_baud_rates = false;
  }
  return std::nullopt;
}

static std::optional<int> apply_test_mode(const char*, OptionContext& context) {
  // Start-up places the test vessel once the command line is read.
  context.settings.TestMode = 1;
  return std::nullopt;
}

// "-v", "-vvv", "-vvvv": value is what follows "-v".
static std::optional<int> apply_verbose(const char* value, OptionContext& context) {
  context.flags.verbose = 1;
  if (std::strncmp(value, "vv", 2) == 0) context.flags.decode_log = 1;
  if (std::strncmp(value, "vvv", 3) == 0) context.flags.http_dump = 1;
  return std::nullopt;
}

static std::optional<int> apply_extra_code(const char* value, OptionContext& context) {
  // One character, a blank included; "-i" alone gives the terminator, 0.
  context.settings.upload.ExtraCode = static_cast<signed char>(value[0]);
  return std::nullopt;
}

static std::optional<int> apply_short_server(const char* value, OptionContext& context) {
  apply_server_address(value, context);
  return std::nullopt;
}

// ---- Long options read by a function of their own --------------------------------

static std::optional<int> refuse(OptionContext& context, const char* line) {
  std::fprintf(context.out, "%s%s\n", context.refusal_prefix, line);
  return kExitBadCommandLine;
}

// "--server=HOST[:PORT]" or "[ADDRESS][:PORT]": the name is resolved at every
// upload, port 80 unless given. An IPv6 address keeps its brackets, as the
// host header and the messages write it.
static bool read_server(const char* value, Settings& settings) {
  UploadSettings& upload = settings.upload;
  char host[sizeof upload.ServerHostName - 2];
  int port = 80;
  if (!read_host_and_port(value, false, true, host, sizeof host, port)) return false;
  const char* format = std::strchr(host, ':') != nullptr ? "[%s]" : "%s";
  std::snprintf(upload.ServerHostName, sizeof upload.ServerHostName, format, host);
  upload.server_port = port;
  upload.resolve_host_name = true;
  return true;
}

// "--baud=N": the usual rates and the faster ones of USB receivers.
static bool read_baud(const char* value, Settings& settings) {
  int rate = 0;
  if (!read_digits(value, 1, 1000000, rate) || !wide_speed_for_baud(rate)) return false;
  settings.BaudRate = rate;
  settings.wide_baud_rates = true;
  return true;
}

static void choose_flow(int value, OptionContext& context) {
  context.settings.flow = static_cast<FlowControl>(value);
}

// "--log=progress": the banner, start-up report, upload results, statistics,
// warnings and errors, but no line per message: what a journal wants.
// "--log=warnings": warnings and errors only.
static void choose_log(int progress, OptionContext& context) {
  if (progress != 0) {
    context.flags.verbose = 1;
    context.flags.message_lines = 0;
  }
  context.settings.receiver_warnings = true;
}

static constexpr OptionChoice kFlowChoices[] = {{"rtscts", static_cast<int>(FlowControl::rts_cts)},
                                                {"none", static_cast<int>(FlowControl::none)}};
static constexpr OptionChoice kLogChoices[] = {{"progress", 1}, {"warnings", 0}};

// Copies text[0, length) into out when it fits with its terminator.
template <std::size_t N>
static bool copy_text(const char* text, std::size_t length, char (&out)[N]) {
  if (length >= N) return false;
  std::memcpy(out, text, length);
  out[length] = '\0';
  return true;
}

// "HOST:PORT" (host_required) or "[HOST:]PORT"; an IPv6 address in brackets.
static bool read_host_port(const char* text, bool host_required, InputChoice& choice) {
  return read_host_and_port(text, !host_required, false, choice.host, sizeof choice.host,
                            choice.port);
}

bool parse_input_choice(const char* value, InputChoice& choice) {
  if (value == nullptr || *value == '\0') return false;
  InputChoice parsed;
  parsed.keepalive_seconds = choice.keepalive_seconds;  // set by its own option
  if (!copy_text(value, std::strlen(value), parsed.text)) return false;
  if (std::strncmp(value, "udp://", 6) == 0) {
    parsed.kind = InputKind::udp;
    if (!read_host_port(value + 6, false, parsed)) return false;
    // Only this machine's programs reach a port bound to the loopback address.
    if (parsed.host[0] == '\0') std::strcpy(parsed.host, "127.0.0.1");
  } else if (std::strncmp(value, "tcp://", 6) == 0) {
    parsed.kind = InputKind::tcp;
    if (!read_host_port(value + 6, true, parsed)) return false;
  } else if (std::strcmp(value, "-") == 0) {
    parsed.kind = InputKind::standard_input;
  } else {
    parsed.kind = InputKind::file;
    if (!copy_text(value, std::strlen(value), parsed.path)) return false;
  }
  choice = parsed;
  return true;
}

static std::optional<int> apply_input(const char* value, OptionContext& context) {
  if (!parse_input_choice(value, context.settings.input)) {
    const char* hint = "write --input=udp://[ADDR:]PORT, --input=tcp://HOST:PORT, --input=FILE or --input=-";
    if (value != nullptr && std::strncmp(value, "tcp://", 6) == 0) {
      hint = "tcp:// needs HOST:PORT, an IPv6 address in brackets ([ADDRESS]:PORT)";
    } else if (value != nullptr && std::strncmp(value, "udp://", 6) == 0) {
      hint = "udp:// needs [ADDR:]PORT, an IPv6 address in brackets ([ADDRESS]:PORT)";
    }
    std::fprintf(context.out, "%sInput invalid in the command line; %s.\n", context.refusal_prefix,
                 hint);
    return kExitBadCommandLine;
  }
  return std::nullopt;
}

// "--forward=udp://HOST:PORT" or "tcp://HOST:PORT", once per destination;
// after "json+", a destination of the decoded messages (up to 8 more).
static std::optional<int> apply_forward(const char* value, OptionContext& context) {
  ForwardTarget target;
  if (!parse_forward_target(value, target)) {
    return refuse(context,
                  "Forward destination invalid in the command line; write "
                  "--forward=udp://HOST:PORT or --forward=tcp://HOST:PORT (json+udp:// or "
                  "json+tcp:// for decoded messages as JSON).");
  }
  ForwardSettings& forward = target.json ? context.settings.json_forward : context.settings.forward;
  if (forward.target_count == kMaxForwards) {
    return refuse(context, "Too many --forward destinations in the command line; at most 8.");
  }
  forward.targets[forward.target_count++] = target;
  return std::nullopt;
}

static bool read_listen(const char* value, Settings& settings) {
  ForwardTarget target;
  if (!parse_listen_target(value, target)) return false;
  ForwardSettings& forward = target.json ? settings.json_forward : settings.forward;
  forward.listen = target;
  forward.listen_given = true;
  return true;
}

static bool read_station_position(const char* value, Settings& settings) {
  if (!parse_station_position(value, settings.station_position)) return false;
  settings.station_position_given = true;
  return true;
}

static bool read_web(const char* value, Settings& settings) {
  return parse_web_address(value, settings.web);
}

static bool read_alert_url(const char* value, Settings& settings) {
  AlertUrl url;
  if (!parse_alert_url(value, url)) return false;
  std::snprintf(settings.alert_url, sizeof settings.alert_url, "%s", value);
  return true;
}

static bool read_push_url(const char* value, Settings& settings) {
  AlertUrl url;
  if (!parse_alert_url(value, url)) return false;
  std::snprintf(settings.push_url, sizeof settings.push_url, "%s", value);
  return true;
}

// ---- Options that answer and end the program ----------------------------------------

static const char kUsageHead[] =
    "Usage: bvuploader [OPTION]...\n"
    "Reads AIS sentences from a receiver, keeps the latest state of up to 100\n"
    "stations and once a minute posts those heard in the last minute to a\n"
    "collection server. A value follows its option in the same argument.\n"
    "\n";

static const char kUsageTail[] =
    "\n"
    "HOST and ADDR are a name, an IPv4 address, or an IPv6 address in brackets\n"
    "(--forward=udp://[2001:db8::5]:4001); a name may have IPv6 addresses only.\n"
    "\n"
    "Exit status: 0 after --help, --version, --print-serial or the end of a file or\n"
    "standard input; 1 when a lock file shows the port in use, or a file cannot be\n"
    "read to its end; 2 for an invalid command line; 77 with --wait-for-device when\n"
    "this user may not read the device (a second line says what to change); 255 when\n"
    "the serial device, the file or the UDP port cannot be opened (a TCP feed server\n"
    "that is not up yet is tried again). Otherwise the program runs until it is\n"
    "stopped. --status ends with 0 when the station is healthy, 1 when it is not,\n"
    "and 3 when its status file is missing or stale.\n";

static std::optional<int> apply_help(const char*, OptionContext& context);
static std::optional<int> apply_version(const char*, OptionContext& context);
static std::optional<int> apply_status(const char* value, OptionContext& context);
static std::optional<int> apply_print_serial(const char*, OptionContext& context);

// ---- The table -----------------------------------------------------------------------

using Kind = OptionKind;

inline constexpr long kLongestUploadTimeout = 3600;
inline constexpr long kLongestKeepalive = 3600;
inline constexpr long kLongestStatsInterval = 86400;
inline constexpr long kLongestAlertTimeout = 3600;
inline constexpr long kLongestAlertInterval = 86400;
inline constexpr long kLongestPushInterval = 86400;

// The one-letter options first, then the long ones; "--help" lists them in
// this order.
static constexpr OptionRow kOptions[] = {
    {.name = "-c",
     .kind = Kind::custom,
     .usage = "-cN",
     .help = "serial port N: the device /dev/ttyS<N-1> (default 1)",
     .apply = apply_com_port},
    {.name = "-b",
     .kind = Kind::custom,
     .usage = "-bN",
     .help = "line speed: 2400, 4800, 9600, 19200 or 38400 (default)",
     .apply = apply_short_baud},
    {.name = "-t",
     .kind = Kind::custom,
     .usage = "-t",
     .help = "place a test vessel in the table and keep it fresh",
     .apply = apply_test_mode},
    {.name = "-v",
     .kind = Kind::custom,
     .usage = "-v",
     .help = "progress messages, a short line per decoded message",
     .apply = apply_verbose},
    {.name = "-vvv",
     .kind = Kind::custom,
     .usage = "-vvv",
     .help = "a long line per decoded message instead"},
    {.name = "-vvvv",
     .kind = Kind::custom,
     .usage = "-vvvv",
     .help = "also print every upload request"},
    {.name = "-i",
     .kind = Kind::custom,
     .usage = "-iC",
     .help = "extra code character C, sent in every upload (default 0)",
     .apply = apply_extra_code},
    {.name = "-p",
     .kind = Kind::custom,
     .usage = "-pA.B.C.D",
     .help = "collection server address (default 127.0.0.1)",
     .apply = apply_short_server},
    {.name = "--device",
     .kind = Kind::path,
     .usage = "--device=PATH",
     .help = "read the receiver at PATH instead of /dev/ttyS<N-1>",
     .refusal = "Device path invalid in the command line; write --device=PATH, the path in the "
                "same argument.",
     .text = [](Settings& s) { return std::span<char>(s.device_override); }},
    {.name = "--baud",
     .kind = Kind::parsed,
     .usage = "--baud=N",
     .help = "line speed; 57600, 115200 and 230400 allowed too",
     .refusal = "Baud rate invalid in the command line; --baud= takes 2400, 4800, 9600, 19200, "
                "38400, 57600, 115200 or 230400.",
     .parse = read_baud},
    {.name = "--flow",
     .kind = Kind::choice,
     .usage = "--flow=rtscts|none",
     .help = "serial flow control (default rtscts)",
     .refusal = "Flow control invalid in the command line; write --flow=rtscts or --flow=none.",
     .choices = kFlowChoices,
     .choose = choose_flow},
    {.name = "--input",
     .kind = Kind::custom,
     .usage = "--input=SOURCE",
     .help = "read sentences from udp://[ADDR:]PORT (ADDR by default\n"
             "127.0.0.1), tcp://HOST:PORT, a FILE, or - (standard\n"
             "input) instead of the serial port",
     .apply = apply_input},
    {.name = "--server",
     .kind = Kind::parsed,
     .usage = "--server=HOST[:PORT]",
     .help = "collection server by name, looked up at every upload\n"
             "(port 80 unless given)",
     .refusal = "Server invalid in the command line; write --server=HOST or --server=HOST:PORT "
                "(an IPv6 address in brackets: --server=[ADDRESS]:PORT).",
     .parse = read_server},
    {.name = "--upload-timeout",
     .kind = Kind::seconds,
     .usage = "--upload-timeout=S",
     .help = "longest an upload cycle may take, seconds (default 10)",
     .refusal = "Upload time-out invalid in the command line; write --upload-timeout=SECONDS, 1 "
                "to 3600.",
     .number = [](Settings& s) -> int& { return s.upload.upload_timeout_seconds; },
     .most = kLongestUploadTimeout},
    {.name = "--feed-keepalive",
     .kind = Kind::seconds,
     .usage = "--feed-keepalive=S",
     .help = "probe a tcp:// feed silent for S seconds; it counts as\n"
             "lost after about twice that (default 60)",
     .refusal = "Feed keepalive invalid in the command line; write --feed-keepalive=SECONDS, 1 "
                "to 3600.",
     .number = [](Settings& s) -> int& { return s.input.keepalive_seconds; },
     .most = kLongestKeepalive},
    {.name = "--wait-for-device",
     .kind = Kind::flag,
     .usage = "--wait-for-device",
     .help = "wait for a device missing at start-up instead of ending",
     .flag = [](Settings& s) -> bool& { return s.wait_for_device; }},
    {.name = "--log",
     .kind = Kind::choice,
     .usage = "--log=progress",
     .help = "progress, results, warnings and errors, but no line per\n"
             "message; --log=warnings: warnings and errors only",
     .refusal = "Log level invalid in the command line; write --log=progress or --log=warnings.",
     .choices = kLogChoices,
     .choose = choose_log},
    {.name = "--status-file",
     .kind = Kind::path,
     .usage = "--status-file=PATH",
     .help = "keep the station's state in PATH as JSON",
     .refusal = "Status file invalid in the command line; write --status-file=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.status_file); }},
    {.name = "--stats",
     .kind = Kind::seconds,
     .usage = "--stats=S",
     .help = "print a statistics line every S seconds",
     .refusal = "Statistics interval invalid in the command line; write --stats=SECONDS, 1 to "
                "86400.",
     .number = [](Settings& s) -> int& { return s.stats_seconds; },
     .most = kLongestStatsInterval},
    {.name = "--station-position",
     .kind = Kind::parsed,
     .usage = "--station-position=LAT,LON",
     .help = "where the station stands, in decimal degrees\n"
             "(default: learnt from the receiver's own fixes)",
     .refusal = "Station position invalid in the command line; write --station-position=LAT,LON "
                "in decimal degrees, e.g. 54.32,-8.05 (south and west negative).",
     .parse = read_station_position},
    {.name = "--history-file",
     .kind = Kind::path,
     .usage = "--history-file=PATH",
     .help = "reception over 48 hours, 90 days and by bearing, as\n"
             "JSON in PATH, rewritten once a minute",
     .refusal = "History file invalid in the command line; write --history-file=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.history_file); }},
    {.name = "--metrics-file",
     .kind = Kind::path,
     .usage = "--metrics-file=PATH",
     .help = "counters and states for Prometheus's textfile\n"
             "collector, rewritten once a minute",
     .refusal = "Metrics file invalid in the command line; write --metrics-file=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.metrics_file); }},
    {.name = "--state-file",
     .kind = Kind::path,
     .usage = "--state-file=PATH",
     .help = "keep the reception history across restarts in PATH",
     .refusal = "State file invalid in the command line; write --state-file=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.state_file); }},
    {.name = "--roster-size",
     .kind = Kind::count,
     .usage = "--roster-size=N",
     .help = "stations the roster of every station heard keeps\n"
             "(default 4096; 100 to 65536)",
     .refusal = "Roster size invalid in the command line; write --roster-size=N, 100 to 65536 "
                "stations.",
     .number = [](Settings& s) -> int& { return s.roster_size; },
     .least = kRosterMinSize,
     .most = kRosterMaxSize},
    {.name = "--roster-file",
     .kind = Kind::path,
     .usage = "--roster-file=PATH",
     .help = "that roster as JSON in PATH, rewritten once a minute",
     .refusal = "Roster file invalid in the command line; write --roster-file=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.roster_file); }},
    {.name = "--forward",
     .kind = Kind::custom,
     .usage = "--forward=DEST",
     .help = "send every verified sentence on to udp://HOST:PORT or\n"
             "tcp://HOST:PORT; repeat for up to 8 destinations;\n"
             "json+udp:// or json+tcp://: each decoded message as\n"
             "a line of JSON instead (up to 8 more)",
     .apply = apply_forward},
    {.name = "--listen",
     .kind = Kind::parsed,
     .usage = "--listen=tcp://[ADDR:]PORT",
     .help = "serve the same sentences to up to 16 local\n"
             "programs on PORT (ADDR by default 127.0.0.1);\n"
             "json+tcp://[ADDR:]PORT: the decoded messages as JSON",
     .refusal = "Listening port invalid in the command line; write --listen=tcp://[ADDR:]PORT "
                "(json+tcp:// for decoded messages as JSON).",
     .parse = read_listen},
    {.name = "--forward-tags",
     .kind = Kind::flag,
     .usage = "--forward-tags",
     .help = "put a tag block with the receive time and the\n"
             "station's serial before each forwarded sentence",
     .flag = [](Settings& s) -> bool& { return s.forward.tags; }},
    {.name = "--status",
     .kind = Kind::answer,
     .usage = "--status[=PATH]",
     .help = "tell the running station's state from its status file\n"
             "(default /run/bvuploader/status.json), then exit",
     .apply = apply_status},
    {.name = "--web",
     .kind = Kind::parsed,
     .usage = "--web=[ADDR:]PORT",
     .help = "serve the station's page, its status, history, roster\n"
             "and metrics over HTTP on PORT (ADDR by default\n"
             "127.0.0.1; IPv6 in brackets, [::1]:8080)",
     .refusal = "Web address invalid in the command line; write --web=[ADDR:]PORT (an IPv6 ADDR "
                "in brackets: --web=[::1]:8080).",
     .parse = read_web},
    {.name = "--web-root",
     .kind = Kind::path,
     .usage = "--web-root=DIR",
     .help = "the page's files (default: the installed ones)",
     .refusal = "Web root invalid in the command line; write --web-root=DIR.",
     .text = [](Settings& s) { return std::span<char>(s.web.root); }},
    {.name = "--web-tiles",
     .kind = Kind::path,
     .usage = "--web-tiles=URL",
     .help = "map tiles the browser fetches (default OpenStreetMap's)",
     .refusal = "Map tile address invalid in the command line; write --web-tiles=URL with {z}, "
                "{x} and {y} in it.",
     .text = [](Settings& s) { return std::span<char>(s.web.tiles); }},
    {.name = "--web-public",
     .kind = Kind::flag,
     .usage = "--web-public",
     .help = "a page for others: the station's position rounded to\n"
             "0.1 degree, no distances, bearings, device or server\n"
             "names, no metrics",
     .flag = [](Settings& s) -> bool& { return s.web.public_view; }},
    {.name = "--push",
     .kind = Kind::parsed,
     .usage = "--push=URL",
     .help = "post the roster as JSON to URL, an\n"
             "http://HOST[:PORT][/PATH], every --push-interval",
     .refusal = "Push URL invalid in the command line; write --push=http://HOST[:PORT][/PATH] "
                "(an IPv6 address in brackets).",
     .parse = read_push_url},
    {.name = "--push-interval",
     .kind = Kind::seconds,
     .usage = "--push-interval=S",
     .help = "seconds between two pushes (default 60); each\n"
             "given up after 10 s or S, the shorter",
     .refusal = "Push interval invalid in the command line; write --push-interval=SECONDS, 1 to "
                "86400.",
     .number = [](Settings& s) -> int& { return s.push_interval_seconds; },
     .most = kLongestPushInterval},
    {.name = "--alert-command",
     .kind = Kind::path,
     .usage = "--alert-command=PATH",
     .help = "run PATH (no arguments, no shell) when a part of the\n"
             "station's health changes level; the change is in its\n"
             "environment (BVUPLOADER_PART, _LEVEL, _REASON, ...)",
     .refusal = "Alert command invalid in the command line; write --alert-command=PATH.",
     .text = [](Settings& s) { return std::span<char>(s.alert_command); }},
    {.name = "--alert-url",
     .kind = Kind::parsed,
     .usage = "--alert-url=URL",
     .help = "post the same changes as JSON to URL, an\n"
             "http://HOST[:PORT][/PATH]; tried up to 5 times",
     .refusal =
         "Alert URL invalid in the command line; write --alert-url=http://HOST[:PORT][/PATH] "
         "(an IPv6 address in brackets).",
     .parse = read_alert_url},
    {.name = "--alert-timeout",
     .kind = Kind::seconds,
     .usage = "--alert-timeout=S",
     .help = "kill an alert command still running after S seconds,\n"
             "give up an alert post after S seconds (default 30)",
     .refusal = "Alert time-out invalid in the command line; write --alert-timeout=SECONDS, 1 to "
                "3600.",
     .number = [](Settings& s) -> int& { return s.alert_timeout_seconds; },
     .most = kLongestAlertTimeout},
    {.name = "--alert-interval",
     .kind = Kind::seconds,
     .usage = "--alert-interval=S",
     .help = "at most one alert per part in S seconds (default 60);\n"
             "at most 10 alerts in any 10 minutes",
     .refusal = "Alert interval invalid in the command line; write --alert-interval=SECONDS, 1 "
                "to 86400.",
     .number = [](Settings& s) -> int& { return s.alert_interval_seconds; },
     .most = kLongestAlertInterval},
    {.name = "--print-serial",
     .kind = Kind::answer,
     .usage = "--print-serial",
     .help = "print the station's serial and letter, then exit",
     .apply = apply_print_serial},
    {.name = "--help",
     .kind = Kind::answer,
     .usage = "--help",
     .help = "print this text, then exit",
     .apply = apply_help},
    {.name = "--version",
     .kind = Kind::answer,
     .usage = "--version",
     .help = "print the version, then exit",
     .apply = apply_version},
};

static constexpr int kShortOptionRows = 8;

std::span<const OptionRow> long_options() {
  return std::span<const OptionRow>(kOptions).subspan(kShortOptionRows);
}

// Each row: the usage in a column 22 wide (two blanks after a wider one), its
// help beside it, and the help's further lines under its first.
static std::string format_usage() {
  std::string text = kUsageHead;
  for (const OptionRow& row : kOptions) {
    text += "  ";
    text += row.usage;
    const std::size_t width = std::strlen(row.usage);
    text.append(width < 20 ? 22 - width : 2, ' ');
    for (const char* c = row.help; *c != '\0'; ++c) {
      text += *c;
      if (*c == '\n') text.append(24, ' ');
    }
    text += '\n';
  }
  return text + kUsageTail;
}

const char* usage_text() {
  static const std::string text = format_usage();
  return text.c_str();
}


// ---- Reading a value by its kind --------------------------------------------------------

static std::optional<int> choose(const OptionRow& row, const char* value, OptionContext& context) {
  for (const OptionChoice& choice : row.choices) {
    if (value != nullptr && std::strcmp(value, choice.word) == 0) {
      row.choose(choice.value, context);
      return std::nullopt;
    }
  }
  return refuse(context, row.refusal);
}

// Reads value as row's kind into the settings, or refuses it.
static std::optional<int> apply_option(const OptionRow& row, const char* value,
                                       OptionContext& context) {
  Settings& settings = context.settings;
  switch (row.kind) {
    case Kind::custom:
    case Kind::answer:
      return row.apply(value, context);
    case Kind::flag:
      if (value != nullptr) {
        std::fprintf(context.out, "%sWrite %s alone, without a value.\n", context.refusal_prefix,
                     row.name);
        return kExitBadCommandLine;
      }
      row.flag(settings) = true;
      return std::nullopt;
    case Kind::path: {
      // A path cut short would name another file: refuse it instead.
      const std::span<char> field = row.text(settings);
      if (value == nullptr || *value == '\0' || std::strlen(value) >= field.size()) break;
      std::memcpy(field.data(), value, std::strlen(value) + 1);
      return std::nullopt;
    }
    case Kind::seconds:
    case Kind::count: {
      int number = 0;
      if (!read_digits(value, static_cast<std::uint64_t>(row.least),
                       static_cast<std::uint64_t>(row.most), number)) {
        break;
      }
      row.number(settings) = number;
      return std::nullopt;
    }
    case Kind::choice:
      return choose(row, value, context);
    case Kind::parsed:
      if (!row.parse(value, settings)) break;
      return std::nullopt;
  }
  return refuse(context, row.refusal);
}

static std::optional<int> apply_help(const char*, OptionContext& context) {
  std::fputs(usage_text(), context.out);
  return kExitAnswered;
}

static std::optional<int> apply_version(const char*, OptionContext& context) {
  std::fprintf(context.out, "bvuploader %s\n", kVersionText);
  return kExitAnswered;
}

// "--status[=PATH]": the status file told in a few lines; the exit status is
// the verdict (0 healthy, 1 not, 3 no file or a stale one).
static std::optional<int> apply_status(const char* value, OptionContext& context) {
  const char* path = value != nullptr && *value != '\0' ? value : kServiceStatusFile;
  return show_status(path, context.clock.now(), context.out);
}

// The identity is derived before the options are read, so it is known here.
static std::optional<int> apply_print_serial(const char*, OptionContext& context) {
  const int serial = context.identity.StationSerial;
  std::fprintf(context.out, "BU%d %c\n", serial, station_letter(serial));
  return kExitAnswered;
}

// Returns the option that argument names ("--name" or "--name=..."), or nullptr.
static const OptionRow* find_long_option(const char* argument, const char*& value) {
  for (const OptionRow& option : long_options()) {
    if (match_long_option(argument, option.name, value)) return &option;
  }
  return nullptr;
}

// A one-letter option takes the rest of its argument as its value.
static const OptionRow* find_short_option(const char* argument) {
  for (const OptionRow& option : std::span<const OptionRow>(kOptions).first(kShortOptionRows)) {
    if (option.apply != nullptr && std::strncmp(argument, option.name, 2) == 0) return &option;
  }
  return nullptr;
}

// ---- The whole command line ---------------------------------------------------------

std::optional<int> parse_command_line(int argc, char** argv, OptionContext& context) {
  // Element 0, the program's name, is read like any other.
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument == nullptr) continue;
    if (std::strncmp(argument, "--", 2) == 0) {
      const char* value = nullptr;
      if (const OptionRow* option = find_long_option(argument, value)) {
        if (std::optional<int> status = apply_option(*option, value, context)) return status;
      } else if (i > 0) {
        // A mistyped long option would otherwise leave its default in force
        // without a word (the server 127.0.0.1, the port /dev/ttyS0).
        const std::size_t name_length = std::strcspn(argument, "=");
        std::fprintf(context.out, "%sUnknown option %.*s (see --help).\n",
                     context.refusal_prefix, static_cast<int>(name_length), argument);
        return kExitBadCommandLine;
      }
      continue;
    }
    if (const OptionRow* option = find_short_option(argument)) option->apply(argument + 2, context);
  }
  return std::nullopt;
}

}  // namespace bv
