#include "support/fake_name_server.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstring>

namespace bv::test {

namespace {

constexpr int kHeaderBytes = 12;
constexpr unsigned kTypeA = 1;
constexpr unsigned kTypeAaaa = 28;

// The question's name as dotted text, lower case; false when it is malformed.
// at is left just past the name.
bool read_name(const unsigned char* packet, int length, int& at, std::string& name) {
  name.clear();
  while (at < length) {
    const int label = packet[at++];
    if (label == 0) return true;
    if (label > 63 || at + label > length) return false;
    if (!name.empty()) name += '.';
    for (int i = 0; i < label; ++i) {
      name += static_cast<char>(std::tolower(packet[at + i]));
    }
    at += label;
  }
  return false;
}

}  // namespace

FakeNameServer::FakeNameServer(int port) {
  fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  local.sin_port = htons(static_cast<std::uint16_t>(port));
  socklen_t size = sizeof local;
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    return;
  }
  port_ = ntohs(local.sin_port);
  thread_ = std::thread([this] { serve(); });
}

FakeNameServer::~FakeNameServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
}

void FakeNameServer::set(const std::string& name, const std::string& address) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[name] = {address};
  hostile_.erase(name);
  ignored_.erase(name);
}

void FakeNameServer::set_records(const std::string& name, const std::vector<std::string>& addresses) {
  std::lock_guard<std::mutex> lock(mutex_);
  names_[name] = addresses;
  hostile_.insert(name);
  ignored_.erase(name);
}

void FakeNameServer::serve() {
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    unsigned char query[512];
    sockaddr_in from{};
    socklen_t from_size = sizeof from;
    const ssize_t n = ::recvfrom(fd_, query, sizeof query, 0, reinterpret_cast<sockaddr*>(&from),
                                 &from_size);
    if (n < kHeaderBytes) continue;
    ++questions_;
    if (silent_) continue;
    int at = kHeaderBytes;
    std::string name;
    if (!read_name(query, static_cast<int>(n), at, name) || at + 4 > n) continue;
    const unsigned type = (query[at] << 8) | query[at + 1];
    at += 4;  // type and class

    std::vector<std::string> addresses;
    bool known = false;
    bool hostile = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (ignored_.count(name) != 0) continue;
      if (auto found = names_.find(name); found != names_.end()) {
        known = true;
        addresses = found->second;
        hostile = hostile_.count(name) != 0;
      }
    }
    // A name set with set() answers the question of its own family; one set
    // with set_records() answers A questions with every record given.
    const auto family_of = [](const std::string& address) {
      return address.find(':') != std::string::npos ? kTypeAaaa : kTypeA;
    };
    if (hostile) {
      if (type != kTypeA) addresses.clear();
    } else if (addresses.empty() || family_of(addresses.front()) != type) {
      addresses.clear();
    }

    // The header and the question as asked, then the answers, if any.
    unsigned char reply[600];
    std::memcpy(reply, query, static_cast<std::size_t>(at));
    reply[2] = static_cast<unsigned char>(0x80 | (query[2] & 0x01));  // a response; RD kept
    reply[3] = known ? 0x80 : 0x83;                                     // RA; NXDOMAIN when unknown
    reply[4] = 0;
    reply[5] = 1;  // one question
    reply[6] = 0;
    reply[7] = 0;
    std::memset(reply + 8, 0, 4);  // no authority or additional records
    int length = at;
    for (const std::string& address : addresses) {
      unsigned char data[16];
      unsigned record_type = kTypeA;
      unsigned size = 4;
      if (::inet_pton(AF_INET6, address.c_str(), data) == 1) {
        record_type = kTypeAaaa;
        size = 16;
      } else if (::inet_pton(AF_INET, address.c_str(), data) != 1) {
        continue;
      }
      const unsigned char record[] = {0xC0, 0x0C,  // the question's name
                                      0x00, static_cast<unsigned char>(record_type),
                                      0x00, 0x01,              // IN
                                      0x00, 0x00, 0x00, 0x3C,  // 60 s
                                      0x00, static_cast<unsigned char>(size)};
      std::memcpy(reply + length, record, sizeof record);
      length += sizeof record;
      std::memcpy(reply + length, data, size);
      length += static_cast<int>(size);
      ++reply[7];
    }
    ::sendto(fd_, reply, static_cast<std::size_t>(length), 0, reinterpret_cast<sockaddr*>(&from),
             from_size);
  }
}

}  // namespace bv::test
