#pragma once
// The reception and upload counters, one row each. The owners keep the live
// counts in their own records (ReceptionStats, UploadCounters); a row says
// where its count is read from and where it appears: the history's buckets
// and running totals, the state file, the status document, the metrics and
// the statistics line. Each output walks the rows of a group in order, so
// a counter added as a row appears in all of them.
//
// The columns of a row:
//   id          the counter's name, and its history column ("messages_type_1")
//   group       reception or upload: the status document's object, and where
//               the outputs put it (the reception rows first, then what lies
//               between, then the upload rows)
//   state_slot  its place in a bucket's record of the state file, -1 for a
//               counter the history does not keep. The slots of files already
//               written stay as they are: a counter added here takes the next
//               one and a new state and journal version with it.
//   status_in   the member of the group's object it sits in (nullptr: none)
//   status_key  its name there
//   metric      its family in the metrics (nullptr: not there), and the
//               family's label value for it (nullptr: a family of one)
//   line        the statistics line's text before and after its number
//               (nullptr: not on the line)
//   live        where the count is read from
#include <array>
#include <cstddef>
#include <cstdint>

#include "ais/reception_stats.h"
#include "upload/share_uploader.h"

namespace bv {

enum class CounterGroup : std::uint8_t { reception, upload };

// The records the live counts are read from.
struct LiveCounters {
  const ReceptionStats& reception;
  const UploadCounters& uploads;
};

#define BV_COUNTER_ROWS(ROW)                                                                    \
  ROW(sentences, reception, 0, nullptr, "sentences", "bvuploader_sentences_total", nullptr,     \
      "sentences ", "", l.reception.sentences_accepted)                                         \
  ROW(dropped_checksum, reception, 1, nullptr, "dropped_checksum", "bvuploader_dropped_total",  \
      "checksum", "; dropped checksum ", "", l.reception.dropped_checksum)                      \
  ROW(dropped_framing, reception, 2, nullptr, "dropped_framing", "bvuploader_dropped_total",    \
      "framing", ", framing ", "", l.reception.dropped_framing)                                 \
  ROW(dropped_fragment, reception, 3, nullptr, "dropped_fragment", "bvuploader_dropped_total",  \
      "fragment", ", fragment ", "", l.reception.dropped_fragment)                              \
  ROW(dropped_short, reception, -1, nullptr, "dropped_short", nullptr, nullptr, nullptr,        \
      nullptr, l.reception.dropped_short)                                                       \
  ROW(messages_type_1, reception, 5, "messages", "type_1", "bvuploader_messages_total", "1",     \
      "; messages 1:", "", l.reception.messages_by_type[1])                                     \
  ROW(messages_type_2, reception, 6, "messages", "type_2", "bvuploader_messages_total", "2",     \
      " 2:", "", l.reception.messages_by_type[2])                                               \
  ROW(messages_type_3, reception, 7, "messages", "type_3", "bvuploader_messages_total", "3",     \
      " 3:", "", l.reception.messages_by_type[3])                                               \
  ROW(messages_type_4, reception, 8, "messages", "type_4", "bvuploader_messages_total", "4",     \
      " 4:", "", l.reception.messages_by_type[4])                                               \
  ROW(messages_type_5, reception, 9, "messages", "type_5", "bvuploader_messages_total", "5",     \
      " 5:", "", l.reception.messages_by_type[5])                                               \
  ROW(messages_other, reception, 4, "messages", "other", "bvuploader_messages_total", "other",   \
      " other ", "", l.reception.messages_other())                                              \
  ROW(uploads_ok, upload, 12, nullptr, "ok", "bvuploader_uploads_total", "ok", "; uploads ",    \
      " ok", l.uploads.succeeded)                                                               \
  ROW(uploads_rejected, upload, 13, nullptr, "rejected", "bvuploader_uploads_total",            \
      "rejected", ", ", " rejected", l.uploads.rejected)                                        \
  ROW(uploads_failed, upload, 14, nullptr, "failed", "bvuploader_uploads_total", "failed",      \
      ", ", " failed", l.uploads.failed)

// Every metric family the rows name, with its label and help text.
struct CounterFamily {
  const char* name;
  const char* label;  // nullptr: a family of one sample
  const char* help;
};
inline constexpr CounterFamily kCounterFamilies[] = {
    {"bvuploader_sentences_total", nullptr,
     "Sentences that passed every check, since start-up or, with a state file, since it began."},
    {"bvuploader_dropped_total", "reason",
     "Lines dropped, by reason, since start-up or, with a state file, since it began."},
    {"bvuploader_messages_total", "type",
     "Complete messages, by type, since start-up or, with a state file, since it began."},
    {"bvuploader_uploads_total", "result",
     "Upload cycles, by result, since start-up or, with a state file, since it began."},
};

enum class Counter : std::uint8_t {
#define BV_COUNTER_ID(id, ...) id,
  BV_COUNTER_ROWS(BV_COUNTER_ID)
#undef BV_COUNTER_ID
};

inline constexpr std::size_t kCounterCount = 0
#define BV_COUNTER_ONE(...) +1
    BV_COUNTER_ROWS(BV_COUNTER_ONE)
#undef BV_COUNTER_ONE
    ;

struct CounterField {
  Counter id;
  const char* name;
  CounterGroup group;
  int state_slot;
  const char* status_in;
  const char* status_key;
  const char* metric;
  const char* metric_label_value;
  const char* line_before;
  const char* line_after;
  std::uint64_t (*live)(const LiveCounters&);
};

inline constexpr CounterField kCounterFields[kCounterCount] = {
#define BV_COUNTER_FIELD(id, group, slot, in, key, metric, value, before, after, live)        \
  {Counter::id,  #id,   CounterGroup::group, slot, in, key, metric, value, before, after,        \
   [](const LiveCounters& l) { return static_cast<std::uint64_t>(live); }},
    BV_COUNTER_ROWS(BV_COUNTER_FIELD)
#undef BV_COUNTER_FIELD
};

constexpr const CounterField& counter_field(Counter id) {
  return kCounterFields[static_cast<std::size_t>(id)];
}

// The slots of a bucket's record in the state file: the counters', and the
// two the vessel sets give.
inline constexpr int kVesselsSlot = 10;
inline constexpr int kVesselsOverflowSlot = 11;
inline constexpr int kStateSlots = [] {
  int most = kVesselsOverflowSlot;
  for (const CounterField& field : kCounterFields) most = field.state_slot > most ? field.state_slot : most;
  return most + 1;
}();

// Every slot is taken by one counter or vessel count, none twice.
constexpr bool state_slots_distinct() {
  std::array<int, kStateSlots> taken{};
  ++taken[kVesselsSlot];
  ++taken[kVesselsOverflowSlot];
  for (const CounterField& field : kCounterFields) {
    if (field.state_slot >= 0) ++taken[static_cast<std::size_t>(field.state_slot)];
  }
  for (int n : taken) {
    if (n != 1) return false;
  }
  return true;
}
static_assert(state_slots_distinct(), "each state slot holds one count");

// One count per counter, indexed by Counter.
template <typename Count>
struct CounterValues {
  std::array<Count, kCounterCount> value{};

  Count& operator[](Counter id) { return value[static_cast<std::size_t>(id)]; }
  const Count& operator[](Counter id) const { return value[static_cast<std::size_t>(id)]; }
  // The messages of every type.
  Count all_messages() const {
    Count sum = 0;
    for (auto id = Counter::messages_type_1; id <= Counter::messages_other;
         id = static_cast<Counter>(static_cast<int>(id) + 1)) {
      sum += (*this)[id];
    }
    return sum;
  }
};

// The counter of messages of type 1 to 5.
constexpr Counter message_type_counter(int type) {
  return static_cast<Counter>(static_cast<int>(Counter::messages_type_1) + type - 1);
}

static_assert(static_cast<int>(message_type_counter(5)) + 1 ==
                  static_cast<int>(Counter::messages_other),
              "the message counters lie together, the other types last");

// Every live count as of now.
inline CounterValues<std::uint64_t> read_live_counters(const LiveCounters& live) {
  CounterValues<std::uint64_t> values;
  for (const CounterField& field : kCounterFields) values[field.id] = field.live(live);
  return values;
}

}  // namespace bv
