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

#include "net/name_lookup.h"
#include "net/socket_address.h"
#include "report/json_document.h"

#ifndef BV_WEB_INSTALLED_ROOT
#define BV_WEB_INSTALLED_ROOT "/usr/share/bvuploader/www"
#endif

namespace bv {

namespace {

enum class Folder { page, javascript };

// Every file the page is made of: a fixed list, so no request names a path.
struct PageFile {
  const char* url;
  Folder folder;
  const char* path;
  const char* type;
};

constexpr char kHtml[] = "text/html; charset=utf-8";
constexpr char kScript[] = "text/javascript; charset=utf-8";
constexpr char kStyle[] = "text/css; charset=utf-8";
constexpr char kPng[] = "image/png";
constexpr char kJson[] = "application/json";
constexpr char kPlain[] = "text/plain; charset=utf-8";
// The Prometheus text exposition format.
constexpr char kMetrics[] = "text/plain; version=0.0.4; charset=utf-8";

constexpr PageFile kPageFiles[] = {
    {"/", Folder::page, "index.html", kHtml},
    {"/index.html", Folder::page, "index.html", kHtml},
    {"/app.js", Folder::page, "app.js", kScript},
    {"/style.css", Folder::page, "style.css", kStyle},
    // Debian's libjs-leaflet and libjs-chart.js.
    {"/leaflet/leaflet.js", Folder::javascript, "leaflet/leaflet.js", kScript},
    {"/leaflet/leaflet.css", Folder::javascript, "leaflet/leaflet.css", kStyle},
    {"/leaflet/images/layers.png", Folder::javascript, "leaflet/images/layers.png", kPng},
    {"/leaflet/images/layers-2x.png", Folder::javascript, "leaflet/images/layers-2x.png", kPng},
    {"/leaflet/images/marker-icon.png", Folder::javascript, "leaflet/images/marker-icon.png", kPng},
    {"/leaflet/images/marker-icon-2x.png", Folder::javascript, "leaflet/images/marker-icon-2x.png",
     kPng},
    {"/leaflet/images/marker-shadow.png", Folder::javascript, "leaflet/images/marker-shadow.png",
     kPng},
    {"/chart.js/chart.min.js", Folder::javascript, "chart.js/chart.min.js", kScript},
};

// The page draws map tiles from another site and nothing else: scripts,
// styles and data come from here alone.
constexpr char kSecurityPolicy[] =
    "default-src 'self'; img-src 'self' data: http: https:; style-src 'self' 'unsafe-inline'; "
    "frame-ancestors 'none'";

MHD_Result answer_request(void* server, MHD_Connection* connection, const char* url,
                          const char* method, const char* version, const char*, std::size_t*,
                          void**) {
  return static_cast<WebServer*>(server)->answer(connection, url, method, version);
}

// Adds up "NAME: VALUE\r\n" (a header field) or "NAME=VALUE&" (a query
// argument) into the size_t at total.
MHD_Result add_field_size(void* total, MHD_ValueKind kind, const char* name, const char* value) {
  std::size_t& size = *static_cast<std::size_t*>(total);
  size += std::strlen(name) + (value != nullptr ? std::strlen(value) : 0);
  size += kind == MHD_HEADER_KIND ? 4 : 2;
  return MHD_YES;
}

bool has_page(const char* folder) {
  char path[PATH_MAX];
  const int length = std::snprintf(path, sizeof path, "%s/index.html", folder);
  return length > 0 && static_cast<std::size_t>(length) < sizeof path && ::access(path, R_OK) == 0;
}

// A listening socket on host:port, made here so that its errors are the
// program's own; the library then accepts on it. Returns the descriptor, or
// -1 with error set.
int open_listening_socket(const char* host, int port, int& error) {
  SocketAddress local;
  // A name ("localhost") is looked up through the program's own resolver;
  // start-up may wait for it.
  if (const int failure = look_up_now(host, port, local); failure != 0) {
    // What the page's users see: the address cannot be had here.
    error = EADDRNOTAVAIL;
    return -1;
  }
  const int fd = ::socket(local.family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = errno;
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (local.family() == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
  if (::bind(fd, local.get(), local.length) != 0 || ::listen(fd, kWebMaxClients) != 0) {
    error = errno;
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

WebServer::WebServer(const Console& console, WebContent& content)
    : console_(console), content_(content) {}

WebServer::~WebServer() { stop(); }

void WebServer::stop() {
  if (daemon_ != nullptr) library_.stop_daemon(daemon_);  // closes the listening socket too
  daemon_ = nullptr;
  epoll_fd_ = -1;
  unload_http_library(library_);
}

WebStartFailure WebServer::start(const WebSettings& settings) {
  if (const char* reason = load_http_library(library_)) {
    char line[512];
    std::snprintf(line, sizeof line, "%s cannot be loaded (%s); install the package %s",
                  kHttpLibrarySoname, reason, kHttpLibraryPackage);
    console_.report_reason("--web", line);
    return WebStartFailure::library;
  }
  // The page's folder: the one given; else the installed one; else the
  // source tree's, for a build run where it was made.
  const char* root = settings.root;
  if (root[0] == '\0') {
    root = BV_WEB_INSTALLED_ROOT;
#ifdef BV_WEB_SOURCE_ROOT
    if (!has_page(root)) root = BV_WEB_SOURCE_ROOT;
#endif
  }
  if (!has_page(root)) {
    char line[PATH_MAX + 64];
    std::snprintf(line, sizeof line, "no index.html in %s (give the page's folder with --web-root)",
                  root);
    console_.report_reason("--web", line);
    stop();
    return WebStartFailure::page;
  }
  std::snprintf(page_root_, sizeof page_root_, "%s", root);

  int error = 0;
  const int listen_fd = open_listening_socket(settings.host, settings.port, error);
  if (listen_fd < 0) {
    console_.report_errno(settings.text, error);
    stop();
    return WebStartFailure::port;
  }
  // No thread, no log of its own (the library would write to standard error
  // past the console); epoll, so that the loop watches one descriptor. The
  // connection's memory pool bounds the request head it will take.
  const unsigned flags = MHD_USE_EPOLL;
  daemon_ = library_.start_daemon(
      flags, 0, nullptr, nullptr, answer_request, this, MHD_OPTION_LISTEN_SOCKET, listen_fd,
      MHD_OPTION_CONNECTION_LIMIT, static_cast<unsigned>(kWebMaxClients),
      MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(kWebIdleSeconds),
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<std::size_t>(2 * kWebHeadLimit),
      MHD_OPTION_END);
  if (daemon_ == nullptr) {
    ::close(listen_fd);
    console_.report_errno(settings.text, EINVAL);
    stop();
    return WebStartFailure::port;
  }
  const MHD_DaemonInfo* info = library_.get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  epoll_fd_ = info != nullptr ? info->epoll_fd : -1;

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
  if (epoll_fd_ < 0 || capacity < 1) return 0;
  fds[0] = {epoll_fd_, POLLIN, 0};
  return 1;
}

void WebServer::after_poll(const pollfd* fds, int count, std::int64_t) {
  if (daemon_ == nullptr) return;
  // Readable: a client or the listening socket has something. Otherwise the
  // library runs when its own time-out (an idle client) falls due.
  const bool ready = count > 0 && fds[0].revents != 0;
  if (ready || wait_limit_ms(1) == 0) run_library();
}

int WebServer::wait_limit_ms(int longest) const {
  if (daemon_ == nullptr) return longest;
  MHD_UNSIGNED_LONG_LONG due_ms = 0;
  if (library_.get_timeout(daemon_, &due_ms) != MHD_YES) return longest;
  return due_ms < static_cast<MHD_UNSIGNED_LONG_LONG>(longest) ? static_cast<int>(due_ms)
                                                              : longest;
}

void WebServer::run_library() { library_.run(daemon_); }

std::size_t WebServer::head_size(MHD_Connection* connection, const char* url, const char* method,
                                 const char* version) const {
  std::size_t size = std::strlen(method) + 1 + std::strlen(url) + 1 + std::strlen(version) + 2;
  library_.connection_values(connection, MHD_HEADER_KIND, add_field_size, &size);
  library_.connection_values(connection, MHD_GET_ARGUMENT_KIND, add_field_size, &size);
  return size + 2;
}

MHD_Result WebServer::answer(MHD_Connection* connection, const char* url, const char* method,
                             const char* version) {
  // The library's memory pool refuses a head much beyond the limit before
  // it gets here; this holds it to the limit itself.
  if (head_size(connection, url, method, version) > kWebHeadLimit) {
    return queue_text(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE, "head too large\n",
                      kPlain);
  }
  if (std::strcmp(method, "GET") != 0 && std::strcmp(method, "HEAD") != 0) {
    MHD_Response* response = library_.response_from_buffer(
        19, const_cast<char*>("method not allowed\n"), MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    library_.add_header(response, "Allow", "GET, HEAD");
    library_.add_header(response, "Content-Type", kPlain);
    const MHD_Result queued =
        library_.queue_response(connection, MHD_HTTP_METHOD_NOT_ALLOWED, response);
    library_.destroy_response(response);
    return queued;
  }
  if (std::strcmp(url, "/status.json") == 0) {
    return queue_copy(connection, content_.status_json(), kJson);
  }
  if (std::strcmp(url, "/history.json") == 0) {
    return queue_copy(connection, content_.history_json(), kJson);
  }
  if (std::strcmp(url, "/metrics") == 0) return queue_copy(connection, content_.metrics_text(), kMetrics);
  if (std::strcmp(url, "/page.json") == 0) return queue_copy(connection, page_settings_, kJson);
  for (const PageFile& file : kPageFiles) {
    if (std::strcmp(url, file.url) != 0) continue;
    return queue_file(connection, file.folder == Folder::page ? page_root_ : kWebJavascriptRoot,
                      file.path, file.type);
  }
  return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
}

MHD_Result WebServer::queue_text(MHD_Connection* connection, unsigned status, const char* text,
                                 const char* type) {
  MHD_Response* response = library_.response_from_buffer(
      std::strlen(text), const_cast<char*>(text), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  library_.add_header(response, "Content-Type", type);
  const MHD_Result queued = library_.queue_response(connection, status, response);
  library_.destroy_response(response);
  return queued;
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
  const MHD_Result queued = library_.queue_response(connection, MHD_HTTP_OK, response);
  library_.destroy_response(response);
  return queued;
}

MHD_Result WebServer::queue_file(MHD_Connection* connection, const char* folder, const char* path,
                                 const char* type) {
  char full[PATH_MAX];
  const int length = std::snprintf(full, sizeof full, "%s/%s", folder, path);
  const int fd = length > 0 && static_cast<std::size_t>(length) < sizeof full
                     ? ::open(full, O_RDONLY | O_CLOEXEC)
                     : -1;
  struct stat about {};
  if (fd < 0 || ::fstat(fd, &about) != 0 || !S_ISREG(about.st_mode)) {
    if (fd >= 0) ::close(fd);
    return queue_text(connection, MHD_HTTP_NOT_FOUND, "not found\n", kPlain);
  }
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
  if (type == kHtml) library_.add_header(response, "Content-Security-Policy", kSecurityPolicy);
  const MHD_Result queued = library_.queue_response(connection, MHD_HTTP_OK, response);
  library_.destroy_response(response);
  return queued;
}

}  // namespace bv
