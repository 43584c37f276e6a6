// Each counter's row: read from its owner's record, and found in every
// output the row names, under the name it gives.
#include "report/counters.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "report/history_report.h"
#include "report/reception_history.h"
#include "report/statistics.h"
#include "report/status_file.h"

namespace bv::test {
namespace {

constexpr std::time_t kNow = 1700055420;  // 2023-11-15 13:37:00 UTC

// Owners' records with every counter at a value of its own.
struct Sources {
  ReceptionStats reception;
  UploadCounters uploads;
  Sources() {
    reception.sentences_accepted = 1001;
    reception.dropped_checksum = 1002;
    reception.dropped_framing = 1003;
    reception.dropped_fragment = 1004;
    reception.dropped_short = 1005;
    for (int type = 1; type <= 5; ++type) reception.messages_by_type[type] = 2000 + type;
    reception.messages_by_type[0] = 3000;
    reception.messages_by_type[9] = 6;
    reception.messages_by_type[63] = 1;
    uploads.succeeded = 41;
    uploads.rejected = 42;
    uploads.failed = 43;
  }
  LiveCounters live() const { return {reception, uploads}; }
};

const struct {
  Counter counter;
  std::uint64_t value;
} kExpected[] = {
    {Counter::sentences, 1001},        {Counter::dropped_checksum, 1002},
    {Counter::dropped_framing, 1003},  {Counter::dropped_fragment, 1004},
    {Counter::dropped_short, 1005},    {message_type_counter(1), 2001},
    {message_type_counter(2), 2002},   {message_type_counter(3), 2003},
    {message_type_counter(4), 2004},   {message_type_counter(5), 2005},
    {Counter::messages_other, 3007},   {Counter::uploads_ok, 41},
    {Counter::uploads_rejected, 42},   {Counter::uploads_failed, 43},
};

TEST(Counters, EachIsReadFromItsOwnersRecord) {
  static_assert(std::size(kExpected) == kCounterCount, "a case for every counter");
  const Sources sources;
  const CounterValues<std::uint64_t> values = read_live_counters(sources.live());
  for (const auto& c : kExpected) {
    EXPECT_EQ(c.value, values[c.counter]) << counter_field(c.counter).name;
  }
  EXPECT_EQ(2001u + 2002 + 2003 + 2004 + 2005 + 3007, values.all_messages());
}

// What the outputs made of these sources say.
struct Outputs {
  nlohmann::json status;
  std::string metrics;
  std::string line;
  std::string history;
};

Outputs outputs_of(const Sources& sources) {
  Outputs out;
  const Console console{stdout, stderr, {}};
  StationPosition position(console);
  StatusDocument status("1", kNow, kNow);
  status.put_reception(sources.reception);
  status.put_upload(sources.uploads, "127.0.0.1:80");
  out.status = nlohmann::json::parse(status.publish());

  // The history took note of nothing, then of everything at once.
  auto history = std::make_unique<ReceptionHistory>(position, kNow - 30);
  history->account(RunningTotals{}, kNow - 30);
  history->account(running_totals(sources.live()), kNow);
  HistoryDocumentBuilder builder;
  out.history = builder.build(*history, position, "1", kNow);

  const VesselRows table{};
  out.metrics = format_metrics({.reception = sources.reception,
                                .uploads = sources.uploads,
                                .input_bytes = 0,
                                .input_open = true,
                                .table = table,
                                .position = position,
                                .forwarder = nullptr,
                                .history = nullptr});
  char line[kStatisticsLineCapacity];
  out.line.assign(line, static_cast<std::size_t>(
                            format_statistics_line(sources.reception, 0, sources.uploads, line)));
  return out;
}

TEST(Counters, EachAppearsWhereItsRowSays) {
  const Outputs out = outputs_of(Sources{});
  for (const auto& c : kExpected) {
    const CounterField& field = counter_field(c.counter);
    SCOPED_TRACE(field.name);
    const std::string value = std::to_string(c.value);
    const nlohmann::json& group =
        out.status[field.group == CounterGroup::reception ? "reception" : "upload"];
    const nlohmann::json& object = field.status_in != nullptr ? group[field.status_in] : group;
    EXPECT_EQ(c.value, object.value(field.status_key, std::uint64_t{0}));

    const std::string column = std::string("\"") + field.name + "\":[";
    const std::size_t at = out.history.find(column);
    if (field.state_slot >= 0) {
      // The minutes' series comes first; the current minute is its last value.
      ASSERT_NE(std::string::npos, at);
      const std::size_t end = out.history.find(']', at);
      ASSERT_NE(std::string::npos, end);
      EXPECT_EQ(value, out.history.substr(end - value.size(), value.size()));
    } else {
      EXPECT_EQ(std::string::npos, at);
    }

    if (field.metric != nullptr) {
      std::string sample = field.metric;
      for (const CounterFamily& family : kCounterFamilies) {
        if (family.name == std::string(field.metric) && family.label != nullptr) {
          sample += std::string("{") + family.label + "=\"" + field.metric_label_value + "\"}";
        }
      }
      EXPECT_NE(std::string::npos, out.metrics.find("\n" + sample + " " + value + "\n")) << sample;
    }
    if (field.line_before != nullptr) {
      EXPECT_NE(std::string::npos,
                out.line.find(field.line_before + value + field.line_after))
          << out.line;
    }
  }
  // The line as it always was.
  EXPECT_EQ(
      "Statistics: sentences 1001; dropped checksum 1002, framing 1003, fragment 1004; "
      "messages 1:2001 2:2002 3:2003 4:2004 5:2005 other 3007; stations 0; "
      "uploads 41 ok, 42 rejected, 43 failed; last upload never\n",
      out.line);
}

// The history's columns in the document's order: its reception counters, the
// distinct vessels, its upload counters.
TEST(Counters, HistoryColumnsKeepTheirOrder) {
  const Outputs out = outputs_of(Sources{});
  const char* columns[] = {"sentences",        "dropped_checksum", "dropped_framing",
                           "dropped_fragment", "messages_type_1",  "messages_type_2",
                           "messages_type_3",  "messages_type_4",  "messages_type_5",
                           "messages_other",   "vessels",          "vessels_overflow",
                           "uploads_ok",       "uploads_rejected", "uploads_failed"};
  const nlohmann::ordered_json history = nlohmann::ordered_json::parse(out.history);
  std::vector<std::string> seen;
  for (const auto& [key, value] : history["minutes"].items()) {
    if (value.is_array()) seen.push_back(key);
  }
  EXPECT_EQ(std::vector<std::string>(std::begin(columns), std::end(columns)), seen);
}

}  // namespace
}  // namespace bv::test
