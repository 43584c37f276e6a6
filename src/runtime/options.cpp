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

// ---- Values -------------------------------------------------------------------

// A whole number made of digits only, between 1 and max.
static bool read_count(const char* text, long max, int& value) {
  return read_digits(text, 1, static_cast<std::uint64_t>(max), value);
}

// ---- The test vessel ------------------------------------------------------------

void place_test_vessel(Vessels& vessels, Clock& clock) {
  vessels.reset_pending_report();
  VesselRecord& report = vessels.PendingReport;
  report.mmsi = kTestVesselMmsi;
  std::memcpy(report.name, "VENK ALGARVE        ", kNameLength + 1);
  std::memcpy(report.call_sign, "NOCALL ", kCallSignLength + 1);
  report.latitude = 3719500;    // 37.195 degrees north
  report.longitude = -860000;   // 8.6 degrees west
  report.last_heard = static_cast<std::int32_t>(clock.now());
  vessels.commit_pending_report();
}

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
  // A rate given here faces the usual check, even after "--baud".
  if (read_decimal(value, context.settings.BaudRate) != nullptr) {
    context.settings.baud_checked = false;
  }
  return std::nullopt;
}

static std::optional<int> apply_test_mode(const char*, OptionContext& context) {
  context.settings.TestMode = 1;
  place_test_vessel(context.vessels, context.clock);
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

// ---- Long options ----------------------------------------------------------------

static std::optional<int> refuse(OptionContext& context, const char* line) {
  std::fprintf(context.out, "%s%s\n", context.refusal_prefix, line);
  return kExitBadCommandLine;
}

static std::optional<int> apply_device(const char* value, OptionContext& context) {
  // A path cut short would name another file: refuse it instead.
  if (value == nullptr || *value == '\0' || std::strlen(value) >= kDevicePathCapacity) {
    return refuse(context,
                  "Device path invalid in the command line; write --device=PATH, the path in "
                  "the same argument.");
  }
  std::strcpy(context.settings.device_override, value);
  return std::nullopt;
}

// "--server=HOST[:PORT]" or "[ADDRESS][:PORT]": the name is resolved at every
// upload, port 80 unless given. An IPv6 address keeps its brackets, as the
// host header and the messages write it.
static std::optional<int> apply_server(const char* value, OptionContext& context) {
  UploadSettings& upload = context.settings.upload;
  static constexpr char kServerRefused[] =
      "Server invalid in the command line; write --server=HOST or --server=HOST:PORT "
      "(an IPv6 address in brackets: --server=[ADDRESS]:PORT).";
  char host[sizeof upload.ServerHostName - 2];
  int port = 80;
  if (!read_host_and_port(value, false, true, host, sizeof host, port)) {
    return refuse(context, kServerRefused);
  }
  const char* format = std::strchr(host, ':') != nullptr ? "[%s]" : "%s";
  std::snprintf(upload.ServerHostName, sizeof upload.ServerHostName, format, host);
  upload.server_port = port;
  upload.resolve_host_name = true;
  return std::nullopt;
}

// A count of seconds, 1 to longest; the refusal when it is not one.
static std::optional<int> apply_seconds(const char* value, long longest, int& seconds,
                                        OptionContext& context, const char* refusal) {
  if (!read_count(value, longest, seconds)) return refuse(context, refusal);
  return std::nullopt;
}

inline constexpr long kLongestUploadTimeout = 3600;

static std::optional<int> apply_upload_timeout(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestUploadTimeout, context.settings.upload.upload_timeout_seconds,
                       context,
                       "Upload time-out invalid in the command line; write "
                       "--upload-timeout=SECONDS, 1 to 3600.");
}

