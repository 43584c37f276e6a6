#pragma once
// The program's version text: in the banner, in "--version" and in every form.

namespace bv {

inline constexpr const char* kVersionText = "2.3";

}  // namespace bv
