#pragma once
// "--web": the station's page, served from inside the main loop. The HTTP
// server library runs on the loop's poll (its one epoll descriptor is watched
// with everything else), so no thread is made and nothing waits: a reply a
// client cannot take at once is sent on as it can, and a client that stops
// reading or sending is closed once idle for 10 s. GET and HEAD only, on a
// fixed list of routes; nothing served changes anything.
#include <cstdint>
#include <string>

#include "common/console.h"
#include "common/socket_watch.h"
#include "web/http_library.h"
#include "web/web_content.h"
#include "web/web_settings.h"

namespace bv {

inline constexpr int kWebMaxClients = 16;
inline constexpr int kWebIdleSeconds = 10;
// A request head (request line and header fields) larger than this is refused.
inline constexpr int kWebHeadLimit = 8 * 1024;

// Where the page's own files and Debian's JavaScript libraries are looked for.
inline constexpr char kWebJavascriptRoot[] = "/usr/share/javascript";

enum class WebStartFailure { none, library, page, port };

class WebServer final : public SocketWatch {
 public:
  WebServer(const Console& console, WebContent& content);
  ~WebServer() override;
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  // Loads the library, finds the page's folder and opens the port; on a
  // failure prints why (which package to install, which folder lacks the
  // page, or the port's error) and says which it was.
  WebStartFailure start(const WebSettings& settings);
  // The address the page is served at ("http://127.0.0.1:8080/").
  const char* address() const { return address_; }
  const char* page_root() const { return page_root_; }

  bool watching() const override { return daemon_ != nullptr; }
  int add_poll_fds(struct pollfd* fds, int capacity) override;
  void after_poll(const struct pollfd* fds, int count, std::int64_t now_ms) override;
  int wait_limit_ms(int longest) const override;

  // The library's answer to one request; public for its callback.
  MHD_Result answer(MHD_Connection* connection, const char* url, const char* method,
                    const char* version);

 private:
  MHD_Result queue_text(MHD_Connection* connection, unsigned status, const char* text,
                        const char* type);
  MHD_Result queue_copy(MHD_Connection* connection, const std::string& body, const char* type);
  MHD_Result queue_file(MHD_Connection* connection, const char* folder, const char* path,
                        const char* type);
  // The request head's size as received: request line, header fields and
  // the blank line, from what the library has parsed.
  std::size_t head_size(MHD_Connection* connection, const char* url, const char* method,
                        const char* version) const;
  void run_library();
  void stop();

  const Console& console_;
  WebContent& content_;
  HttpLibrary library_{};
  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  std::string page_settings_;  // "/page.json": the tile address
  char page_root_[PATH_MAX] = "";
  char address_[kWebHostCapacity + 32] = "";
};

}  // namespace bv
