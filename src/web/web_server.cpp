#include "web/web_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "net/listener.h"
#include "net/resolve.h"
#include "net/tcp_socket.h"
#include "report/json_document.h"

#ifndef BV_WEB_INSTALLED_ROOT
#define BV_WEB_INSTALLED_ROOT "/usr/share/bvuploader/www"
#endif

namespace bv {

namespace {

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kJson[] = "application/json";
constexpr char kPlain[] = "text/plain; charset=utf-8";
// The Prometheus text exposition format.
constexpr char kMetrics[] = "text/plain; version=0.0.4; charset=utf-8";

// The page draws map tiles from another site and nothing else: scripts,
// styles and data come from here alone.
constexpr char kSecurityPolicy[] =
    "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'";

// Sent by the server itself: the library never sees a head this large.
constexpr char kHeadTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: close\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nContent-Length: 15\r\n\r\nhead too large\n";

// The most clients taken from the listening socket at one turn of the loop.
constexpr int kAcceptsPerTurn = 64;
constexpr int kWebListenBacklog = 128;

// The request-target as sent, before the library decodes it: routed here,
// the route is what the library then hands the answer as the request's own.
void* route_request(void*, const char* target, MHD_Connection*) {
  return const_cast<WebRoute*>(route_target(target));
}

MHD_Result answer_request(void* server, MHD_Connection* connection, const char*,
                          const char* method, const char*, const char*, std::size_t*,
                          void** request) {
  const WebRoute* route = static_cast<const WebRoute*>(*request);
  if (route == nullptr) route = route_target("");
  return static_cast<WebServer*>(server)->answer(connection, *route, method);
}

void notify_connection(void* server, MHD_Connection*, void** context,
                       MHD_ConnectionNotificationCode code) {
  static_cast<WebServer*>(server)->library_connection(context, code);
}

bool has_page(const char* folder) {
  char path[PATH_MAX];
  const int length = std::snprintf(path, sizeof path, "%s/index.html", folder);
  return length > 0 && static_cast<std::size_t>(length) < sizeof path && ::access(path, R_OK) == 0;
}

// The page's folder: the one given; else the installed one; else the
// source tree's, for a build run where it was made.
const char* page_folder(const WebSettings& settings) {
  const char* root = settings.root;
  if (root[0] != '\0') return root;
  root = BV_WEB_INSTALLED_ROOT;
#ifdef BV_WEB_SOURCE_ROOT
  if (!has_page(root)) root = BV_WEB_SOURCE_ROOT;
#endif
  return root;
}

}  // namespace

WebServer::WebServer(const Console& console, WebContent& content)
    : console_(console), content_(content) {}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
  if (daemon_ != nullptr) library_.stop_daemon(daemon_);  // closes the clients it was given
  daemon_ = nullptr;
  epoll_fd_ = -1;
  for (WebClients::Client& client : clients_) {
    if (client.state != WebClients::State::free && client.state != WebClients::State::served) {
      drop(client);
    }
    clients_.release(client);
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  listen_fd_ = -1;
}

bool WebServer::start_library_daemon() {
  // No thread, no log of its own (the library would write to standard error
  // past the console), no listening socket (the server accepts, see
  // accept_clients); epoll, so that the loop watches one descriptor. The
  // heads it is given are at most kWebHeadLimit, well inside the
  // connection's memory pool, so it always has room for the answer.
  const unsigned flags = MHD_USE_EPOLL | MHD_USE_NO_LISTEN_SOCKET;
  daemon_ = library_.start_daemon(
      flags, 0, nullptr, nullptr, answer_request, this, MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(kWebMaxClients), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(kWebClientsPerAddress), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(kWebIdleSeconds), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      static_cast<std::size_t>(2 * kWebHeadLimit), MHD_OPTION_URI_LOG_CALLBACK, route_request,
      nullptr, MHD_OPTION_NOTIFY_CONNECTION, notify_connection, this, MHD_OPTION_END);
  if (daemon_ == nullptr) return false;
  const MHD_DaemonInfo* info = library_.get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  epoll_fd_ = info != nullptr ? info->epoll_fd : -1;
  return true;
}

WebStartFailure WebServer::start(const WebSettings& settings) {
  if (const char* reason = load_http_library(library_)) {
    char line[512];
    std::snprintf(line, sizeof line, "%s cannot be loaded (%s); install the package %s",
                  kHttpLibrarySoname, reason, kHttpLibraryPackage);
    console_.report_reason("--web", line);
    return WebStartFailure::library;
  }
  const char* root = page_folder(settings);
  if (!has_page(root)) {
    char line[PATH_MAX + 64];
    std::snprintf(line, sizeof line, "no index.html in %s (give the page's folder with --web-root)",
                  root);
    console_.report_reason("--web", line);
    stop();
    return WebStartFailure::page;
  }
  std::snprintf(page_root_, sizeof page_root_, "%s", root);
  std::snprintf(javascript_root_, sizeof javascript_root_, "%s", settings.javascript_root);

  // Made here, so that its errors are the program's own; the library then
  // accepts on it. A backlog well beyond the places: clients refused at once,
  // however many, do not fill it so that another's connection waits for a
  // retry.
  if (int error = open_listener(settings.host, settings.port, kWebListenBacklog, listen_fd_, true);
      error != 0) {
    // What the page's users see of a failed look-up: the address cannot be had here.
    if (is_lookup_error(error)) error = EADDRNOTAVAIL;
    console_.report_errno(settings.text, error);
    stop();
    return WebStartFailure::port;
  }
  if (!start_library_daemon()) {
    console_.report_errno(settings.text, EINVAL);
    stop();
    return WebStartFailure::port;
  }

  const char* tiles = settings.tiles[0] != '\0' ? settings.tiles : kDefaultTileUrl;
  JsonDocument page;
  page["tiles"] = json_text_or_null(tiles, kWebTilesCapacity);
  page_settings_ = publish_json(page, true);

  const bool v6 = std::strchr(settings.host, ':') != nullptr;
  std::snprintf(address_, sizeof address_, "http://%s%s%s:%d/", v6 ? "[" : "", settings.host,
                v6 ? "]" : "", settings.port);
  return WebStartFailure::none;
}

int WebServer::add_poll_fds(pollfd* fds, int capacity) {
  polled_count_ = 0;
  if (epoll_fd_ < 0 || capacity < 2) return 0;
  fds[0] = {epoll_fd_, POLLIN, 0};
  fds[1] = {listen_fd_, POLLIN, 0};
  int count = 2;
  for (WebClients::Client& client : clients_) {
    if (count == capacity) break;
    if (client.state != WebClients::State::reading_head &&
        client.state != WebClients::State::lingering) {
      continue;
    }
    fds[count++] = {client.fd, POLLIN, 0};
    polled_[polled_count_++] = &client;
  }
  return count;
}

void WebServer::after_poll(const pollfd* fds, int count, std::int64_t now_ms) {
  if (daemon_ == nullptr) return;
  now_ms_ = now_ms;
  // The clients that were polled first: one accepted now has not been.
  for (int i = 0; i < polled_count_ && 2 + i < count; ++i) {
    WebClients::Client& client = *polled_[i];
    if (fds[2 + i].revents != 0 || WebClients::overdue(client, now_ms)) {
      serve_waiting(client, now_ms);
    }
  }
  polled_count_ = 0;
  // Those not polled (the entries ran out) are still held to their time.
  for (WebClients::Client& client : clients_) {
    if (WebClients::overdue(client, now_ms)) serve_waiting(client, now_ms);
  }
  if (count > 1 && fds[1].revents != 0) accept_clients(now_ms);
  // Readable: a client the library serves has something. Otherwise the
  // library runs when its own time-out (an idle client) falls due.
  const bool ready = count > 0 && fds[0].revents != 0;
  if (ready || wait_limit_ms(1) == 0) run_library();
}

int WebServer::wait_limit_ms(int longest) const {
  if (daemon_ == nullptr) return longest;
  int limit = longest;
  MHD_UNSIGNED_LONG_LONG due_ms = 0;
  if (library_.get_timeout(daemon_, &due_ms) == MHD_YES &&
      due_ms < static_cast<MHD_UNSIGNED_LONG_LONG>(limit)) {
    limit = static_cast<int>(due_ms);
  }
  const std::int64_t client_due_ms = clients_.next_due_ms();
  if (client_due_ms >= 0) {
    const std::int64_t wait_ms = client_due_ms > now_ms_ ? client_due_ms - now_ms_ : 0;
    if (wait_ms < limit) limit = static_cast<int>(wait_ms);
  }
  return limit;
}

void WebServer::accept_clients(std::int64_t now_ms) {
  for (int taken = 0; taken < kAcceptsPerTurn; ++taken) {
    sockaddr_storage from{};
    socklen_t from_length = sizeof from;
    const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &from_length,
                             SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return;  // none left (or a client gone before it was taken)
    WebClients::Client* client = clients_.admit(fd, from, from_length, now_ms);
    if (client == nullptr) {
      ::close(fd);  // every place taken, or this address holds its share
      continue;
    }
    // A browser's head is often there already.
    serve_waiting(*client, now_ms);
  }
}

void WebServer::serve_waiting(WebClients::Client& client, std::int64_t now_ms) {
  if (client.state == WebClients::State::lingering) {
    char dropped[4096];
    ssize_t got = 0;
    for (int reads = 0; reads < 16; ++reads) {
      got = ::recv(client.fd, dropped, sizeof dropped, MSG_DONTWAIT);
      if (got <= 0) break;
    }
    const bool waiting_on = got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR));
    if (!waiting_on || WebClients::overdue(client, now_ms)) drop(client);
    return;
  }
  if (client.state != WebClients::State::reading_head) return;
  // Looked at, not taken: the library reads the head itself once given it.
  char head[kWebHeadLimit + 1];
  const ssize_t got = ::recv(client.fd, head, sizeof head, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
    drop(client);  // gone before its head came
    return;
  }
  const HeadScan scan =
      scan_head(std::string_view(head, got > 0 ? static_cast<std::size_t>(got) : 0), kWebHeadLimit);
  if (scan == HeadScan::complete) {
    client.state = WebClients::State::served;
    handing_ = &client;
    const MHD_Result added = library_.add_connection(
        daemon_, client.fd, reinterpret_cast<const sockaddr*>(&client.address),
        client.address_length);
    handing_ = nullptr;
    // Refused, the library has closed the socket; its end notice may not come.
    if (added != MHD_YES && client.state == WebClients::State::served) clients_.release(client);
    return;
  }
  if (scan == HeadScan::too_large) {
    // As much as the socket takes now, as every client is sent to.
    std::size_t sent = 0;
    send_some(client.fd, kHeadTooLarge, sizeof kHeadTooLarge - 1, sent);
    ::shutdown(client.fd, SHUT_WR);
    client.state = WebClients::State::lingering;
    client.since_ms = now_ms;
    return;
  }
  // Incomplete: closed without an answer once its time is up, however
  // steadily its bytes come.
  if (WebClients::overdue(client, now_ms)) drop(client);
}

