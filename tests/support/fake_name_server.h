#pragma once
// A name server on 127.0.0.1 (an ephemeral UDP port) for tests, in a thread
// of its own: it answers A (or AAAA) questions for the names it has been given, says
// "no such name" to the others, or, told to stay silent, never answers. It
// counts the questions it receives.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace bv::test {

class FakeNameServer {
 public:
  // port 0: an ephemeral one; 53 (root, in a namespace of the test's own)
  // for a program that reads its name servers from resolv.conf.
  explicit FakeNameServer(int port = 0);
  ~FakeNameServer();
  FakeNameServer(const FakeNameServer&) = delete;
  FakeNameServer& operator=(const FakeNameServer&) = delete;

  bool ok() const { return fd_ >= 0; }
  int port() const { return port_; }
  // "127.0.0.1:PORT", as a resolver's server list takes it.
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  // name (without the final dot) now has the IPv4 address, or the IPv6
  // address (with colons), given as text; asked for the other family, the
  // server answers that the name has no such address.
  void set(const std::string& name, const std::string& address);
  // name is answered, to an A question, with these records in this order: an
  // A record for each IPv4 address, an AAAA record for each IPv6 one (as a
  // broken or hostile server might); to an AAAA question, with none.
  void set_records(const std::string& name, const std::vector<std::string>& addresses);
  void set_silent(bool silent) { silent_ = silent; }
  // Questions about name (and only it) go unanswered, until it is set again.
  void ignore(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    ignored_.insert(name);
  }
  int questions() const { return questions_; }

 private:
  void serve();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<bool> silent_{false};
  std::atomic<int> questions_{0};
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> names_;
  std::set<std::string> hostile_;  // names answered by set_records()
  std::set<std::string> ignored_;  // names never answered
  std::thread thread_;
};

}  // namespace bv::test
