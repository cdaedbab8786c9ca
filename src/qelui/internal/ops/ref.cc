/*
 * Hashes a reference consistently with its equality: empty gives 0, and otherwise the type's hash
 * is mixed with the pointer or with all 16 inline bytes.
 */
#include "qelui/internal/ops/ref.h"

#include <string_view>

namespace qelui::ops {

size_t Ref::Hash() const {
  if (type_ == nullptr) return 0;
  const size_t h = type_->hash_code();
  if (!inline_) return h ^ std::hash<const void*>()(ptr_);
  return h ^ std::hash<std::string_view>()(
                 std::string_view(reinterpret_cast<const char*>(value_), kInlineSize));
}

}  // namespace qelui::ops
