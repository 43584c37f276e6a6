#pragma once
// Where and how the upload cycle sends its form; filled by start-up.
#include <array>
#include <cstdint>

namespace bv {

struct UploadSettings {
  // ServerAddress: the four octets, first octet first. Nothing leaves the
  // machine unless the operator names a server.
  std::array<std::uint8_t, 4> ServerAddress{127, 0, 0, 1};
  // ServerHostName: sent in the host header.
  char ServerHostName[256] = "localhost";
  // "--server=HOST[:PORT]": HOST is resolved at every cycle instead of using
  // ServerAddress.
  bool resolve_host_name = false;
  int server_port = 80;
  // Bound on one whole cycle (connect, write, reply), "--upload-timeout".
  int upload_timeout_seconds = 10;

  // "-i": the code sent in every form beside the station's serial.
  int ExtraCode = '0';

  bool operator==(const UploadSettings&) const = default;
};

}  // namespace bv
