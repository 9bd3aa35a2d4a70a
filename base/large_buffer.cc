#include "base/large_buffer.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace jotwick::base {
namespace {

// Marks the whole large pages inside [data, data + size) for large-page
// backing. Only a hint: where it is refused, ordinary pages serve.
void PreferLargePages(char* data, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kPage = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPage - 1) & ~(kPage - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(kPage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace

void ReserveLarge(std::string* s, size_t more) {
  const size_t had = s->capacity();
  s->reserve(s->size() + more);
  if (s->capacity() >= kLargeBuffer && s->capacity() != had) {
    PreferLargePages(s->data() + s->size(), s->capacity() - s->size());
  }
}

}  // namespace jotwick::base
