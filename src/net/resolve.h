#pragma once
// The resolver's failures as error numbers (common/error_text.h gives their
// texts); names are looked up in net/name_lookup.h, whose c-ares statuses
// come here as the getaddrinfo codes that say the same.

namespace bv {

// A getaddrinfo result code (EAI_NONAME, EAI_AGAIN, ...) as an error number.
int lookup_error_number(int getaddrinfo_code);

// Whether an error number is a failed look-up's rather than an errno value.
bool is_lookup_error(int error_number);

}  // namespace bv
