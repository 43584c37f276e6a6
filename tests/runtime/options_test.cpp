#include "runtime/options.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "input/serial_port.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"

namespace bv::test {
namespace {

// What a command line sets: the settings and the console flags.
struct ParsedLine : Settings {
  ConsoleFlags flags{};
};

// Runs the parser on args as argv, element 0 included, with a fresh table.
struct ParseRun {
  explicit ParseRun(std::vector<std::string> args) : arguments(std::move(args)) {
    for (std::string& a : arguments) argv.push_back(a.data());
    argv.push_back(nullptr);
    OptionContext context{settings, settings.flags, identity, out.file(), clock};
    status = parse_command_line(static_cast<int>(arguments.size()), argv.data(), context);
  }

  std::vector<std::string> arguments;
  std::vector<char*> argv;
  FakeClock clock;
  ParsedLine settings;
  StationIdentity identity;
  CapturedOutput out;
  std::optional<int> status;
};

// The whole settings, forward and web included, and the console flags.
void expect_same_settings(const ParsedLine& expected, const ParsedLine& actual) {
  EXPECT_TRUE(static_cast<const Settings&>(expected) == static_cast<const Settings&>(actual));
  EXPECT_TRUE(expected.flags == actual.flags);
}

// The settings "--input=text" should leave.
std::function<void(ParsedLine&)> input_of(InputKind kind, const char* text, const char* host = "",
                                        int port = 0, const char* path = "") {
  return [=](Settings& s) {
    s.input.kind = kind;
    std::strcpy(s.input.text, text);
    std::strcpy(s.input.host, host);
    s.input.port = port;
    std::strcpy(s.input.path, path);
  };
}

// The two "-p" echo lines for an address text and the integers read from it.
std::string ip_echo(const std::string& text) { return "\nIP " + text + "\n"; }
std::string ip_numbers(int a, int b, int c, int d) {
  return "\nIP = " + std::to_string(a) + " - " + std::to_string(b) + " - " + std::to_string(c) +
         " - " + std::to_string(d) + "\n";
}
std::array<std::uint8_t, 4> octets(int a, int b, int c, int d) {
  return {static_cast<std::uint8_t>(a & 0xFF), static_cast<std::uint8_t>(b & 0xFF),
          static_cast<std::uint8_t>(c & 0xFF), static_cast<std::uint8_t>(d & 0xFF)};
}

struct CommandLineCase {
  const char* what;
  std::vector<std::string> args;
  std::function<void(ParsedLine&)> expect;  // turns the defaults into the expected settings
  std::string printed;
};

const std::string long_address = "1.2.3.4" + std::string(33, 'x');  // 40 characters
// The fourth octet starts inside the 31 characters and ends after them.
const std::string straddling = std::string(21, ' ') + "10.20.30.45678";
const std::string straddling_kept = straddling.substr(0, 31);
const std::vector<CommandLineCase> kSetCases = {
    {"no options", {"bvuploader"}, [](ParsedLine&) {}, ""},
    {"com and baud", {"bv", "-c2", "-b4800"},
     [](ParsedLine& s) { s.ComPort = 2; s.BaudRate = 4800; }, ""},
    {"later overrides earlier", {"bv", "-c2", "-c3"}, [](ParsedLine& s) { s.ComPort = 3; }, ""},
    {"value in the next argument is ignored", {"bv", "-c", "2"}, [](ParsedLine&) {}, ""},
    {"no number keeps the value", {"bv", "-c4", "-cx", "-b"}, [](ParsedLine& s) { s.ComPort = 4; },
     ""},
    {"%d reading: blanks, sign, trailing text", {"bv", "-c 7", "-b+9600junk"},
     [](ParsedLine& s) { s.ComPort = 7; s.BaudRate = 9600; }, ""},
    {"negative com", {"bv", "-c-3"}, [](ParsedLine& s) { s.ComPort = -3; }, ""},
    {"huge com saturates", {"bv", "-c99999999999", "-b-99999999999"},
     [](ParsedLine& s) { s.ComPort = INT_MAX; s.BaudRate = INT_MIN; }, ""},
    {"-v", {"bv", "-v"}, [](ParsedLine& s) { s.flags.verbose = 1; }, ""},
    {"-vv", {"bv", "-vv"}, [](ParsedLine& s) { s.flags.verbose = 1; }, ""},
    {"-verbose", {"bv", "-verbose"}, [](ParsedLine& s) { s.flags.verbose = 1; }, ""},
    {"-vvv", {"bv", "-vvv"},
     [](ParsedLine& s) { s.flags.verbose = 1; s.flags.decode_log = 1; }, ""},
    {"-vvvvvv", {"bv", "-vvvvvv"},
     [](ParsedLine& s) { s.flags = {1, 1, 1}; }, ""},
    {"-vvvx is -vvv", {"bv", "-vvvx"},
     [](ParsedLine& s) { s.flags.verbose = 1; s.flags.decode_log = 1; }, ""},
    {"-iA", {"bv", "-iA"}, [](ParsedLine& s) { s.upload.ExtraCode = 'A'; }, ""},
    {"-iAB takes the first", {"bv", "-iAB"}, [](ParsedLine& s) { s.upload.ExtraCode = 'A'; }, ""},
    {"-i alone", {"bv", "-i"}, [](ParsedLine& s) { s.upload.ExtraCode = 0; }, ""},
    {"-i with a blank", {"bv", "-i "}, [](ParsedLine& s) { s.upload.ExtraCode = ' '; }, ""},
    {"-i with a byte above 0x7F is signed", {"bv", "-i\xE9"},
     [](ParsedLine& s) { s.upload.ExtraCode = static_cast<signed char>('\xE9'); }, ""},
    {"-p10.0.0.7", {"bv", "-p10.0.0.7"},
     [](ParsedLine& s) { s.upload.ServerAddress = octets(10, 0, 0, 7); },
     ip_echo("10.0.0.7") + ip_numbers(10, 0, 0, 7)},
    {"-p keeps the low 8 bits, prints as read", {"bv", "-p300.1.1.-1"},
     [](ParsedLine& s) { s.upload.ServerAddress = octets(300, 1, 1, -1); },
     ip_echo("300.1.1.-1") + ip_numbers(300, 1, 1, -1)},
    {"-p with three numbers", {"bv", "-p10.0.0"}, [](ParsedLine&) {}, ip_echo("10.0.0")},
    {"-p with nothing", {"bv", "-p"}, [](ParsedLine&) {}, ip_echo("")},
    {"-p text cut at 31 characters", {"bv", "-p" + long_address},
     [](ParsedLine& s) { s.upload.ServerAddress = octets(1, 2, 3, 4); },
     ip_echo(long_address.substr(0, 31)) + ip_numbers(1, 2, 3, 4)},
    {"-p reads only the 31 characters kept", {"bv", "-p" + straddling},
     [](ParsedLine& s) { s.upload.ServerAddress = octets(10, 20, 30, 4); },
     ip_echo(straddling_kept) + ip_numbers(10, 20, 30, 4)},
    {"-p twice echoes twice, the later wins", {"bv", "-p1.1.1.1", "-p2.2.2.2"},
     [](ParsedLine& s) { s.upload.ServerAddress = octets(2, 2, 2, 2); },
     ip_echo("1.1.1.1") + ip_numbers(1, 1, 1, 1) + ip_echo("2.2.2.2") +
         ip_numbers(2, 2, 2, 2)},
    {"element 0 is read as an option", {"-c5", "-vvv"},
     [](ParsedLine& s) { s.ComPort = 5; s.flags.verbose = 1; s.flags.decode_log = 1; }, ""},
    {"unknown and case-different one-letter arguments", {"bv", "-C2", "-x", "c2", "-", ""},
     [](ParsedLine&) {}, ""},
    {"--device", {"bv", "--device=/dev/ttyUSB0"},
     [](ParsedLine& s) { std::strcpy(s.device_override, "/dev/ttyUSB0"); }, ""},
    {"--server without a port", {"bv", "--server=collector.example"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "collector.example");
       s.upload.resolve_host_name = true;
     },
     ""},
    {"--server with a port", {"bv", "--server=localhost:8080"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "localhost");
       s.upload.resolve_host_name = true;
       s.upload.server_port = 8080;
     },
     ""},
    {"--server at an IPv6 address keeps its brackets for the host header",
     {"bv", "--server=[2001:db8::10]:8080"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "[2001:db8::10]");
       s.upload.resolve_host_name = true;
       s.upload.server_port = 8080;
     },
     ""},
    {"--server at an IPv6 address, port 80", {"bv", "--server=[::1]"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "[::1]");
       s.upload.resolve_host_name = true;
     },
     ""},
    {"-p after --server: the address is used", {"bv", "--server=collector:81", "-p1.2.3.4"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "collector");
       s.upload.server_port = 81;
       s.upload.ServerAddress = octets(1, 2, 3, 4);
     },
     ip_echo("1.2.3.4") + ip_numbers(1, 2, 3, 4)},
    {"--server after -p: the name is resolved", {"bv", "-p1.2.3.4", "--server=collector"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "collector");
       s.upload.resolve_host_name = true;
       s.upload.ServerAddress = octets(1, 2, 3, 4);
     },
     ip_echo("1.2.3.4") + ip_numbers(1, 2, 3, 4)},
    {"an unread -p leaves --server in force", {"bv", "--server=collector", "-p1.2.3"},
     [](ParsedLine& s) {
       std::strcpy(s.upload.ServerHostName, "collector");
       s.upload.resolve_host_name = true;
     },
     ip_echo("1.2.3")},
    {"--upload-timeout", {"bv", "--upload-timeout=25"},
     [](ParsedLine& s) { s.upload.upload_timeout_seconds = 25; }, ""},
    {"--baud with a fast rate", {"bv", "--baud=115200"},
     [](ParsedLine& s) { s.BaudRate = 115200; s.wide_baud_rates = true; }, ""},
    {"--baud with a usual rate", {"bv", "--baud=4800"},
     [](ParsedLine& s) { s.BaudRate = 4800; s.wide_baud_rates = true; }, ""},
    {"-b after --baud is checked as usual", {"bv", "--baud=230400", "-b57600"},
     [](ParsedLine& s) { s.BaudRate = 57600; }, ""},
    {"-b without a number keeps --baud", {"bv", "--baud=57600", "-bx"},
     [](ParsedLine& s) { s.BaudRate = 57600; s.wide_baud_rates = true; }, ""},
    {"--baud after -b", {"bv", "-b1200", "--baud=57600"},
     [](ParsedLine& s) { s.BaudRate = 57600; s.wide_baud_rates = true; }, ""},
    {"--flow=none", {"bv", "--flow=none"}, [](ParsedLine& s) { s.flow = FlowControl::none; }, ""},
    {"--flow=rtscts after none", {"bv", "--flow=none", "--flow=rtscts"}, [](ParsedLine&) {}, ""},
    {"--input udp port alone binds loopback", {"bv", "--input=udp://10110"},
     input_of(InputKind::udp, "udp://10110", "127.0.0.1", 10110), ""},
    {"--input udp with an address", {"bv", "--input=udp://0.0.0.0:2000"},
     input_of(InputKind::udp, "udp://0.0.0.0:2000", "0.0.0.0", 2000), ""},
    {"--input udp on an IPv6 address", {"bv", "--input=udp://[::1]:10110"},
     input_of(InputKind::udp, "udp://[::1]:10110", "::1", 10110), ""},
    {"--input tcp at an IPv6 address", {"bv", "--input=tcp://[2001:db8::7]:5631"},
     input_of(InputKind::tcp, "tcp://[2001:db8::7]:5631", "2001:db8::7", 5631), ""},
    {"--input tcp", {"bv", "--input=tcp://feed.example:5631"},
     input_of(InputKind::tcp, "tcp://feed.example:5631", "feed.example", 5631), ""},
    {"--input file", {"bv", "--input=/var/log/ais.nmea"},
     input_of(InputKind::file, "/var/log/ais.nmea", "", 0, "/var/log/ais.nmea"), ""},
    {"--input file named like a scheme", {"bv", "--input=udp:/x"},
     input_of(InputKind::file, "udp:/x", "", 0, "udp:/x"), ""},
    {"--input standard input", {"bv", "--input=-"},
     input_of(InputKind::standard_input, "-"), ""},
    {"the later --input wins", {"bv", "--input=-", "--input=udp://7"},
     input_of(InputKind::udp, "udp://7", "127.0.0.1", 7), ""},
    {"--stats", {"bv", "--stats=30"}, [](ParsedLine& s) { s.stats_seconds = 30; }, ""},
    {"--wait-for-device", {"bv", "--wait-for-device"},
     [](ParsedLine& s) { s.wait_for_device = true; }, ""},
    {"--log=progress", {"bv", "--log=progress"},
     [](ParsedLine& s) {
       s.flags.verbose = 1;
       s.flags.message_lines = 0;
       s.receiver_warnings = true;
     },
     ""},
    {"--log=warnings", {"bv", "--log=warnings"},
     [](ParsedLine& s) { s.receiver_warnings = true; }, ""},
    {"--status-file", {"bv", "--status-file=/run/bvuploader/status.json"},
     [](ParsedLine& s) { std::strcpy(s.status_file, "/run/bvuploader/status.json"); }, ""},
    {"--feed-keepalive", {"bv", "--feed-keepalive=5"},
     [](ParsedLine& s) { s.input.keepalive_seconds = 5; }, ""},
    {"--station-position", {"bv", "--station-position=-33.8688,151.2093"},
     [](ParsedLine& s) {
       s.station_position_given = true;
       s.station_position = {-3386880, 15120930};
     },
     ""},
    {"alerts",
     {"bv", "--alert-command=/usr/local/bin/alert", "--alert-url=http://[::1]:8080/hook",
      "--alert-timeout=5", "--alert-interval=600"},
     [](ParsedLine& s) {
       std::strcpy(s.alert_command, "/usr/local/bin/alert");
       std::strcpy(s.alert_url, "http://[::1]:8080/hook");
       s.alert_timeout_seconds = 5;
       s.alert_interval_seconds = 600;
     },
     ""},
    {"history, metrics and state files",
     {"bv", "--history-file=/run/h.json", "--metrics-file=/run/m.prom", "--state-file=/var/s"},
     [](ParsedLine& s) {
       std::strcpy(s.history_file, "/run/h.json");
       std::strcpy(s.metrics_file, "/run/m.prom");
       std::strcpy(s.state_file, "/var/s");
     },
     ""},
    {"decoded messages as JSON and the roster pushed",
     {"bv", "--forward=json+udp://127.0.0.1:4003", "--listen=json+tcp://2001",
      "--push=http://127.0.0.1:8000/in", "--push-interval=120"},
     [](ParsedLine& s) {
       s.json_forward.targets[0] = {ForwardKind::udp, true, "127.0.0.1", 4003,
                                    "json+udp://127.0.0.1:4003"};
       s.json_forward.target_count = 1;
       s.json_forward.listen = {ForwardKind::tcp, true, "127.0.0.1", 2001,
                                "json+tcp://127.0.0.1:2001"};
       s.json_forward.listen_given = true;
       std::strcpy(s.push_url, "http://127.0.0.1:8000/in");
       s.push_interval_seconds = 120;
     },
     ""},
    {"forwarding and the listening port",
     {"bv", "--forward=udp://127.0.0.1:4001", "--forward=tcp://[::1]:4002",
      "--listen=tcp://2000", "--forward-tags"},
     [](ParsedLine& s) {
       s.forward.targets[0] = {ForwardKind::udp, false, "127.0.0.1", 4001, "udp://127.0.0.1:4001"};
       s.forward.targets[1] = {ForwardKind::tcp, false, "::1", 4002, "tcp://[::1]:4002"};
       s.forward.target_count = 2;
       s.forward.listen = {ForwardKind::tcp, false, "127.0.0.1", 2000, "tcp://127.0.0.1:2000"};
       s.forward.listen_given = true;
       s.forward.tags = true;
     },
     ""},
    {"the page",
     {"bv", "--web=8080", "--web-root=/srv/page", "--web-tiles=https://t.example/{z}/{x}/{y}.png",
      "--web-public"},
     [](ParsedLine& s) {
       s.web.enabled = true;
       s.web.port = 8080;
       std::strcpy(s.web.text, "8080");
       std::strcpy(s.web.root, "/srv/page");
       std::strcpy(s.web.tiles, "https://t.example/{z}/{x}/{y}.png");
       s.web.public_view = true;
     },
     ""},
    {"roster size at both ends, and its file",
     {"bv", "--roster-size=100", "--roster-size=65536", "--roster-file=/run/r.json"},
     [](ParsedLine& s) {
       s.roster_size = 65536;
       std::strcpy(s.roster_file, "/run/r.json");
     },
     ""},
};