// "--baud=N": the usual rates and the faster ones of USB receivers.
static std::optional<int> apply_baud(const char* value, OptionContext& context) {
  int rate = 0;
  if (!read_count(value, 1000000, rate) || !wide_speed_for_baud(rate)) {
    return refuse(context,
                  "Baud rate invalid in the command line; --baud= takes 2400, 4800, 9600, "
                  "19200, 38400, 57600, 115200 or 230400.");
  }
  context.settings.BaudRate = rate;
  context.settings.baud_checked = true;
  return std::nullopt;
}

static std::optional<int> apply_flow(const char* value, OptionContext& context) {
  if (value != nullptr && std::strcmp(value, "rtscts") == 0) {
    context.settings.flow = FlowControl::rts_cts;
  } else if (value != nullptr && std::strcmp(value, "none") == 0) {
    context.settings.flow = FlowControl::none;
  } else {
    return refuse(context,
                  "Flow control invalid in the command line; write --flow=rtscts or --flow=none.");
  }
  return std::nullopt;
}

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
    // Only this machine's programs reach a port bound to the loopback address.
    std::strcpy(parsed.host, "127.0.0.1");
    if (!read_host_port(value + 6, false, parsed)) return false;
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

inline constexpr long kLongestKeepalive = 3600;

// "--feed-keepalive=S": how long a TCP feed may be silent before it is probed.
static std::optional<int> apply_feed_keepalive(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestKeepalive, context.settings.input.keepalive_seconds, context,
                       "Feed keepalive invalid in the command line; write "
                       "--feed-keepalive=SECONDS, 1 to 3600.");
}

static std::optional<int> apply_wait_for_device(const char* value, OptionContext& context) {
  if (value != nullptr) return refuse(context, "Write --wait-for-device alone, without a value.");
  context.settings.wait_for_device = true;
  return std::nullopt;
}

// "--log=progress": the banner, start-up report, upload results, statistics,
// warnings and errors, but no line per message: what a journal wants.
// "--log=warnings": warnings and errors only.
static std::optional<int> apply_log(const char* value, OptionContext& context) {
  if (value != nullptr && std::strcmp(value, "progress") == 0) {
    context.flags.verbose = 1;
    context.flags.message_lines = 0;
  } else if (value == nullptr || std::strcmp(value, "warnings") != 0) {
    return refuse(context, "Log level invalid in the command line; write --log=progress or "
                           "--log=warnings.");
  }
  context.settings.receiver_warnings = true;
  return std::nullopt;
}

static std::optional<int> apply_status_file(const char* value, OptionContext& context) {
  if (value == nullptr || *value == '\0' ||
      std::strlen(value) >= sizeof context.settings.status_file) {
    return refuse(context, "Status file invalid in the command line; write --status-file=PATH.");
  }
  std::strcpy(context.settings.status_file, value);
  return std::nullopt;
}

// "--history-file", "--metrics-file", "--state-file": a path each.
template <std::size_t N>
static std::optional<int> apply_path(const char* value, char (&path)[N], OptionContext& context,
                                     const char* refusal) {
  if (value == nullptr || *value == '\0' || std::strlen(value) >= N) return refuse(context, refusal);
  std::strcpy(path, value);
  return std::nullopt;
}

static std::optional<int> apply_history_file(const char* value, OptionContext& context) {
  return apply_path(value, context.settings.history_file, context,
                    "History file invalid in the command line; write --history-file=PATH.");
}

static std::optional<int> apply_metrics_file(const char* value, OptionContext& context) {
  return apply_path(value, context.settings.metrics_file, context,
                    "Metrics file invalid in the command line; write --metrics-file=PATH.");
}

static std::optional<int> apply_state_file(const char* value, OptionContext& context) {
  return apply_path(value, context.settings.state_file, context,
                    "State file invalid in the command line; write --state-file=PATH.");
}

static std::optional<int> apply_station_position(const char* value, OptionContext& context) {
  if (!parse_station_position(value, context.settings.station_position)) {
    return refuse(context,
                  "Station position invalid in the command line; write "
                  "--station-position=LAT,LON in decimal degrees, e.g. 54.32,-8.05 (south and "
                  "west negative).");
  }
  context.settings.station_position_given = true;
  return std::nullopt;
}

