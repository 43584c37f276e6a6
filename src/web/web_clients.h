#pragma once
// The page's clients, from their accepting on: each one's request head is
// waited for here, as a whole and within a deadline that the bytes of a
// trickled head do not extend, before the HTTP library is given the
// connection; and no one address may hold more than its share of the places.
// Bookkeeping only: the sockets themselves are the server's.
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bv {

inline constexpr int kWebMaxClients = 16;
// More than a browser opens to one server (six), and half the places: one
// address cannot lock the others out.
inline constexpr int kWebClientsPerAddress = 8;
// A request head (request line and header fields, to the blank line) larger
// than this is refused.
inline constexpr std::size_t kWebHeadLimit = 8 * 1024;
// From accepting to the whole head: a browser sends it in one piece.
inline constexpr std::int64_t kWebHeadMs = 5000;
// After a refusal, how long what the client still sends is read and
// dropped, so that closing does not reset the connection before the client
// has read the answer.
inline constexpr std::int64_t kWebLingerMs = 2000;

enum class HeadScan { incomplete, complete, too_large };

// Whether bytes, the start of what a client has sent, hold a whole request
// head of at most limit bytes (ending in a blank line, CR LF or a bare LF).
HeadScan scan_head(std::string_view bytes, std::size_t limit);

// A client's host, without its port.
struct ClientHost {
  int family = AF_UNSPEC;
  unsigned char address[16] = {};
  bool operator==(const ClientHost&) const = default;
};
ClientHost client_host(const sockaddr_storage& address);

class WebClients {
 public:
  enum class State { free, reading_head, served, lingering };
  struct Client {
    State state = State::free;
    int fd = -1;
    sockaddr_storage address{};
    socklen_t address_length = 0;
    ClientHost host;
    std::int64_t since_ms = 0;  // accepted, or refused (lingering)
  };

  // A place for a client just accepted from address, or nullptr when every
  // place is taken or its host holds its share.
  Client* admit(int fd, const sockaddr_storage& address, socklen_t address_length,
                std::int64_t now_ms);
  void release(Client& client) { client = Client{}; }
  // When a client waited for (its head, or its lingering) is next due; -1
  // when none is waited for.
  std::int64_t next_due_ms() const;
  static bool overdue(const Client& client, std::int64_t now_ms);

  Client* begin() { return clients_; }
  Client* end() { return clients_ + kWebMaxClients; }
  int count() const;

 private:
  Client clients_[kWebMaxClients];
};

}  // namespace bv
