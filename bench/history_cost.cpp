// What the history document costs to build at a full history: 90 days of
// minutes on a fake clock, every bucket held, a few hundred vessels heard
// each minute with positions all round the station. Run under callgrind
// (scripts/bench_page_cost.sh), the calls below are counted each on its own:
//   build_fresh        format_history_document, the whole document afresh
//   build_first        the builder's first document (every column written)
//   build_next_minute  the builder's document a minute later (the steady state)
// Prints the sizes and checks that the three agree.
#include <cstdio>
#include <string>

#include "ais/decoded_message.h"
#include "report/history_report.h"
#include "support/captured_output.h"
#include "support/fake_clock.h"
#include "support/seeded_random.h"

namespace {

using namespace bv;

// Kept apart, so that the linker does not fold the two builder calls into one.
volatile int g_first_builds = 0;
volatile int g_next_builds = 0;

constexpr GeoPoint kStation{5000000, 100000};

__attribute__((noipa)) std::string build_fresh(const ReceptionHistory& history,
                                                  const StationPosition& position,
                                                  std::time_t now) {
  return format_history_document(history, position, "2.3", now);
}

__attribute__((noipa)) std::string build_first(HistoryDocumentBuilder& builder,
                                                  const ReceptionHistory& history,
                                                  const StationPosition& position,
                                                  std::time_t now) {
  g_first_builds = g_first_builds + 1;
  return builder.build(history, position, "2.3", now);
}

__attribute__((noipa)) std::string build_next_minute(HistoryDocumentBuilder& builder,
                                                        const ReceptionHistory& history,
                                                        const StationPosition& position,
                                                        std::time_t now) {
  g_first_builds = g_first_builds + 1;
  return builder.build(history, position, "2.3", now);
}

struct Feed {
  explicit Feed(ReceptionHistory& history_) : history(history_) {}
  ReceptionHistory& history;
  bv::test::SeededRandom random{7};
  RunningTotals totals;

  void minute(std::time_t start) {
    for (int i = 0; i < 40; ++i) {
      DecodedMessage message;
      message.type = 1 + static_cast<int>(random.next() % 3);
      message.mmsi = 211000000 + random.between(0, 300);
      message.decoded = true;
      message.complete = true;
      message.has_position = true;
      message.latitude = kStation.latitude + random.between(-20000, 20000);
      message.longitude = kStation.longitude + random.between(-30000, 30000);
      const std::time_t at = start + i;
      history.after_message(message, at);
      ++totals[bv::Counter::sentences];
      ++totals[bv::message_type_counter(message.type)];
    }
    totals[bv::Counter::dropped_checksum] += random.next() % 3;
    if (start % 60 == 0) ++totals[bv::Counter::uploads_ok];
    history.account(totals, start + 59);
  }
};

}  // namespace

int main() {
  bv::test::CapturedOutput out;
  Console console{out.file(), out.file(), {}};
  StationPosition position{console};
  position.set_from_option(kStation);
  const std::time_t start = 1700006400 - 90 * 86400;
  ReceptionHistory history(position, start);
  Feed feed(history);
  std::time_t now = start;
  for (; now < start + 90 * 86400; now += 60) feed.minute(now);

  HistoryDocumentBuilder builder;
  const std::string fresh = build_fresh(history, position, now);
  const std::string first = build_first(builder, history, position, now);
  int same = fresh == first ? 1 : 0;
  const int minutes = 10;
  std::size_t size = 0;
  for (int i = 0; i < minutes; ++i) {
    feed.minute(now);
    now += 60;
    const std::string next = build_next_minute(builder, history, position, now);
    size = next.size();
    if (i == minutes - 1) same += next == build_fresh(history, position, now) ? 1 : 0;
  }
  std::printf("history document: %zu bytes at a full history; builder %s the fresh build\n", size,
              same == 2 ? "equals" : "DIFFERS FROM");
  return same == 2 ? 0 : 1;
}
