#pragma once
// Every station heard, beside the 100-row table the upload form is made from:
// its class, what its static reports said (merged from types 5, 19, 21 and
// 24), its last position and motion, how often and when it was heard, and the
// last hour of its track. The capacity is set at start-up and everything is
// allocated then; when it is full, the station heard longest ago makes room.
// A message finds its station through an MMSI index and moves it to the
// front of a list in the order heard, so each costs the same however many
// are kept, and nothing allocates.
//
// Memory: sizeof(RosterStation) (872 bytes on a 64-bit machine, 720 of them
// the track) plus two index slots of 8 bytes, 888 bytes per station of the
// capacity: 3.6 MB for the default 4096. The stations are taken from calloc,
// so the pages of those never heard are not touched.
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>

#include "ais/decoded_message.h"
#include "ais/message_sink.h"
#include "vessels/mmsi_index.h"

namespace bv {

inline constexpr int kRosterDefaultSize = 4096;
inline constexpr int kRosterMinSize = 100;
inline constexpr int kRosterMaxSize = 65536;

// The track: the last hour, at most a point a minute unless the station has
// moved farther than kTrackStepMetres since the last point, in a ring of
// kTrackPoints.
inline constexpr int kTrackPoints = 60;
inline constexpr int kTrackSeconds = 3600;
inline constexpr int kTrackPointSeconds = 60;
inline constexpr double kTrackStepMetres = 100.0;

// Seconds after the station was first heard: a clock step moves first_heard,
// and the points with it.
struct TrackPoint {
  std::int32_t latitude;   // 1/100000 degree
  std::int32_t longitude;  // 1/100000 degree
  std::int32_t offset;     // seconds after first_heard
};

// Which of a station's values some report carried; a bit clear is unknown
// (null in the document), whatever the field holds.
enum RosterKnown : std::uint16_t {
  kKnownPosition = 1 << 0,
  kKnownSpeed = 1 << 1,
  kKnownCourse = 1 << 2,
  kKnownHeading = 1 << 3,
  kKnownNavStatus = 1 << 4,
  kKnownAltitude = 1 << 5,
  kKnownDimensions = 1 << 6,
  kKnownDraught = 1 << 7,
  kKnownEta = 1 << 8,
  kKnownImo = 1 << 9,
  kKnownShipType = 1 << 10,
  kKnownVirtualFlag = 1 << 11,
};

// A plain record: all-zero bytes is a station with nothing known.
struct RosterStation {
  std::int32_t mmsi;
  StationClass station_class;
  bool virtual_aid;
  std::uint16_t known;  // RosterKnown bits
  // Texts without trailing blanks, NUL-terminated; empty when none was sent.
  char name[kAidNameLength + 1];
  char call_sign[kCallSignLength + 1];
  char destination[kDestinationLength + 1];
  std::int32_t imo;
  std::int16_t ship_type;  // for an aid to navigation, its type of aid
  std::int16_t to_bow, to_stern, to_port, to_starboard;  // metres
  std::int16_t draught;  // 0.1 metre
  std::uint8_t eta_month, eta_day, eta_hour, eta_minute;
  std::int32_t latitude, longitude;  // 1/100000 degree
  std::int16_t sog;       // 0.1 knot
  std::int16_t cog;       // 0.1 degree
  std::int16_t heading;   // degrees
  std::int16_t altitude;  // metres (SAR aircraft)
  std::int8_t nav_status;
  std::uint8_t track_count;  // points held, up to kTrackPoints
  std::uint8_t track_next;   // where the next point goes
  std::uint32_t messages;
  std::int64_t first_heard, last_heard, position_time;  // Unix seconds
  std::int32_t newer, older;  // neighbours in the order heard, -1 at the ends
  TrackPoint track[kTrackPoints];

  // The i-th point, oldest first (i below track_count).
  const TrackPoint& track_point(int i) const {
    return track[(track_next - track_count + i + kTrackPoints) % kTrackPoints];
  }
};

class Roster final : public MessageWatcher {
 public:
  explicit Roster(int capacity = kRosterDefaultSize);
  Roster(const Roster&) = delete;
  Roster& operator=(const Roster&) = delete;

  // Each whole message that names a station (MMSI 1 to 999999999, not the
  // receiver's own ship): the history counts the same ones.
  void after_message(const DecodedMessage& message, std::time_t now) override;
  // The wall clock was stepped by seconds: every kept time moves with it.
  void shift_times(std::int64_t seconds);

  int capacity() const { return capacity_; }
  int size() const { return used_; }
  std::uint64_t evicted() const { return evicted_; }
  // The stations in the order heard, the latest first; null after the last.
  const RosterStation* latest() const { return at(newest_); }
  const RosterStation* older_than(const RosterStation& station) const { return at(station.older); }
  const RosterStation* find(int mmsi) const;
  // Stations last heard at since or later.
  int heard_since(std::time_t since) const;

  static constexpr std::size_t bytes_per_station() {
    return sizeof(RosterStation) + 2 * sizeof(MmsiSlot);
  }

 private:
  struct FreeDeleter {
    void operator()(RosterStation* stations) const;
  };
  const RosterStation* at(int index) const {
    return index < 0 ? nullptr : &stations_[static_cast<std::size_t>(index)];
  }
  // The station of mmsi, at the front of the order heard; a new one in an
  // unused entry, or in that of the station heard longest ago.
  RosterStation& station_for(std::int32_t mmsi, std::time_t now);
  void unlink(int index);
  void link_newest(int index);
  void merge(RosterStation& station, const DecodedMessage& message, std::time_t now);
  void add_track_point(RosterStation& station, std::time_t now);

  int capacity_;
  std::unique_ptr<RosterStation[], FreeDeleter> stations_;
  MmsiIndex index_;
  int used_ = 0;
  int newest_ = -1;
  int oldest_ = -1;
  std::uint64_t evicted_ = 0;
};

}  // namespace bv