TEST(CommandLine, SetsSettingsAndPrintsEchoes) {
  for (const CommandLineCase& c : kSetCases) {
    SCOPED_TRACE(c.what);
    ParseRun run(c.args);
    ParsedLine expected;
    c.expect(expected);
    EXPECT_FALSE(run.status.has_value());
    expect_same_settings(expected, run.settings);
    EXPECT_EQ(c.printed, run.out.text());
  }
}

// Each refusal says how to write the option.
const std::string kTimeout =
    "Upload time-out invalid in the command line; write --upload-timeout=SECONDS, 1 to 3600.\n";
const std::string kDevice =
    "Device path invalid in the command line; write --device=PATH, the path in the same "
    "argument.\n";
const std::string kServer =
    "Server invalid in the command line; write --server=HOST or --server=HOST:PORT (an IPv6 "
    "address in brackets: --server=[ADDRESS]:PORT).\n";
const std::string kBaud =
    "Baud rate invalid in the command line; --baud= takes 2400, 4800, 9600, 19200, 38400, "
    "57600, 115200 or 230400.\n";
const std::string kFlow =
    "Flow control invalid in the command line; write --flow=rtscts or --flow=none.\n";
const std::string kStats =
    "Statistics interval invalid in the command line; write --stats=SECONDS, 1 to 86400.\n";
