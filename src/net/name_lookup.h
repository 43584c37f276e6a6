#pragma once
// Host names looked up without waiting, for a loop that must go on reading:
// a question goes out at once and its answer is taken in when the loop's poll
// finds the resolver's sockets ready. Every name the program looks up goes
// through here (c-ares), never through the C library's name services, so a
// statically linked program resolves as a dynamic one does. A numeric address
// or a name in /etc/hosts is answered before start() returns; other names go
// to the name servers of /etc/resolv.conf, with its time-outs and attempts.
// The resolver is made at the first name looked up; numeric addresses never
// make it. A station runs
// for months while DHCP may change its name servers: when resolv.conf has
// changed, the next look-up reads it again, and the questions still out to the
// old servers are answered with a failure.
#include <netinet/in.h>
#include <sys/stat.h>

#include <cstdint>

#include "common/socket_watch.h"
#include "net/socket_address.h"

struct ares_channeldata;
struct ares_addrinfo;
struct ares_socket_functions;

namespace bv {

// Look-ups in flight at once: the upload's and one per forwarding destination.
inline constexpr int kLookupSlots = 16;
// The most sockets the resolver asks the loop to poll.
inline constexpr int kLookupPollFds = 16;

class NameLookup final : public SocketWatch {
 public:
  NameLookup() = default;
  ~NameLookup() override;
  NameLookup(const NameLookup&) = delete;
  NameLookup& operator=(const NameLookup&) = delete;

  // Takes where the resolver's settings are (read at the first name looked
  // up): 0. name_servers ("127.0.0.1:5353,...") asks those servers instead of
  // the file's.
  int open(const char* name_servers = nullptr, const char* resolv_conf = "/etc/resolv.conf");
  // The resolver's sockets made and used through these functions instead of
  // the system's (a fuzz target hands it its answers so); before open().
  void use_socket_functions(const ares_socket_functions* functions, void* user_data) {
    socket_functions_ = functions;
    socket_user_data_ = user_data;
  }

  // Starts looking host up: a ticket for finished() and release(), or -1
  // when every slot is taken, the resolver is not open or cannot be made.
  int start(const char* host);
  // Whether the look-up has ended; then error is 0 and address set (port 0),
  // or error is an error number (common/error_text.h). A name is asked for
  // its IPv4 address first and, when it has none, for its IPv6 address.
  bool finished(int ticket, SocketAddress& address, int& error) const;
  // Gives the ticket back, answered or not. A question still unanswered is
  // called off, so it never outlives its caller's patience; the resolver can
  // call off only all at once, so any other question out is answered with a
  // failure (its caller asks again, as after any failed look-up).
  void release(int ticket);

  // Whether any question is out.
  bool watching() const override;
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  // Takes in what the sockets hold and runs the resolver's own time-outs.
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

 private:
  enum class SlotState { free, waiting, answered, abandoned };
  struct Slot {
    SlotState state = SlotState::free;
    int error = 0;
    SocketAddress address{};
    int family = 0;         // of the question out: AF_INET, then AF_INET6
    char host[256] = "";    // kept for the second question
    NameLookup* owner = nullptr;
  };
  // Sends slot's question for slot.host in slot.family.
  void ask(Slot& slot);
  static void on_answer(void* slot, int status, int timeouts, struct ares_addrinfo* answer);
  // A channel from the settings kept by open(); 0 or an error number.
  int open_channel();
  // Opens the channel afresh if the settings file is not what it was.
  void follow_settings_file();
  // Calls off every question out: the abandoned ones are forgotten, the others
  // answered with a failure.
  void call_off_questions();

  ares_channeldata* channel_ = nullptr;
  bool library_ready_ = false;
  char name_servers_[256] = "";
  char resolv_conf_[256] = "";
  // What the settings file looked like when the channel read it.
  struct stat settings_seen_{};
  const ares_socket_functions* socket_functions_ = nullptr;
  void* socket_user_data_ = nullptr;
  Slot slots_[kLookupSlots];
};

// An IPv4 or IPv6 address written out, with port: false for anything else.
bool parse_numeric_address(const char* host, int port, SocketAddress& address);

// Looks host up and waits for the answer, for start-up (a listening
// address): a numeric address at once, a name through the resolver, which
// reads /etc/hosts itself ("localhost") and bounds the wait with its own
// time-outs. 0 with address set (the first IPv4 address, else the first IPv6
// one, with port), or an error number (common/error_text.h).
int look_up_now(const char* host, int port, SocketAddress& address);

// The first address of family (AF_INET or AF_INET6) in a look-up's answer, port
// 0: 0, or an error number when it holds none (records of another family or of
// the wrong size are never taken).
int first_address(const struct ares_addrinfo* answer, int family, SocketAddress& address);

}  // namespace bv
