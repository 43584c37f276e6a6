// "--forward" and "--listen": the sentences as received, and as decoded
// messages in JSON, to each destination and each listening port's clients.
#include <optional>

#include "ais/sentence_listener.h"
#include "forward/message_json.h"
#include "runtime/part.h"

namespace bv {
namespace {

// Starts forwarder on settings, said on the console when it cannot; on the
// loop and in the statistics when it can.
int start_forwarder(PartContext& context, Forwarder& forwarder, const ForwardSettings& settings,
                    MainLoop& loop) {
  if (const int error = forwarder.start(settings, context.identity.StationSerial); error != 0) {
    context.console.report_errno(settings.listen.text, error);
    return error;
  }
  loop.watch_sockets(forwarder);
  context.statistics.add_forwarder(forwarder);
  return 0;
}

class ForwardingPart final : public Part {
 public:
  explicit ForwardingPart(PartContext& context) : context_(context) {}
  static bool wanted(const Settings& settings) { return settings.forward.any(); }

  int start(const Settings& settings, MainLoop& loop) override {
    Forwarder& forwarder = context_.forwarder;
    if (const int error = start_forwarder(context_, forwarder, settings.forward, loop)) return error;
    context_.reception.assembler.tell_sentences_to(&forwarder);
    return 0;
  }

 private:
  PartContext& context_;
};

class JsonOutputPart final : public Part {
 public:
  explicit JsonOutputPart(PartContext& context) : context_(context), output_(context.json_forwarder) {}
  static bool wanted(const Settings& settings) { return settings.json_forward.any(); }

  int start(const Settings& settings, MainLoop& loop) override {
    if (const int error = start_forwarder(context_, context_.json_forwarder, settings.json_forward,
                                          loop)) {
      return error;
    }
    // Beside the sentences' forwarding, when that is started too.
    SentenceListener* listener = &output_;
    if (settings.forward.any()) listener = &tee_.emplace(context_.forwarder, output_);
    context_.reception.assembler.tell_sentences_to(listener);
    context_.messages.add(output_);
    return 0;
  }

 private:
  PartContext& context_;
  MessageJsonOutput output_;
  std::optional<SentenceTee> tee_;
};

}  // namespace

PartRow forwarding_part() { return part_row<ForwardingPart>(); }
PartRow json_output_part() { return part_row<JsonOutputPart>(); }

}  // namespace bv