const std::string kKeepalive =
    "Feed keepalive invalid in the command line; write --feed-keepalive=SECONDS, 1 to 3600.\n";
const std::string kInput =
    "Input invalid in the command line; write --input=udp://[ADDR:]PORT, "
    "--input=tcp://HOST:PORT, --input=FILE or --input=-.\n";
const std::string kInputTcp =
    "Input invalid in the command line; tcp:// needs HOST:PORT, an IPv6 address in brackets "
    "([ADDRESS]:PORT).\n";
const std::string kInputUdp =
    "Input invalid in the command line; udp:// needs [ADDR:]PORT, an IPv6 address in brackets "
    "([ADDRESS]:PORT).\n";
const std::string kPosition =
    "Station position invalid in the command line; write --station-position=LAT,LON in "
    "decimal degrees, e.g. 54.32,-8.05 (south and west negative).\n";
const std::string kRosterSize =
    "Roster size invalid in the command line; write --roster-size=N, 100 to 65536 stations.\n";
const std::string too_long_path = "/dev/" + std::string(kDevicePathCapacity, 'x');
const std::string too_long_host = "--server=" + std::string(256, 'h');
const struct Refusal {
  std::string argument;
  std::string message;
} kRefusals[] = {
    {"--upload-timeout=0", kTimeout},
    {"--upload-timeout=-5", kTimeout},
    {"--upload-timeout=ten", kTimeout},
    {"--upload-timeout=10s", kTimeout},
    {"--upload-timeout=", kTimeout},
    {"--upload-timeout", kTimeout},
    {"--upload-timeout=99999999999999999999", kTimeout},
    {"--device=", kDevice},
    {"--device", kDevice},
    {"--device=" + too_long_path, kDevice},
    {"--server=", kServer},
    {"--server=:80", kServer},
    {"--server=host:", kServer},
    {"--server=host:0", kServer},
    {"--server=host:65536", kServer},
    {"--server=host:8o", kServer},
    {too_long_host, kServer},
    {"--baud=1200", kBaud},
    {"--baud=0", kBaud},
    {"--baud=115201", kBaud},
    {"--baud=-57600", kBaud},
    {"--baud=57600x", kBaud},
    {"--baud", kBaud},
    {"--flow", kFlow},
    {"--flow=RTSCTS", kFlow},
    {"--flow=xonxoff", kFlow},
    {"--input", kInput},
    {"--input=", kInput},
    {"--input=udp://", kInputUdp},
    {"--input=udp://0", kInputUdp},
    {"--input=udp://host:", kInputUdp},
    {"--input=udp://:2000", kInputUdp},
    {"--input=udp://65536", kInputUdp},
    {"--input=tcp://2000", kInputTcp},
    {"--input=tcp://host:port", kInputTcp},
    // An IPv6 address without brackets: which colon starts the port?
    {"--input=udp://::1:2000", kInputUdp},
    {"--input=tcp://2001:db8::7:5631", kInputTcp},
    {"--input=tcp://[::1]", kInputTcp},
    {"--input=tcp://[::1]5631", kInputTcp},
    {"--input=tcp://[]:5631", kInputTcp},
    {"--server=::1", kServer},
    {"--server=[::1", kServer},
    {"--server=[::1]:", kServer},
    {"--input=" + too_long_path, kInput},
    {"--stats", kStats},
    {"--feed-keepalive=0", kKeepalive},
    {"--feed-keepalive=3601", kKeepalive},
    {"--stats=0", kStats},
    {"--stats=86401", kStats},
    {"--stats=1m", kStats},
    // Mistyped names are refused, not ignored.
    {"--sever=collector.example.org", "Unknown option --sever (see --help).\n"},
    {"--devcie=/dev/ttyUSB0", "Unknown option --devcie (see --help).\n"},
    {"--", "Unknown option -- (see --help).\n"},
    {"--help-me", "Unknown option --help-me (see --help).\n"},
    {"--nope=1", "Unknown option --nope (see --help).\n"},
    {"--wait-for-device=yes", "Write --wait-for-device alone, without a value.\n"},
    {"--log", "Log level invalid in the command line; write --log=progress or --log=warnings.\n"},
    {"--log=debug",
     "Log level invalid in the command line; write --log=progress or --log=warnings.\n"},
    {"--status-file=", "Status file invalid in the command line; write --status-file=PATH.\n"},
    {"--station-position=91,0", kPosition},
    {"--station-position=54.5,-180.01", kPosition},
    {"--station-position=54.5", kPosition},
    {"--station-position=54.5N,8E", kPosition},
    {"--station-position", kPosition},
    {"--history-file=", "History file invalid in the command line; write --history-file=PATH.\n"},
    {"--metrics-file", "Metrics file invalid in the command line; write --metrics-file=PATH.\n"},
    {"--state-file=" + too_long_path,
     "State file invalid in the command line; write --state-file=PATH.\n"},
    {"--roster-size=99", kRosterSize},
    {"--roster-size=65537", kRosterSize},
    {"--roster-size=0", kRosterSize},
    {"--roster-size=4k", kRosterSize},
    {"--roster-size", kRosterSize},
    {"--roster-file=", "Roster file invalid in the command line; write --roster-file=PATH.\n"},
    {"--alert-command=", "Alert command invalid in the command line; write --alert-command=PATH.\n"},
    {"--alert-url=https://alerts.example.org/",
     "Alert URL invalid in the command line; write --alert-url=http://HOST[:PORT][/PATH] (an "
     "IPv6 address in brackets).\n"},
    {"--alert-timeout=0",
     "Alert time-out invalid in the command line; write --alert-timeout=SECONDS, 1 to 3600.\n"},
    {"--alert-interval=86401",
     "Alert interval invalid in the command line; write --alert-interval=SECONDS, 1 to "
     "86400.\n"},
    // A long option's prefix is not the option.
    {"--devices=/x", "Unknown option --devices (see --help).\n"},
    {"--upload-timeouts=5", "Unknown option --upload-timeouts (see --help).\n"},
};