void WebServer::drop(WebClients::Client& client) {
  if (client.fd >= 0) ::close(client.fd);
  clients_.release(client);
}

void WebServer::library_connection(void** context, MHD_ConnectionNotificationCode code) {
  if (code == MHD_CONNECTION_NOTIFY_STARTED) {
    *context = handing_;
    return;
  }
  // Closed by the library (which closes the socket): the place is free.
  auto* client = static_cast<WebClients::Client*>(*context);
  if (client != nullptr && client->state == WebClients::State::served) clients_.release(*client);
  *context = nullptr;
}

void WebServer::run_library() { library_.run(daemon_); }

MHD_Result WebServer::answer(MHD_Connection* connection, const WebRoute& route,
                             const char* method) {
  // A control byte names nothing and is no path at all: the request is
  // malformed, whatever its method.
  if (route.kind == WebRouteKind::bad_request) {
    return queue_text(connection, MHD_HTTP_BAD_REQUEST, "bad request\n", kPlain);
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    MHD_Response* response = library_.response_from_buffer(
        19, const_cast<char*>("method not allowed\n"), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    library_.add_header(response, "Allow", "GET, HEAD");
    library_.add_header(response, "Content-Type", kPlain);
    return queue(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
  }
  switch (route.kind) {
    case WebRouteKind::status:
      return queue_document(connection, content_.status_document());
    case WebRouteKind::history:
      return queue_document(connection, content_.history_document());
    case WebRouteKind::roster:
      return queue_copy(connection, content_.roster_json(), kJson);
    case WebRouteKind::metrics:
      return queue_copy(connection, content_.metrics_text(), kMetrics);
    case WebRouteKind::page_settings:
      return queue_copy(connection, page_settings_, kJson);
    case WebRouteKind::page_file:
      return queue_file(connection,
                        route.file->folder == WebFolder::page ? page_root_ : javascript_root_,
                        *route.file);
    case WebRouteKind::not_found:
    case WebRouteKind::bad_request:
      break;
  }
  return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
}

MHD_Result WebServer::queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  // Every head is read through accept_clients, which a kept connection's
  // next request would pass by.
  library_.add_header(response, "Connection", "close");
  const MHD_Result queued = library_.queue_response(connection, status, response);
  library_.destroy_response(response);
  return queued;
}

MHD_Result WebServer::queue_text(MHD_Connection* connection, unsigned status, const char* text,
                                 const char* type) {
  MHD_Response* response = library_.response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  library_.add_header(response, "Content-Type", type);
  return queue(connection, status, response);
}

MHD_Result WebServer::queue_copy(MHD_Connection* connection, const std::string& body,
                                 const char* type) {
  // Nothing to serve yet (no history kept): not found, which the page expects.
  if (body.empty()) return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
  MHD_Response* response = library_.response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  library_.add_header(response, "Content-Type", type);
  library_.add_header(response, "Cache-Control", "no-store");
  return queue(connection, MHD_HTTP_OK, response);
}

bool WebServer::client_has(MHD_Connection* connection, const ServedDocument& document) {
  // The entity tag decides when the client sends one: a clock set back may
  // leave a newer copy dated before the client's.
  if (const char* tags = library_.lookup_value(connection, MHD_HEADER_KIND, "If-None-Match")) {
    return etag_listed(tags, document.etag);
  }
  std::time_t since = 0;
  const char* date = library_.lookup_value(connection, MHD_HEADER_KIND, "If-Modified-Since");
  return date != nullptr && read_http_date(date, since) && document.modified <= since;
}

MHD_Result WebServer::queue_document(MHD_Connection* connection, const ServedDocument& document) {
  if (document.body.empty()) return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
  const bool unchanged = client_has(connection, document);
  MHD_Response* response =
      unchanged ? library_.response_from_buffer(0, nullptr, MHD_RESPMEM_PERSISTENT)
                : library_.response_from_buffer(document.body.size(),
                                                const_cast<char*>(document.body.data()),
                                                MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  if (!unchanged) library_.add_header(response, "Content-Type", kJson);
  // Kept, but asked about each time: the next copy may be there.
  library_.add_header(response, "Cache-Control", "no-cache");
  library_.add_header(response, "ETag", document.etag.c_str());
  library_.add_header(response, "Last-Modified", document.last_modified.c_str());
  return queue(connection, unchanged ? MHD_HTTP_NOT_MODIFIED : MHD_HTTP_OK, response);
}

namespace {

// A regular file's descriptor and its status, or -1.
int open_regular_file(const char* folder, const char* path, struct stat& about) {
  char full[PATH_MAX];
  const int length = std::snprintf(full, sizeof full, "%s/%s", folder, path);
  const int fd = length > 0 && static_cast<std::size_t>(length) < sizeof full
                     ? ::open(full, O_RDONLY | O_CLOEXEC)
                     : -1;
  if (fd >= 0 && (::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

MHD_Result WebServer::queue_file(MHD_Connection* connection, const char* folder,
                                 const PageFile& file) {
  const char* type = file.type;
  struct stat about {};
  int fd = open_regular_file(folder, file.path, about);
  if (fd < 0 && file.older_path != nullptr) fd = open_regular_file(folder, file.older_path, about);
  if (fd < 0) return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
  // The library sends the file as the client takes it, and closes it.
  MHD_Response* response =
      library_.response_from_fd(static_cast<std::uint64_t>(about.st_size), fd);
  if (response == nullptr) {
    ::close(fd);
    return MHD_NO;
  }
  library_.add_header(response, "Content-Type", type);
  library_.add_header(response, "Cache-Control", "no-cache");
  library_.add_header(response, "X-Content-Type-Options", "nosniff");
  if (std::strcmp(type, kHtml) == 0) {
    library_.add_header(response, "Content-Security-Policy", kSecurityPolicy);
  }
  return queue(connection, MHD_HTTP_OK, response);
}

}  // namespace bv