inline constexpr long kLongestStatsInterval = 86400;

static std::optional<int> apply_stats(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestStatsInterval, context.settings.stats_seconds, context,
                       "Statistics interval invalid in the command line; write --stats=SECONDS, "
                       "1 to 86400.");
}

static std::optional<int> apply_roster_size(const char* value, OptionContext& context) {
  int size = 0;
  if (value == nullptr || !read_count(value, kRosterMaxSize, size) || size < kRosterMinSize) {
    return refuse(context, "Roster size invalid in the command line; write --roster-size=N, 100 to "
                           "65536 stations.");
  }
  context.settings.roster_size = size;
  return std::nullopt;
}

static std::optional<int> apply_roster_file(const char* value, OptionContext& context) {
  return apply_path(value, context.settings.roster_file, context,
                    "Roster file invalid in the command line; write --roster-file=PATH.");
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

static std::optional<int> apply_listen(const char* value, OptionContext& context) {
  ForwardTarget target;
  if (!parse_listen_target(value, target)) {
    return refuse(context,
                  "Listening port invalid in the command line; write --listen=tcp://[ADDR:]PORT "
                  "(json+tcp:// for decoded messages as JSON).");
  }
  ForwardSettings& forward = target.json ? context.settings.json_forward : context.settings.forward;
  forward.listen = target;
  forward.listen_given = true;
  return std::nullopt;
}

static std::optional<int> apply_forward_tags(const char* value, OptionContext& context) {
  if (value != nullptr) return refuse(context, "Write --forward-tags alone, without a value.");
  context.settings.forward.tags = true;
  return std::nullopt;
}

// "--web=[ADDR:]PORT": the station's page.
static std::optional<int> apply_web(const char* value, OptionContext& context) {
  if (!parse_web_address(value, context.settings.web)) {
    return refuse(context, "Web address invalid in the command line; write --web=[ADDR:]PORT "
                           "(an IPv6 ADDR in brackets: --web=[::1]:8080).");
  }
  return std::nullopt;
}

static std::optional<int> apply_web_root(const char* value, OptionContext& context) {
  if (value == nullptr || *value == '\0' || std::strlen(value) >= sizeof context.settings.web.root) {
    return refuse(context, "Web root invalid in the command line; write --web-root=DIR.");
  }
  std::strcpy(context.settings.web.root, value);
  return std::nullopt;
}

static std::optional<int> apply_web_tiles(const char* value, OptionContext& context) {
  if (value == nullptr || *value == '\0' ||
      std::strlen(value) >= sizeof context.settings.web.tiles) {
    return refuse(context, "Map tile address invalid in the command line; write "
                           "--web-tiles=URL with {z}, {x} and {y} in it.");
  }
  std::strcpy(context.settings.web.tiles, value);
  return std::nullopt;
}

static std::optional<int> apply_web_public(const char* value, OptionContext& context) {
  if (value != nullptr) return refuse(context, "Write --web-public alone, without a value.");
  context.settings.web.public_view = true;
  return std::nullopt;
}

static std::optional<int> apply_alert_command(const char* value, OptionContext& context) {
  return apply_path(value, context.settings.alert_command, context,
                    "Alert command invalid in the command line; write --alert-command=PATH.");
}

static std::optional<int> apply_alert_url(const char* value, OptionContext& context) {
  AlertUrl url;
  if (!parse_alert_url(value, url)) {
    return refuse(context, "Alert URL invalid in the command line; write "
                           "--alert-url=http://HOST[:PORT][/PATH] (an IPv6 address in brackets).");
  }
  std::snprintf(context.settings.alert_url, sizeof context.settings.alert_url, "%s", value);
  return std::nullopt;
}

static std::optional<int> apply_push(const char* value, OptionContext& context) {
  AlertUrl url;
  if (!parse_alert_url(value, url)) {
    return refuse(context, "Push URL invalid in the command line; write "
                           "--push=http://HOST[:PORT][/PATH] (an IPv6 address in brackets).");
  }
  std::snprintf(context.settings.push_url, sizeof context.settings.push_url, "%s", value);
  return std::nullopt;
}

inline constexpr long kLongestPushInterval = 86400;

static std::optional<int> apply_push_interval(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestPushInterval, context.settings.push_interval_seconds, context,
                       "Push interval invalid in the command line; write "
                       "--push-interval=SECONDS, 1 to 86400.");
}