TEST(CommandLine, RefusesInvalidLongOptionValues) {
  for (const auto& c : kRefusals) {
    SCOPED_TRACE(c.argument);
    // Options after the refused one are not read.
    ParseRun run({"bv", "-c3", c.argument, "-c4"});
    EXPECT_EQ(kExitBadCommandLine, run.status);
    EXPECT_EQ(c.message, run.out.text());
    EXPECT_EQ(3, run.settings.ComPort);
    const ParsedLine defaults;
    EXPECT_EQ(defaults.upload.upload_timeout_seconds, run.settings.upload.upload_timeout_seconds);
    EXPECT_STREQ(defaults.upload.ServerHostName, run.settings.upload.ServerHostName);
    EXPECT_STREQ("", run.settings.device_override);
    expect_same_settings([] {
      ParsedLine expected;
      expected.ComPort = 3;
      return expected;
    }(), run.settings);
  }
}

TEST(CommandLine, AnsweringOptionsPrintAndEndWithStatusZero) {
  const int serial = 134507;
  const struct {
    std::vector<std::string> args;
    std::string printed;
  } cases[] = {
      {{"bv", "--version"}, "bvuploader 2.3\n"},
      {{"bv", "--print-serial"}, "BU134507 a\n"},
      {{"bv", "--help"}, usage_text()},
      // Options before are read (the "-p" echo shows), those after are not.
      {{"bv", "-p1.2.3.4", "--version", "--help", "-c0"},
       "\nIP 1.2.3.4\n\nIP = 1 - 2 - 3 - 4\nbvuploader 2.3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> arguments = c.args;
    std::vector<char*> argv;
    for (std::string& a : arguments) argv.push_back(a.data());
    FakeClock clock;
    Settings settings;
    ConsoleFlags flags;
    const StationIdentity identity{serial, 'a'};  // start-up derives it before the options
    CapturedOutput out;
    OptionContext context{settings, flags, identity, out.file(), clock};
    EXPECT_EQ(kExitAnswered, parse_command_line(static_cast<int>(argv.size()), argv.data(),
                                                context));
    EXPECT_EQ(c.printed, out.text());
    EXPECT_EQ(1, settings.ComPort);
  }
}

TEST(CommandLine, UsageTextNamesEveryOption) {
  const std::string usage = usage_text();
  std::vector<std::string> names = {"-c", "-b", "-t", "-v", "-vvv", "-vvvv", "-i", "-p"};
  for (const OptionRow& option : long_options()) names.emplace_back(option.name);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // Each option starts a line of the list, after two blanks.
    EXPECT_NE(std::string::npos, usage.find("\n  " + name)) << usage;
  }
  // Lines fit a terminal.
  std::size_t start = 0;
  for (std::size_t end; (end = usage.find('\n', start)) != std::string::npos; start = end + 1) {
    EXPECT_LE(end - start, 80u) << usage.substr(start, end - start);
  }
}

