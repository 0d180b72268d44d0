#include "naming/unicode_normalization.h"

#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace {

struct FreeWithFree {
  void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

}  // namespace

NormalizeResult normalizeNfc(const std::string& utf8, std::string* normalized) {
  utf8proc_uint8_t* raw = nullptr;
  // Given a length rather than NULTERM, so a U+0000 inside a name is kept
  // for the caller to replace, not taken as the end.
  const utf8proc_ssize_t length =
      utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(utf8.data()),
                   utf8proc_ssize_t(utf8.size()), &raw,
                   utf8proc_option_t(UTF8PROC_STABLE | UTF8PROC_COMPOSE));
  const std::unique_ptr<utf8proc_uint8_t, FreeWithFree> owned(raw);
  if (length == UTF8PROC_ERROR_NOMEM) return NormalizeResult::kOutOfMemory;
  if (length < 0 || !raw) return NormalizeResult::kInvalid;
  normalized->assign(reinterpret_cast<const char*>(raw), size_t(length));
  return NormalizeResult::kOk;
}
