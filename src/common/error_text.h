#pragma once
// Every failure travels as one int, the error number: an errno value, or a
// failed name lookup, which net/ maps above every errno value because the
// resolver has codes and texts of its own.

namespace bv {

inline constexpr int kLookupErrorBase = 1 << 20;

// The text of an error number: strerror's, or the resolver's own.
const char* error_text(int error_number);

}  // namespace bv
