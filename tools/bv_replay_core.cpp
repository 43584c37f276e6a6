// Replays a recording through the real reception chain (sentence assembler,
// message dispatch, decoders, vessel table) on a fixed clock, and prints the
// decoder lines, then the table and the reception counts.
//
//   bv_replay_core FILE [-v]
//
// The clock starts at 2023-11-14 22:13:20 UTC and advances one second after
// every line feed, so the output depends on the recording alone. Decoder lines
// are the long ones ("-vvv"), or the short ones with -v.
#include <cstdio>
#include <cstring>

#include "ais/reception.h"
#include "common/console.h"
#include "support/fake_clock.h"
#include "vessels/vessels.h"

namespace {

void print_row(std::FILE* out, int index, const bv::VesselRecord& r) {
  std::fprintf(out,
               "row %2d: mmsi=%d class=%c name=[%s] call_sign=[%s] destination=[%s] eta=[%s] "
               "nav_status=%d ship_type=%d lat=%d lon=%d sog=%d cog=%d heading=%d "
               "rate_of_turn=%d draught=%d length=%d dim_to_bow=%d beam=%d dim_to_port=%d "
               "imo=%d last_heard=%d\n",
               index, r.mmsi, r.ais_class >= ' ' ? r.ais_class : '?', r.name, r.call_sign,
               r.destination, r.eta, r.nav_status, r.ship_type, r.latitude, r.longitude, r.sog,
               r.cog, r.heading, r.rate_of_turn, r.draught, r.length, r.dim_to_bow, r.beam,
               r.dim_to_port, r.imo, r.last_heard);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FILE [-v]\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (in == nullptr) {
    std::perror(argv[1]);
    return 1;
  }
  const bool short_lines = argc > 2 && std::strcmp(argv[2], "-v") == 0;

  bv::test::FakeClock clock(1700000000);
  bv::Console console{stdout, stderr, {.verbose = 1, .decode_log = short_lines ? 0 : 1}};
  bv::Vessels vessels(clock);
  bv::Reception reception(vessels, clock, console);
  const bv::ReceptionStats& stats = reception.stats;

  for (int c; (c = std::fgetc(in)) != EOF;) {
    reception.assembler.feed_byte(static_cast<char>(c));
    if (c == '\n') clock.advance_seconds(1);
  }
  std::fclose(in);

  std::printf("--- vessel table\n");
  for (int i = 0; i < bv::kTableRows && vessels.VesselTable[i].mmsi != 0; ++i) {
    print_row(stdout, i, vessels.VesselTable[i]);
  }
  std::printf("--- reception\n");
  std::printf("sentences accepted %llu; dropped: checksum %llu, framing %llu, fragment %llu\n",
              static_cast<unsigned long long>(stats.sentences_accepted),
              static_cast<unsigned long long>(stats.dropped_checksum),
              static_cast<unsigned long long>(stats.dropped_framing),
              static_cast<unsigned long long>(stats.dropped_fragment));
  std::printf("messages:");
  for (int type = 0; type < 64; ++type) {
    if (stats.messages_by_type[type] != 0) {
      std::printf(" type %d: %llu;", type,
                  static_cast<unsigned long long>(stats.messages_by_type[type]));
    }
  }
  std::printf("\n");
  return 0;
}