inline constexpr long kLongestAlertTimeout = 3600;
inline constexpr long kLongestAlertInterval = 86400;

static std::optional<int> apply_alert_timeout(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestAlertTimeout, context.settings.alert_timeout_seconds, context,
                       "Alert time-out invalid in the command line; write "
                       "--alert-timeout=SECONDS, 1 to 3600.");
}

static std::optional<int> apply_alert_interval(const char* value, OptionContext& context) {
  return apply_seconds(value, kLongestAlertInterval, context.settings.alert_interval_seconds,
                       context,
                       "Alert interval invalid in the command line; write "
                       "--alert-interval=SECONDS, 1 to 86400.");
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

// The one-letter options first, then the long ones; "--help" lists them in
// this order.
static constexpr OptionRow kOptions[] = {
    {"-c", apply_com_port, "-cN", "serial port N: the device /dev/ttyS<N-1> (default 1)"},
    {"-b", apply_short_baud, "-bN", "line speed: 2400, 4800, 9600, 19200 or 38400 (default)"},
    {"-t", apply_test_mode, "-t", "place a test vessel in the table and keep it fresh"},
    {"-v", apply_verbose, "-v", "progress messages, a short line per decoded message"},
    {"-vvv", nullptr, "-vvv", "a long line per decoded message instead"},
    {"-vvvv", nullptr, "-vvvv", "also print every upload request"},
    {"-i", apply_extra_code, "-iC", "extra code character C, sent in every upload (default 0)"},
    {"-p", apply_short_server, "-pA.B.C.D", "collection server address (default 127.0.0.1)"},
    {"--device", apply_device, "--device=PATH",
     "read the receiver at PATH instead of /dev/ttyS<N-1>"},
    {"--baud", apply_baud, "--baud=N", "line speed; 57600, 115200 and 230400 allowed too"},
    {"--flow", apply_flow, "--flow=rtscts|none", "serial flow control (default rtscts)"},
    {"--input", apply_input, "--input=SOURCE",
     "read sentences from udp://[ADDR:]PORT (ADDR by default\n"
     "127.0.0.1), tcp://HOST:PORT, a FILE, or - (standard\n"
     "input) instead of the serial port"},
    {"--server", apply_server, "--server=HOST[:PORT]",
     "collection server by name, looked up at every upload\n"
     "(port 80 unless given)"},
    {"--upload-timeout", apply_upload_timeout, "--upload-timeout=S",
     "longest an upload cycle may take, seconds (default 10)"},
    {"--feed-keepalive", apply_feed_keepalive, "--feed-keepalive=S",
     "probe a tcp:// feed silent for S seconds; it counts as\n"
     "lost after about twice that (default 60)"},
    {"--wait-for-device", apply_wait_for_device, "--wait-for-device",
     "wait for a device missing at start-up instead of ending"},
    {"--log", apply_log, "--log=progress",
     "progress, results, warnings and errors, but no line per\n"
     "message; --log=warnings: warnings and errors only"},
    {"--status-file", apply_status_file, "--status-file=PATH",
     "keep the station's state in PATH as JSON"},
    {"--stats", apply_stats, "--stats=S", "print a statistics line every S seconds"},
    {"--station-position", apply_station_position, "--station-position=LAT,LON",
     "where the station stands, in decimal degrees\n"
     "(default: learnt from the receiver's own fixes)"},
    {"--history-file", apply_history_file, "--history-file=PATH",
     "reception over 48 hours, 90 days and by bearing, as\n"
     "JSON in PATH, rewritten once a minute"},
    {"--metrics-file", apply_metrics_file, "--metrics-file=PATH",
     "counters and states for Prometheus's textfile\n"
     "collector, rewritten once a minute"},
    {"--state-file", apply_state_file, "--state-file=PATH",
     "keep the reception history across restarts in PATH"},
    {"--roster-size", apply_roster_size, "--roster-size=N",
     "stations the roster of every station heard keeps\n"
     "(default 4096; 100 to 65536)"},
    {"--roster-file", apply_roster_file, "--roster-file=PATH",
     "that roster as JSON in PATH, rewritten once a minute"},
    {"--forward", apply_forward, "--forward=DEST",
     "send every verified sentence on to udp://HOST:PORT or\n"
     "tcp://HOST:PORT; repeat for up to 8 destinations;\n"
     "json+udp:// or json+tcp://: each decoded message as\n"
     "a line of JSON instead (up to 8 more)"},
    {"--listen", apply_listen, "--listen=tcp://[ADDR:]PORT",
     "serve the same sentences to up to 16 local\n"
     "programs on PORT (ADDR by default 127.0.0.1);\n"
     "json+tcp://[ADDR:]PORT: the decoded messages as JSON"},
    {"--forward-tags", apply_forward_tags, "--forward-tags",
     "put a tag block with the receive time and the\n"
     "station's serial before each forwarded sentence"},
    {"--status", apply_status, "--status[=PATH]",
     "tell the running station's state from its status file\n"
     "(default /run/bvuploader/status.json), then exit"},
    {"--web", apply_web, "--web=[ADDR:]PORT",
     "serve the station's page, its status, history, roster\n"
     "and metrics over HTTP on PORT (ADDR by default\n"
     "127.0.0.1; IPv6 in brackets, [::1]:8080)"},
    {"--web-root", apply_web_root, "--web-root=DIR",
     "the page's files (default: the installed ones)"},
    {"--web-tiles", apply_web_tiles, "--web-tiles=URL",
     "map tiles the browser fetches (default OpenStreetMap's)"},
    {"--web-public", apply_web_public, "--web-public",
     "a page for others: the station's position rounded to\n"
     "0.1 degree, no distances, bearings, device or server\n"
     "names, no metrics"},
    {"--push", apply_push, "--push=URL",
     "post the roster as JSON to URL, an\n"
     "http://HOST[:PORT][/PATH], every --push-interval"},
    {"--push-interval", apply_push_interval, "--push-interval=S",
     "seconds between two pushes (default 60); each\n"
     "given up after 10 s or S, the shorter"},
    {"--alert-command", apply_alert_command, "--alert-command=PATH",
     "run PATH (no arguments, no shell) when a part of the\n"
     "station's health changes level; the change is in its\n"
     "environment (BVUPLOADER_PART, _LEVEL, _REASON, ...)"},
    {"--alert-url", apply_alert_url, "--alert-url=URL",
     "post the same changes as JSON to URL, an\n"
     "http://HOST[:PORT][/PATH]; tried up to 5 times"},
    {"--alert-timeout", apply_alert_timeout, "--alert-timeout=S",
     "kill an alert command still running after S seconds,\n"
     "give up an alert post after S seconds (default 30)"},
    {"--alert-interval", apply_alert_interval, "--alert-interval=S",
     "at most one alert per part in S seconds (default 60);\n"
     "at most 10 alerts in any 10 minutes"},
    {"--print-serial", apply_print_serial, "--print-serial",
     "print the station's serial and letter, then exit"},
    {"--help", apply_help, "--help", "print this text, then exit"},
    {"--version", apply_version, "--version", "print the version, then exit"},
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
        if (std::optional<int> status = option->apply(value, context)) return status;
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
