// Harbour traffic (profile "harbour", the demo's recording): a few minutes of
// AIS traffic in and around the port of Lisbon, as a receiver on the river
// would hear it.
//
// The traffic: ships on the channel from the sea bar up the river, ferries
// shuttling across it, a pilot boat, tugs and a dredger, fishing boats and a
// yacht off the coast, ships moored at the quays or at anchor, and the port's
// base station. Each ship reports its position at the pace its speed asks for
// (every 10 s under way, 6 s above 14 knots, 3 minutes moored or at anchor) and
// its static and voyage data every two or three minutes, in two sentences
// whose sequential identifier counts 0 to 9 as a receiver's does; the base
// station reports every 10 s. The text carries no time stamps: replayed at an
// even pace over its length (bv_pty_replay --span=SECONDS), every report comes
// about when it was due.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "support/ais_encoder.h"
#include "support/seeded_random.h"
#include "support/traffic.h"

namespace bv::test {
namespace {

using Random = SeededRandom;

// ---------------------------------------------------------------------------
// The harbour
// ---------------------------------------------------------------------------

struct LatLon {
  double lat;
  double lon;
};

// Around 38.7 N a degree of longitude is shorter than one of latitude; the
// harbour is small enough for one flat scale.
constexpr double kLonScale = 0.7804;  // cosine of 38.7 degrees
constexpr double kNmPerDegree = 60.0;

double distance_nm(LatLon a, LatLon b) {
  const double dy = (b.lat - a.lat) * kNmPerDegree;
  const double dx = (b.lon - a.lon) * kNmPerDegree * kLonScale;
  return std::sqrt(dx * dx + dy * dy);
}

// True course from a to b, 0 to 360 degrees.
double bearing(LatLon a, LatLon b) {
  const double dy = b.lat - a.lat;
  const double dx = (b.lon - a.lon) * kLonScale;
  double degrees = std::atan2(dx, dy) * 180.0 / M_PI;
  return degrees < 0 ? degrees + 360.0 : degrees;
}

LatLon moved(LatLon from, double course_degrees, double nm) {
  const double radians = course_degrees * M_PI / 180.0;
  return {from.lat + nm * std::cos(radians) / kNmPerDegree,
          from.lon + nm * std::sin(radians) / (kNmPerDegree * kLonScale)};
}

// Routes, sea end (or south bank) first.
const std::vector<LatLon> kChannel = {
    {38.6000, -9.4200}, {38.6400, -9.3400}, {38.6680, -9.3000}, {38.6840, -9.2500},
    {38.6930, -9.2100}, {38.7000, -9.1700}, {38.7060, -9.1350}, {38.7150, -9.1050}};
const std::vector<LatLon> kFerryCacilhas = {{38.6870, -9.1470}, {38.6960, -9.1440},
                                            {38.7050, -9.1450}};
const std::vector<LatLon> kFerryTrafaria = {{38.6780, -9.2350}, {38.6880, -9.2150},
                                            {38.6950, -9.2030}};
const std::vector<LatLon> kFerryBarreiro = {{38.6600, -9.0780}, {38.6800, -9.1000},
                                            {38.7000, -9.1250}, {38.7070, -9.1340}};
const std::vector<LatLon> kPilotRun = {{38.6450, -9.3350}, {38.6700, -9.2900},
                                       {38.6850, -9.2400}, {38.6960, -9.1900}};
const std::vector<LatLon> kDredging = {{38.6950, -9.1900}, {38.6990, -9.1650}};

struct Area {
  LatLon south_west;
  LatLon north_east;
  bool contains(LatLon p) const {
    return p.lat >= south_west.lat && p.lat <= north_east.lat && p.lon >= south_west.lon &&
           p.lon <= north_east.lon;
  }
  LatLon centre() const {
    return {(south_west.lat + north_east.lat) / 2, (south_west.lon + north_east.lon) / 2};
  }
};
const Area kFishingGround{{38.6300, -9.4600}, {38.6800, -9.3700}};
const Area kSailingWaters{{38.6550, -9.3300}, {38.6800, -9.2700}};

// ---------------------------------------------------------------------------
// The fleet
// ---------------------------------------------------------------------------

enum class Motion { route, wander, moored, anchored };

struct ShipTemplate {
  const char* name;
  const char* call_sign;
  int mid;  // maritime identification digits of the flag
  int ship_type;
  int length;
  int beam;
  int draught;  // 0.1 m
  const char* destination;
  Motion motion;
  const std::vector<LatLon>* route;  // route: the way it goes; wander: unused
  bool upstream;                     // route: from its first point toward its last
  double knots;
  int nav_status;
  LatLon berth;   // moored or anchored
  int eta_hours;  // from the start of the recording; 0: no ETA given
  bool has_imo;
};

constexpr int kPortugal = 263, kMadeira = 255, kMalta = 248, kLiberia = 636, kMarshall = 538,
              kPanama = 355, kGermany = 211, kSpain = 225, kNetherlands = 244, kBahamas = 311,
              kGreece = 240, kNorway = 257, kCyprus = 210, kUnitedKingdom = 235;

// Ship and cargo type codes.
constexpr int kFishing = 30, kDredger = 33, kSailing = 36, kPilot = 50, kSar = 51, kTug = 52,
              kLaw = 55, kPassenger = 60, kPassengerFast = 69, kCargo = 70, kCargoHazA = 71,
              kCargoOther = 79, kTanker = 80, kTankerHazB = 82, kOther = 90;

constexpr LatLon kNoBerth{0, 0};

const std::vector<ShipTemplate> kFleet = {
    // On the channel.
    {"ATLANTIC MERIDIAN", "9HA4127", kMalta, kCargoHazA, 210, 32, 105, "ROTTERDAM",
     Motion::route, &kChannel, false, 11.5, 0, kNoBerth, 62, true},
    {"SERRA DA ESTRELA", "CSRE7", kPortugal, kCargo, 140, 22, 78, "LISBOA", Motion::route,
     &kChannel, true, 9.8, 0, kNoBerth, 1, true},
    {"NORDIC BREEZE", "V7QB3", kMarshall, kCargo, 180, 30, 112, "LISBOA", Motion::route,
     &kChannel, true, 8.6, 0, kNoBerth, 2, true},
    {"PORTO SANTO EXPRESS", "CQPS4", kMadeira, kCargoOther, 150, 23, 82, "FUNCHAL",
     Motion::route, &kChannel, false, 12.4, 0, kNoBerth, 40, true},
    {"CAPE ESPICHEL", "A8TK6", kLiberia, kTankerHazB, 183, 32, 115, "BARREIRO", Motion::route,
     &kChannel, true, 7.9, 0, kNoBerth, 3, true},
    {"BALTIC HARMONY", "DGBH2", kGermany, kCargo, 118, 16, 66, "HAMBURG", Motion::route,
     &kChannel, false, 10.7, 0, kNoBerth, 90, true},
    {"VALENCIA BRIDGE", "EAVB9", kSpain, kCargoOther, 190, 28, 80, "VALENCIA", Motion::route,
     &kChannel, false, 13.2, 0, kNoBerth, 48, true},
    {"OCEAN SERENADE", "C6OS5", kBahamas, kPassenger, 294, 32, 82, "LISBOA", Motion::route,
     &kChannel, true, 6.5, 0, kNoBerth, 1, true},
    {"HELLENIC DAWN", "SVHD8", kGreece, kTanker, 228, 42, 128, "SINES", Motion::route, &kChannel,
     false, 9.1, 0, kNoBerth, 7, true},
    // Ferries across the river, and the fast one to Barreiro.
    {"TEJO LIGEIRO", "CSTL1", kPortugal, kPassenger, 42, 10, 22, "CACILHAS", Motion::route,
     &kFerryCacilhas, true, 11.0, 0, kNoBerth, 0, false},
    {"ESTUARIO II", "CSES2", kPortugal, kPassenger, 40, 10, 21, "CAIS DO SODRE", Motion::route,
     &kFerryCacilhas, false, 10.5, 0, kNoBerth, 0, false},
    {"BELEM RAPIDO", "CSBR3", kPortugal, kPassenger, 36, 9, 19, "TRAFARIA", Motion::route,
     &kFerryTrafaria, true, 12.0, 0, kNoBerth, 0, false},
    {"BARREIRENSE", "CSBA4", kPortugal, kPassengerFast, 45, 12, 18, "BARREIRO", Motion::route,
     &kFerryBarreiro, false, 19.5, 0, kNoBerth, 0, true},
    // Harbour craft.
    {"PILOTO LISBOA 3", "CSPL3", kPortugal, kPilot, 18, 5, 16, "BARRA SUL", Motion::route,
     &kPilotRun, false, 16.0, 0, kNoBerth, 0, false},
    {"RIO TEJO", "CSRT5", kPortugal, kTug, 32, 11, 45, "LISBOA", Motion::route, &kChannel, true,
     7.0, 0, kNoBerth, 0, true},
    {"DRAGA ALCANTARA", "CSDA6", kPortugal, kDredger, 96, 18, 60, "LISBOA", Motion::route,
     &kDredging, true, 2.2, 3, kNoBerth, 0, true},
    {"VIGILANTE", "CSVG7", kPortugal, kLaw, 28, 6, 15, "LISBOA", Motion::route, &kChannel, false,
     14.5, 0, kNoBerth, 0, false},
    // Off the coast.
    {"MARIA DA LUZ", "CSML8", kPortugal, kFishing, 22, 6, 30, "CASCAIS", Motion::wander, nullptr,
     false, 3.4, 7, kNoBerth, 0, false},
    {"SENHORA DA NAZARE", "CSSN9", kPortugal, kFishing, 25, 7, 32, "SESIMBRA", Motion::wander,
     nullptr, false, 2.8, 7, kNoBerth, 0, false},
    {"AVE MARIA II", "CSAM2", kPortugal, kFishing, 19, 6, 28, "CASCAIS", Motion::wander, nullptr,
     false, 4.1, 7, kNoBerth, 0, false},
    {"BRISA ATLANTICA", "CSBT3", kPortugal, kSailing, 16, 5, 24, "CASCAIS", Motion::wander,
     nullptr, false, 6.2, 8, kNoBerth, 0, false},
    // At the quays.
    {"LUSITANIA TRADER", "CSLT4", kPortugal, kCargo, 160, 25, 88, "LEIXOES", Motion::moored,
     nullptr, false, 0, 5, {38.70010, -9.17200}, 30, true},
    {"DOURO CARRIER", "CSDC5", kPortugal, kCargo, 128, 20, 72, "LISBOA", Motion::moored, nullptr,
     false, 0, 5, {38.70040, -9.17480}, 0, true},
    {"AZORES CONNECTOR", "CQAC6", kMadeira, kCargoOther, 138, 21, 70, "PONTA DELGADA",
     Motion::moored, nullptr, false, 0, 5, {38.70070, -9.17760}, 52, true},
    {"AURORA MAGNIFICA", "9HAM7", kMalta, kPassenger, 315, 38, 86, "CADIZ", Motion::moored,
     nullptr, false, 0, 5, {38.71200, -9.11800}, 20, true},
    {"PETRO TEJO", "CSPT8", kPortugal, kTanker, 108, 17, 64, "BARREIRO", Motion::moored, nullptr,
     false, 0, 5, {38.66500, -9.08500}, 0, true},
    {"OCEANO AZUL", "CSOA9", kPortugal, kOther, 68, 14, 52, "LISBOA", Motion::moored, nullptr,
     false, 0, 5, {38.71000, -9.12500}, 0, true},
    {"CABO RASO", "CSCR2", kPortugal, kTug, 30, 10, 42, "LISBOA", Motion::moored, nullptr, false,
     0, 5, {38.69950, -9.16900}, 0, true},
    {"SALVAMAR TEJO", "CSST3", kPortugal, kSar, 21, 6, 18, "LISBOA", Motion::moored, nullptr,
     false, 0, 5, {38.69320, -9.21300}, 0, false},
    // At anchor, waiting for a berth.
    {"ELBE STAR", "DEST4", kGermany, kCargo, 148, 23, 84, "LISBOA", Motion::anchored, nullptr,
     false, 0, 1, {38.64600, -9.35200}, 14, true},
    {"GREEN ISLAND", "3FGI5", kPanama, kCargo, 190, 32, 118, "LISBOA", Motion::anchored, nullptr,
     false, 0, 1, {38.65100, -9.34100}, 26, true},
    {"SILVER FJORD", "LASF6", kNorway, kTanker, 176, 31, 105, "BARREIRO", Motion::anchored,
     nullptr, false, 0, 1, {38.70800, -9.07200}, 9, true},
    {"KYRENIA SPIRIT", "5BKS7", kCyprus, kCargo, 112, 18, 69, "LISBOA", Motion::anchored, nullptr,
     false, 0, 1, {38.71500, -9.06000}, 18, true},
    {"THAMES VENTURE", "MTVN8", kUnitedKingdom, kCargoOther, 135, 22, 75, "LISBOA",
     Motion::anchored, nullptr, false, 0, 1, {38.64200, -9.33600}, 11, true},
    {"ZEELAND PIONEER", "PCZP9", kNetherlands, kCargo, 99, 15, 58, "LISBOA", Motion::anchored,
     nullptr, false, 0, 1, {38.71200, -9.06600}, 7, true},
};

// The port's base station, on the north bank at Belem.
constexpr int kBaseStationMmsi = 2633010;  // 00 + the flag's digits + a number
constexpr LatLon kBaseStationPosition{38.69350, -9.21600};
constexpr int kBaseStationPeriod = 10;

// ---------------------------------------------------------------------------
// Ships under way
// ---------------------------------------------------------------------------

// A point along a route, with the course of the leg it lies on.
struct Fix {
  LatLon at;
  double course;
};

double route_length(const std::vector<LatLon>& route) {
  double total = 0;
  for (std::size_t i = 1; i < route.size(); ++i) total += distance_nm(route[i - 1], route[i]);
  return total;
}

// `along` nm from the route's first point, 0 <= along <= length.
Fix point_on_route(const std::vector<LatLon>& route, double along, bool forward) {
  for (std::size_t i = 1; i < route.size(); ++i) {
    const double leg = distance_nm(route[i - 1], route[i]);
    if (along <= leg || i + 1 == route.size()) {
      const double f = leg > 0 ? std::min(along / leg, 1.0) : 0.0;
      const LatLon p{route[i - 1].lat + f * (route[i].lat - route[i - 1].lat),
                     route[i - 1].lon + f * (route[i].lon - route[i - 1].lon)};
      const double course = forward ? bearing(route[i - 1], route[i])
                                    : bearing(route[i], route[i - 1]);
      return {p, course};
    }
    along -= leg;
  }
  return {route.front(), 0};
}

struct Ship {
  const ShipTemplate* t;
  int mmsi;
  int imo;
  double knots;
  double heading_offset;  // the hull is not quite on the course made good
  bool reports_heading;
  bool reports_turn;
  int accuracy;
  // Route ships: distance run from the start of their route, back and forth.
  double run_nm;
  // Wanderers: where they are and where they head.
  LatLon at;
  double course;
  double next_position_s;
  double next_static_s;
  double static_period_s;
};

// Position reports come faster the faster a ship goes; at rest every 3 minutes.
double report_period(const Ship& ship) {
  if (ship.t->motion == Motion::moored || ship.t->motion == Motion::anchored) return 180;
  return ship.knots > 14 ? 6 : 10;
}

int wrap_degrees(double degrees) {
  int d = static_cast<int>(std::lround(degrees)) % 360;
  return d < 0 ? d + 360 : d;
}

// The IMO number's last digit checks the six before it: weights 7 down to 2.
int make_imo(Random& random) {
  const int body = random.between(900000, 999999);
  int sum = 0;
  int rest = body;
  for (int weight = 2; weight <= 7; ++weight, rest /= 10) sum += (rest % 10) * weight;
  return body * 10 + sum % 10;
}

std::vector<Ship> launch_fleet(Random& random) {
  std::vector<Ship> ships;
  for (const ShipTemplate& t : kFleet) {
    Ship s{};
    s.t = &t;
    do {
      s.mmsi = t.mid * 1000000 + random.between(100, 999) * 1000 + random.between(0, 9) * 100;
    } while (std::any_of(ships.begin(), ships.end(),
                         [&](const Ship& other) { return other.mmsi == s.mmsi; }));
    s.imo = t.has_imo ? make_imo(random) : 0;
    s.knots = t.knots * random.uniform(0.95, 1.05);
    s.heading_offset = random.uniform(-3.0, 3.0);
    s.reports_heading = t.length >= 30;  // the smallest craft have no gyro
    s.reports_turn = random.chance(0.6);
    s.accuracy = random.chance(0.5) ? 1 : 0;
    if (t.motion == Motion::route) {
      // Somewhere along the first two thirds of its way, so no ship starts at a turn.
      s.run_nm = random.uniform(0.0, route_length(*t.route) * 0.66);
    } else if (t.motion == Motion::wander) {
      const Area& area = t.ship_type == kSailing ? kSailingWaters : kFishingGround;
      s.at = {random.uniform(area.south_west.lat, area.north_east.lat),
              random.uniform(area.south_west.lon, area.north_east.lon)};
      s.course = random.uniform(0.0, 360.0);
    } else {
      s.at = t.berth;
      s.course = random.uniform(0.0, 360.0);
    }
    s.next_position_s = random.uniform(0.0, report_period(s));
    s.static_period_s = random.uniform(120.0, 180.0);
    s.next_static_s = random.uniform(0.0, s.static_period_s);
    ships.push_back(s);
  }
  return ships;
}

// Where a ship is `elapsed` seconds into the recording, and its course.
Fix where(Ship& ship, double elapsed, double since_last, Random& random) {
  const ShipTemplate& t = *ship.t;
  if (t.motion == Motion::route) {
    const std::vector<LatLon>& route = *t.route;
    const double length = route_length(route);
    const double run = ship.run_nm + ship.knots * elapsed / 3600.0;
    // Back and forth: ferries turn round at each terminal, others at the route's end.
    const double lap = std::fmod(run, 2 * length);
    const bool outward = lap <= length;
    const double from_start = outward ? lap : 2 * length - lap;
    const bool forward = outward == t.upstream;
    return point_on_route(route, forward ? from_start : length - from_start, forward);
  }
  if (t.motion == Motion::wander) {
    const Area& area = t.ship_type == kSailing ? kSailingWaters : kFishingGround;
    ship.course += random.uniform(-6.0, 6.0);
    if (!area.contains(ship.at)) ship.course = bearing(ship.at, area.centre());
    ship.at = moved(ship.at, ship.course, ship.knots * since_last / 3600.0);
    return {ship.at, ship.course};
  }
  // At anchor a ship swings a few metres round its anchor; at a quay it lies still.
  if (t.motion == Motion::anchored) {
    ship.course += random.uniform(-4.0, 4.0);
    return {moved(t.berth, ship.course, 0.02), ship.course};
  }
  return {t.berth, ship.course};
}

// ---------------------------------------------------------------------------
// The recording
// ---------------------------------------------------------------------------

struct Transmission {
  double at_s;
  int order;  // ties keep the order they were made in
  Bits bits;
  char channel;
};

void schedule_ship(Ship& ship, double end_s, std::time_t start, Random& random,
                   std::vector<Transmission>& out) {
  const ShipTemplate& t = *ship.t;
  double last_s = 0;
  while (ship.next_position_s < end_s || ship.next_static_s < end_s) {
    const char channel = random.chance(0.5) ? 'A' : 'B';
    if (ship.next_position_s <= ship.next_static_s) {
      const double now = ship.next_position_s;
      const Fix fix = where(ship, now, now - last_s, random);
      last_s = now;
      const bool at_rest = t.motion == Motion::moored || t.motion == Motion::anchored;
      PositionReportFields p;
      // Most reports are scheduled (type 1); now and then one answers an
      // interrogation (type 3); the pilot boat runs on an assigned schedule (type 2).
      p.type = t.ship_type == kPilot ? 2 : random.chance(0.06) ? 3 : 1;
      p.mmsi = ship.mmsi;
      p.nav_status = t.nav_status;
      p.rate_of_turn = ship.reports_turn ? 0 : 128;
      const double knots = at_rest ? random.uniform(0.0, t.motion == Motion::anchored ? 0.3 : 0.05)
                                   : ship.knots + random.uniform(-0.2, 0.2);
      p.sog = static_cast<int>(std::lround(knots * 10));
      p.accuracy = ship.accuracy;
      p.longitude = raw_position(fix.at.lon);
      p.latitude = raw_position(fix.at.lat);
      const double cog =
          at_rest ? random.uniform(0.0, 360.0) : fix.course + random.uniform(-1.5, 1.5);
      p.cog = static_cast<int>(std::lround(cog * 10 + 3600)) % 3600;
      p.heading = ship.reports_heading ? wrap_degrees(fix.course + ship.heading_offset) : 511;
      p.time_stamp = static_cast<int>((start + static_cast<std::time_t>(now)) % 60);
      p.tail = random.between(0, (1 << 19) - 1);  // radio status
      out.push_back({now, static_cast<int>(out.size()), encode_position_report(p), channel});
      ship.next_position_s += report_period(ship);
    } else {
      const double now = ship.next_static_s;
      StaticVoyageFields s;
      s.mmsi = ship.mmsi;
      s.ais_version = 2;
      s.imo = ship.imo;
      s.call_sign = t.call_sign;
      s.name = t.name;
      s.ship_type = t.ship_type;
      // The antenna sits on the bridge: well aft on big ships, forward on small craft.
      s.to_bow = t.length >= 80 ? t.length * 4 / 5 : t.length / 3;
      s.to_stern = t.length - s.to_bow;
      s.to_port = t.beam / 2;
      s.to_starboard = t.beam - s.to_port;
      s.fix_type = 1;  // GPS
      if (t.eta_hours > 0) {
        const std::time_t eta = start + t.eta_hours * 3600 + 1800;
        std::tm tm{};
        gmtime_r(&eta, &tm);
        s.eta_month = tm.tm_mon + 1;
        s.eta_day = tm.tm_mday;
        s.eta_hour = tm.tm_hour;
        s.eta_minute = tm.tm_min;
      }  // otherwise the "not available" values the fields start with
      s.draught = t.draught;
      s.destination = t.destination;
      out.push_back({now, static_cast<int>(out.size()), encode_static_voyage_data(s), channel});
      ship.next_static_s += ship.static_period_s;
    }
  }
}

void schedule_base_station(double end_s, std::time_t start, Random& random,
                           std::vector<Transmission>& out) {
  const double first = random.uniform(0.0, kBaseStationPeriod);
  for (double now = first; now < end_s; now += kBaseStationPeriod) {
    const std::time_t when = start + static_cast<std::time_t>(now);
    std::tm tm{};
    gmtime_r(&when, &tm);
    BaseStationFields b;
    b.mmsi = kBaseStationMmsi;
    b.year = tm.tm_year + 1900;
    b.month = tm.tm_mon + 1;
    b.day = tm.tm_mday;
    b.hour = tm.tm_hour;
    b.minute = tm.tm_min;
    b.second = tm.tm_sec;
    b.accuracy = 1;
    b.longitude = raw_position(kBaseStationPosition.lon);
    b.latitude = raw_position(kBaseStationPosition.lat);
    b.fix_type = 7;  // surveyed
    b.tail = random.between(0, (1 << 19) - 1);
    out.push_back({now, static_cast<int>(out.size()), encode_base_station_report(b),
                   random.chance(0.5) ? 'A' : 'B'});
  }
}

}  // namespace

HarbourTraffic make_harbour_traffic(const HarbourOptions& options) {
  Random random(options.seed);
  std::vector<Ship> fleet = launch_fleet(random);
  const double end_s = options.minutes * 60.0;
  std::vector<Transmission> transmissions;
  for (Ship& ship : fleet) schedule_ship(ship, end_s, options.start, random, transmissions);
  schedule_base_station(end_s, options.start, random, transmissions);
  std::sort(transmissions.begin(), transmissions.end(),
            [](const Transmission& a, const Transmission& b) {
              return a.at_s != b.at_s ? a.at_s < b.at_s : a.order < b.order;
            });

  HarbourTraffic traffic;
  traffic.ships = static_cast<int>(fleet.size());
  int sequence_id = 0;  // the receiver numbers its multi-sentence messages 0 to 9, round
  for (const Transmission& t : transmissions) {
    SplitOptions split;
    split.channel = std::string(1, t.channel);
    split.sequence_id = std::to_string(sequence_id);
    const std::vector<std::string> sentences = make_sentences(t.bits, split);
    if (sentences.size() > 1) sequence_id = (sequence_id + 1) % 10;
    for (const std::string& s : sentences) traffic.text += s;
    traffic.lines += static_cast<int>(sentences.size());
  }
  return traffic;
}

}  // namespace bv::test
