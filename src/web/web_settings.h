#pragma once
// "--web=[ADDR:]PORT", "--web-root=DIR" and "--web-tiles=URL": the station's
// page, off unless asked for.
#include <climits>

namespace bv {

inline constexpr int kWebHostCapacity = 256;
inline constexpr int kWebTextCapacity = 300;
inline constexpr int kWebTilesCapacity = 512;

// OpenStreetMap's tiles, fetched by the browser, never by the program.
inline constexpr char kDefaultTileUrl[] = "https://tile.openstreetmap.org/{z}/{x}/{y}.png";

struct WebSettings {
  bool enabled = false;
  // The address the page listens on: 127.0.0.1 unless given; an IPv6 address
  // is written in brackets ("[::1]:8080") and kept here without them.
  char host[kWebHostCapacity] = "127.0.0.1";
  int port = 0;
  char text[kWebTextCapacity] = "";  // as given, for messages
  // The page's folder; empty: the installed one when it exists, else the
  // source tree's this program was built from.
  char root[PATH_MAX] = "";
  char tiles[kWebTilesCapacity] = "";  // empty: kDefaultTileUrl
  // --web-public: a page others may open (see report/public_view.h); no metrics.
  bool public_view = false;
  // Where Debian's libjs-leaflet and libjs-chart.js put the page's libraries.
  char javascript_root[PATH_MAX] = "/usr/share/javascript";

  bool operator==(const WebSettings&) const = default;
};

// Reads "[ADDR:]PORT", "[IPV6]:PORT" or "PORT" (1 to 65535) into settings.
// False (settings untouched) when malformed.
bool parse_web_address(const char* value, WebSettings& settings);

}  // namespace bv
