// "--web": the station's page, served beside reading.
#include <cerrno>
#include <cstdio>
#include <optional>

#include "runtime/part.h"
#include "web/web_server.h"

namespace bv {
namespace {

class PagePart final : public Part {
 public:
  explicit PagePart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.web.enabled; }

  // The server has said why it cannot start: a port it cannot have, or
  // something else of the command line's (EINVAL).
  int start(const Settings& settings, MainLoop& loop) override {
    WebServer& web = web_.emplace(context_.console, context_.content);
    switch (web.start(settings.web)) {
      case WebStartFailure::none:
        break;
      case WebStartFailure::port:
        return EADDRINUSE;
      default:
        return EINVAL;
    }
    loop.watch_sockets(web);
    if (context_.console.flags.verbose == 1) {
      std::fprintf(context_.console.out, "Station page at %s\n", web.address());
    }
    return 0;
  }
  int exit_status(int error) const override {
    return error == EADDRINUSE ? kExitCannotOpen : kExitBadCommandLine;
  }

 private:
  PartContext& context_;
  std::optional<WebServer> web_;
};

}  // namespace

PartRow page_part() { return part_row<PagePart>(); }

}  // namespace bv
