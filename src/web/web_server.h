#pragma once
// "--web": the station's page, served from inside the main loop. The HTTP
// server library runs on the loop's poll (its one epoll descriptor is watched
// with everything else), so no thread is made and nothing waits: a reply a
// client cannot take at once is sent on as it can, and a client that stops
// reading is closed once idle for 10 s. The server accepts clients itself and
// gives the library only those whose whole request head has come within 5 s
// (see web_clients.h); each reply closes its connection, so that every head
// is waited for the same way. GET and HEAD only, on a fixed list of routes;
// nothing served changes anything.
#include <cstdint>
#include <string>

#include "common/console.h"
#include "common/socket_watch.h"
#include "web/http_library.h"
#include "web/web_clients.h"
#include "web/web_content.h"
#include "web/web_route.h"
#include "web/web_settings.h"

namespace bv {

inline constexpr int kWebIdleSeconds = 10;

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

  // The library's answer to one request, routed as route says; public for
  // its callback.
  MHD_Result answer(MHD_Connection* connection, const WebRoute& route, const char* method);
  // The library's word that a connection it was given starts or ends.
  void library_connection(void** context, MHD_ConnectionNotificationCode code);

 private:
  MHD_Result queue_text(MHD_Connection* connection, unsigned status, const char* text,
                        const char* type);
  MHD_Result queue_copy(MHD_Connection* connection, const std::string& body, const char* type);
  // A built document, or 304 when the client's copy is this one.
  MHD_Result queue_document(MHD_Connection* connection, const ServedDocument& document);
  bool client_has(MHD_Connection* connection, const ServedDocument& document);
  MHD_Result queue_file(MHD_Connection* connection, const char* folder, const PageFile& file);
  MHD_Result queue(MHD_Connection* connection, unsigned status, MHD_Response* response);
  void accept_clients(std::int64_t now_ms);
  // Looks at what a client waited for has sent, and moves it on when its
  // head is whole, too large, or overdue.
  void serve_waiting(WebClients::Client& client, std::int64_t now_ms);
  void drop(WebClients::Client& client);
  void run_library();
  void stop();
  // The library's server on no socket of its own, and its epoll descriptor;
  // false when it would not start.
  bool start_library_daemon();

  const Console& console_;
  WebContent& content_;
  HttpLibrary library_{};
  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  int listen_fd_ = -1;
  WebClients clients_;
  // Which client each poll entry after the first two is.
  WebClients::Client* polled_[kWebMaxClients] = {};
  int polled_count_ = 0;
  // The client being given to the library, for its start notice.
  WebClients::Client* handing_ = nullptr;
  std::int64_t now_ms_ = 0;
  std::string page_settings_;  // "/page.json": the tile address
  char page_root_[PATH_MAX] = "";
  char javascript_root_[PATH_MAX] = "";
  char address_[kWebHostCapacity + 32] = "";
};

}  // namespace bv
