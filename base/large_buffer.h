// Room for large texts. Touching hundreds of megabytes of fresh memory one
// small page at a time can cost more than filling it (each first touch is a
// trip into the kernel); where the system offers large pages, big buffers
// ask for them before they are written.
#pragma once

#include <cstddef>
#include <string>

namespace jotwick::base {

// Below this a buffer keeps ordinary pages.
inline constexpr size_t kLargeBuffer = size_t{4} << 20;

// Reserves room for `more` bytes after what `s` holds; a large reservation
// prefers large pages.
void ReserveLarge(std::string* s, size_t more);

}  // namespace jotwick::base
