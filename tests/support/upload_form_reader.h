#pragma once
// Reads an upload form back into its parts, as the collection server sees it:
// for the collector tool and for tests that check what was sent vessel by vessel.
#include <string>
#include <vector>

#include "vessels/vessel_record.h"

namespace bv::test {

struct FormHeader {
  long long lines = 0;
  long long reg = 0;
  long long extracode = 0;
  std::string ver;
  long long tt = 0;
};

struct FormLine {
  int number = 0;
  // The sent fields in the record's own units; rate_of_turn and ais_class,
  // which are not sent, stay zero.
  VesselRecord vessel{};
};

struct ReadForm {
  FormHeader header;
  std::vector<FormLine> lines;
};

// Parses a whole form body. Returns false, with a reason in `error`, when the
// body does not follow the layout.
bool read_upload_form(const std::string& body, ReadForm& form, std::string& error);

// One line per form for a console: the header, then one indented line per vessel.
std::string describe_upload_form(const ReadForm& form);

}  // namespace bv::test
