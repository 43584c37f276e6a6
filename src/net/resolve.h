#pragma once
// The resolver's failures as error numbers (common/error_text.h gives their
// texts); names are looked up in net/name_lookup.h.

namespace bv {

// A getaddrinfo result code as an error number; EAI_SYSTEM gives errno itself.
int lookup_error_number(int getaddrinfo_code, int system_errno);

}  // namespace bv