// The closing paragraph names every status the program can end with.
TEST(CommandLine, UsageTextNamesEveryExitStatus) {
  const std::string usage = usage_text();
  const std::size_t at = usage.find("Exit status: ");
  ASSERT_NE(std::string::npos, at);
  const std::string paragraph = usage.substr(at);
  for (const int status :
       {kExitAnswered, kExitPortInUse, kExitBadCommandLine, kExitNoPermission, kExitCannotOpen}) {
    SCOPED_TRACE(status);
    EXPECT_NE(std::string::npos, paragraph.find(" " + std::to_string(status) + " ")) << paragraph;
  }
}

// The man page has an entry for every option the program knows.
TEST(CommandLine, ManPageHasAnEntryForEveryOption) {
  std::ifstream file(BV_SOURCE_DIR "/packaging/bvuploader.1");
  ASSERT_TRUE(file.is_open());
  const std::string page((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::vector<std::string> names = {"-c", "-b", "-t", "-v", "-vvv", "-vvvv", "-i", "-p"};
  for (const OptionRow& option : long_options()) names.emplace_back(option.name);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    std::string escaped;  // roff writes each hyphen as "\-"
    for (char c : name) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    bool found = false;
    for (const char* macro : {".B ", ".BI ", ".BR "}) {
      const std::string entry = std::string("\n.TP\n") + macro + escaped;
      for (std::size_t at = page.find(entry); at != std::string::npos && !found;
           at = page.find(entry, at + 1)) {
        // The entry's option ends there: "-v" must not be found as "-vvv".
        const char next = page[at + entry.size()];
        found = next == '\n' || next == ' ' || next == '=';
      }
    }
    EXPECT_TRUE(found) << "no .TP entry for " << escaped;
  }
}

TEST(CommandLine, LongestDevicePathFits) {
  const std::string path = "/" + std::string(kDevicePathCapacity - 2, 'd');
  ParseRun run({"bv", "--device=" + path});
  EXPECT_FALSE(run.status.has_value());
  EXPECT_EQ(path, run.settings.device_override);
}

// Start-up places the test vessel once the line is read (test_vessel_test.cpp).
TEST(CommandLine, TestOptionSetsTestModeSilently) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"bv", "-t"}, {"bv", "-tanything", "-t"}, {"-t"}}) {
    SCOPED_TRACE(args.back());
    ParseRun run(args);
    EXPECT_FALSE(run.status.has_value());
    EXPECT_EQ(1, run.settings.TestMode);
    EXPECT_EQ("", run.out.text());
  }
}

}  // namespace
}  // namespace bv::test
