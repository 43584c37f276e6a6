#include "vessels/vessels.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "vessels/table_texts.h"

namespace bv {

namespace {

// ---------------------------------------------------------------------------
// Field rules shared by creation and update
// ---------------------------------------------------------------------------

// A text is carried only at its full length: the decoders always produce full
// texts, so anything shorter is a field the report does not hold.
template <std::size_t N>
bool text_carried(const char (&text)[N]) {
  // Position reports carry no text: their empty texts end at the first byte.
  return text[0] != '\0' && strnlen(text, N) == N - 1;
}

// Bounded copy of a full-length text; the destination always ends with NUL.
template <std::size_t N>
void copy_text(char (&to)[N], const char (&from)[N]) {
  std::memcpy(to, from, N - 1);
  to[N - 1] = '\0';
}

// Copies the report's text when carried, else leaves the row's text alone.
template <std::size_t N>
void merge_text(char (&to)[N], const char (&from)[N]) {
  if (text_carried(from)) copy_text(to, from);
}

FieldsReported carried_fields(const VesselRecord& report) {
  FieldsReported carried = 0;
#pragma GCC unroll 14
  for (std::size_t i = 0; i < std::size(kIntFields); ++i) {
    if (report.*kIntFields[i] != NO_DATA) carried |= static_cast<FieldsReported>(1u << i);
  }
  return carried;
}

// Status 15 means "not defined" in AIS; 0 would claim "under way using engine".
constexpr std::int32_t kNavStatusUndefined = 15;

}  // namespace

// ---------------------------------------------------------------------------
// Vessels
// ---------------------------------------------------------------------------

Vessels::Vessels(Clock& clock) : clock_(clock) {
  clear_table();
  std::memset(&PendingReport, 0, sizeof PendingReport);
}

// Every integer field NO_DATA, last_heard 0, texts empty, ais_class a blank.
static VesselRecord empty_report() {
  VesselRecord r;
  std::memset(&r, 0, sizeof r);
  r.mmsi = NO_DATA;
  for (IntField field : kIntFields) r.*field = NO_DATA;
  r.last_heard = 0;
  r.ais_class = ' ';
  return r;
}

// Every report starts from the same bytes, padding included: copied whole.
void Vessels::reset_pending_report() {
  static const VesselRecord kEmptyReport = empty_report();
  std::memcpy(&PendingReport, &kEmptyReport, sizeof PendingReport);
}

// Every byte of every row becomes zero: mmsi 0 marks each row empty.
void Vessels::clear_table() {
  std::memset(VesselTable.data(), 0, sizeof VesselTable);
  row_mmsi_.fill(0);
  fields_reported_.fill(0);
  row_of_mmsi_.clear();
  rows_used_ = 0;
  heard_order_.reset();
}

void Vessels::shift_heard_times(std::int64_t seconds) {
  for (VesselRecord& row : VesselTable) {
    if (row.mmsi == 0 || row.last_heard == 0) continue;
    std::int64_t moved = row.last_heard + seconds;
    // Still a time carried, and still one the field holds.
    if (moved < 1) moved = 1;
    if (moved > INT32_MAX) moved = INT32_MAX;
    row.last_heard = static_cast<std::int32_t>(moved);
  }
  for (int r = 0; r < kTableRows; ++r) heard_order_.set(r, VesselTable[r].last_heard);
}

void Vessels::set_heard_time(int row, std::int32_t time) {
  VesselTable[row].last_heard = time;
  heard_order_.set(row, time);
}

// Merges PendingReport into one row of VesselTable.
void Vessels::commit_pending_report() {
  const std::int32_t mmsi = PendingReport.mmsi;
  const int known = row_of_mmsi_.find(mmsi);
  if (known >= 0) {
    merge_into(VesselTable[known], PendingReport);
    heard_order_.set(known, VesselTable[known].last_heard);
    fields_reported_[known] |= carried_fields(PendingReport);
    return;
  }
  int row = rows_used_;
  if (row < kTableRows) {
    ++rows_used_;
  } else {
    row = row_heard_longest_ago();
    row_of_mmsi_.erase(row_mmsi_[row]);
  }
  write_new_row(row, PendingReport);
  fields_reported_[row] = carried_fields(PendingReport);
  row_of_mmsi_.insert(mmsi, row);
}

void Vessels::merge_into(VesselRecord& known, const VesselRecord& report) {
  merge_text(known.name, report.name);
  merge_text(known.call_sign, report.call_sign);
  merge_text(known.destination, report.destination);
  merge_text(known.eta, report.eta);
#pragma GCC unroll 14
  for (IntField field : kIntFields) {
    if (report.*field != NO_DATA) known.*field = report.*field;
  }
  // Static data carries no time, so it must not make a station look fresh.
  if (report.last_heard != 0) known.last_heard = report.last_heard;
  known.ais_class = report.ais_class;
}

// The full table's row to evict: heard longest ago, the lowest row on ties.
// Only a row heard before "now" is chosen: with a clock set back, row 0.
int Vessels::row_heard_longest_ago() const {
  assert(heard_order_in_step());
  const auto now = static_cast<std::int32_t>(clock_.now());
  const int oldest = heard_order_.oldest();
  return heard_order_.time(oldest) < now ? oldest : 0;
}

bool Vessels::heard_order_in_step() const {
  for (int r = 0; r < kTableRows; ++r) {
    if (heard_order_.time(r) != VesselTable[r].last_heard) return false;
  }
  return true;
}

// A new station gets a complete row: every field written, defaults for the rest.
void Vessels::write_new_row(int row, const VesselRecord& report) {
  VesselRecord fresh;
  std::memset(&fresh, 0, sizeof fresh);
  fresh.mmsi = report.mmsi;
  if (text_carried(report.name)) {
    copy_text(fresh.name, report.name);
  } else {
    write_mmsi_name(report.mmsi, fresh.name);
  }
  if (text_carried(report.call_sign)) {
    copy_text(fresh.call_sign, report.call_sign);
  } else {
    copy_text(fresh.call_sign, kUnknownCallSign);
  }
  if (text_carried(report.destination)) {
    copy_text(fresh.destination, report.destination);
  } else {
    copy_text(fresh.destination, kUnknownDestination);
  }
  if (text_carried(report.eta)) {
    copy_text(fresh.eta, report.eta);
  } else {
    copy_text(fresh.eta, kUnknownEta);
  }
#pragma GCC unroll 14
  for (IntField field : kIntFields) {
    fresh.*field = report.*field != NO_DATA ? report.*field : 0;
  }
  if (report.nav_status == NO_DATA) fresh.nav_status = kNavStatusUndefined;
  fresh.last_heard = static_cast<std::int32_t>(clock_.now());
  fresh.ais_class = report.ais_class;
  VesselTable[row] = fresh;
  heard_order_.set(row, fresh.last_heard);
  row_mmsi_[row] = fresh.mmsi;
}

}  // namespace bv
