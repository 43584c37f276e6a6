#include "report/public_view.h"

#include <cmath>

#include "report/json_document.h"

namespace bv {
namespace {

double rounded(double degrees) {
  return std::round(degrees / kPublicPositionStep) * kPublicPositionStep;
}

}  // namespace

double public_degrees(double degrees) { return std::round(rounded(degrees) * 10) / 10; }

namespace {

void round_position(JsonDocument& document) {
  const auto found = document.find("station_position");
  if (found == document.end() || !found->is_object()) return;
  for (const char* key : {"latitude", "longitude"}) {
    const auto degrees = found->find(key);
    if (degrees != found->end() && degrees->is_number()) {
      *degrees = public_degrees(degrees->get<double>());
    }
  }
}

// member of every object of document[array], when present, made null.
void hide_in_each(JsonDocument& document, const char* array, const char* member) {
  const auto found = document.find(array);
  if (found == document.end() || !found->is_array()) return;
  for (JsonDocument& entry : *found) {
    if (entry.is_object() && entry.contains(member)) entry[member] = nullptr;
  }
}

void hide(JsonDocument& document, const char* object, const char* member) {
  const auto found = document.find(object);
  if (found != document.end() && found->is_object() && found->contains(member)) {
    (*found)[member] = nullptr;
  }
}

// The health's parts keep their kind, level and reason, not their names, and
// the verdict's reason ("forward tcp://host:port: down") drops them too.
void hide_part_names(JsonDocument& document) {
  const auto health = document.find("health");
  if (health == document.end() || !health->is_object()) return;
  const auto parts = health->find("parts");
  if (parts == health->end() || !parts->is_array()) return;
  const auto reason = health->find("reason");
  for (JsonDocument& part : *parts) {
    if (!part.is_object() || !part.contains("name")) continue;
    if (part["name"].is_string() && reason != health->end() && reason->is_string()) {
      const std::string named = " " + part["name"].get<std::string>();
      std::string& text = reason->get_ref<std::string&>();
      for (std::size_t at = text.find(named); at != std::string::npos; at = text.find(named, at)) {
        text.erase(at, named.size());
      }
    }
    part["name"] = nullptr;
  }
}

JsonDocument parsed(const std::string& published) {
  return JsonDocument::parse(published, nullptr, false);
}

}  // namespace

std::string public_status_document(const std::string& published) {
  JsonDocument document = parsed(published);
  if (!document.is_object()) return published;
  round_position(document);
  hide_in_each(document, "stations", "distance_nm");
  hide_in_each(document, "stations", "bearing");
  hide(document, "input", "source");
  hide(document, "upload", "destination");
  hide_in_each(document, "forward", "name");
  hide(document, "push", "url");
  hide_part_names(document);
  return publish_json(document);
}

std::string public_history_document(const std::string& published) {
  JsonDocument document = parsed(published);
  if (!document.is_object()) return published;
  round_position(document);
  return publish_json(document, true);
}

}  // namespace bv
