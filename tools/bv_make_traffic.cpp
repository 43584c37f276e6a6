// Writes the project's made-up receiver traffic, in one of three profiles
// (tests/support/traffic.h makes them):
//
//   bv_make_traffic --profile=fixture --dir=DIR
//       the golden recording DIR/reception.nmea and its annotation
//       DIR/reception.txt (tests/golden.cmake compares them with the
//       checked-in tests/fixtures/)
//   bv_make_traffic --profile=harbour [--seed=N] [--minutes=1..600]
//                   [--start=UNIX_SECONDS] [--output=FILE]
//       the demo's recording; demo/harbour.nmea is the defaults' output
//       (tests/demo.cmake checks it)
//   bv_make_traffic --profile=stream --sentences=N [--stations=N] [--seed=N]
//                   [--lf] [--output=FILE]
//       N sentences for benchmarks, soak runs and fuzz seeds; --lf ends lines
//       with a bare line feed, as network feeds do
//
// Without --output the text goes to standard output. The same arguments give
// the same bytes. A summary goes to standard error as one line: for harbour
// "L lines from S ships and a base station over M minutes (R per second)", for
// stream "sentences N messages M positions P base_stations B static_voyage S".
// Exit status: 0, 1 when the output cannot be written, 2 for bad arguments
// (an option the profile does not take among them).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "common/argument_text.h"
#include "support/traffic.h"

namespace {

using bv::long_option_value;
using bv::read_digits;

enum class Profile { none, fixture, harbour, stream };

struct Arguments {
  Profile profile = Profile::none;
  const char* dir = nullptr;
  const char* output = nullptr;  // standard output when not given
  bv::test::HarbourOptions harbour;
  bv::test::StreamOptions stream;
  std::uint64_t seed = 1;
  // Which options were given, to refuse those the profile does not take.
  bool harbour_only = false;
  bool stream_only = false;
  bool seed_given = false;
};

bool read_profile(const char* text, Profile& profile) {
  if (text == nullptr) return false;
  if (std::strcmp(text, "fixture") == 0) profile = Profile::fixture;
  else if (std::strcmp(text, "harbour") == 0) profile = Profile::harbour;
  else if (std::strcmp(text, "stream") == 0) profile = Profile::stream;
  else return false;
  return true;
}

bool parse(int argc, char** argv, Arguments& args) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = nullptr;
    if ((v = long_option_value(a, "--profile")) != nullptr) {
      if (!read_profile(v, args.profile)) return false;
    } else if ((v = long_option_value(a, "--dir")) != nullptr && *v != '\0') {
      args.dir = v;
    } else if ((v = long_option_value(a, "--output")) != nullptr && *v != '\0') {
      args.output = v;
    } else if ((v = long_option_value(a, "--seed")) != nullptr) {
      if (!read_digits(v, 0, INT64_MAX, args.seed)) return false;
      args.seed_given = true;
    } else if ((v = long_option_value(a, "--minutes")) != nullptr) {
      if (!read_digits(v, 1, 600, args.harbour.minutes)) return false;
      args.harbour_only = true;
    } else if ((v = long_option_value(a, "--start")) != nullptr) {
      if (!read_digits(v, 0, 4102444800, args.harbour.start)) return false;
      args.harbour_only = true;
    } else if ((v = long_option_value(a, "--sentences")) != nullptr) {
      if (!read_digits(v, 1, 1000000000, args.stream.sentences)) return false;
      args.stream_only = true;
    } else if ((v = long_option_value(a, "--stations")) != nullptr) {
      if (!read_digits(v, 1, 100000, args.stream.stations)) return false;
      args.stream_only = true;
    } else if (std::strcmp(a, "--lf") == 0) {
      args.stream.bare_line_feed = true;
      args.stream_only = true;
    } else {
      return false;
    }
  }
  args.harbour.seed = args.seed;
  args.stream.seed = args.seed;
  switch (args.profile) {
    case Profile::fixture:
      return args.dir != nullptr && args.output == nullptr && !args.seed_given &&
             !args.harbour_only && !args.stream_only;
    case Profile::harbour:
      return args.dir == nullptr && !args.stream_only;
    case Profile::stream:
      return args.dir == nullptr && !args.harbour_only && args.stream.sentences > 0;
    case Profile::none:
      break;
  }
  return false;
}

// Where the text goes: a file made afresh, or standard output.
class Output {
 public:
  explicit Output(const char* path) : path_(path) {
    file_ = path != nullptr ? std::fopen(path, "wb") : stdout;
    if (file_ == nullptr) std::perror(path);
  }
  bool is_open() const { return file_ != nullptr; }
  bool write(std::string_view text) {
    ok_ = ok_ && std::fwrite(text.data(), 1, text.size(), file_) == text.size();
    return ok_;
  }
  // Closes (or flushes) it; false, with a message, when anything failed.
  bool finish() {
    const bool closed = (path_ != nullptr ? std::fclose(file_) : std::fflush(file_)) == 0;
    file_ = nullptr;
    if (!closed || !ok_) std::perror(path_ != nullptr ? path_ : "standard output");
    return closed && ok_;
  }

 private:
  const char* path_;
  std::FILE* file_;
  bool ok_ = true;
};

bool write_file(const std::string& path, const std::string& text) {
  Output out(path.c_str());
  if (!out.is_open()) return false;
  out.write(text);
  return out.finish();
}

int write_fixture(const Arguments& args) {
  const bv::test::ReceptionFixture fixture = bv::test::make_reception_fixture();
  const std::string dir = args.dir;
  return write_file(dir + "/reception.nmea", fixture.recording) &&
                 write_file(dir + "/reception.txt", fixture.annotation)
             ? 0
             : 1;
}

int write_harbour(const Arguments& args) {
  const bv::test::HarbourTraffic traffic = bv::test::make_harbour_traffic(args.harbour);
  Output out(args.output);
  if (!out.is_open()) return 1;
  out.write(traffic.text);
  if (!out.finish()) return 1;
  std::fprintf(stderr,
               "%d lines from %d ships and a base station over %d minutes (%.2f per second)\n",
               traffic.lines, traffic.ships, args.harbour.minutes,
               traffic.lines / (args.harbour.minutes * 60.0));
  return 0;
}

int write_stream(const Arguments& args) {
  Output out(args.output);
  if (!out.is_open()) return 1;
  bv::test::StreamCounts counts;
  const bool made = bv::test::make_stream(
      args.stream, [&](std::string_view text) { return out.write(text); }, counts);
  if (!out.finish() || !made) return 1;
  std::fprintf(stderr,
               "sentences %ld messages %ld positions %ld base_stations %ld static_voyage %ld\n",
               counts.sentences, counts.messages(), counts.positions, counts.base_stations,
               counts.static_voyage);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Arguments args;
  if (!parse(argc, argv, args)) {
    std::fprintf(stderr,
                 "usage: %s --profile=fixture --dir=DIR\n"
                 "       %s --profile=harbour [--seed=N] [--minutes=1..600] "
                 "[--start=UNIX_SECONDS] [--output=FILE]\n"
                 "       %s --profile=stream --sentences=N [--stations=N] [--seed=N] [--lf] "
                 "[--output=FILE]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  switch (args.profile) {
    case Profile::fixture: return write_fixture(args);
    case Profile::harbour: return write_harbour(args);
    case Profile::stream: return write_stream(args);
    case Profile::none: break;
  }
  return 2;
}
