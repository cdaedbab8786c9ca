// `Ref`: the dynamic value an operation refers to (a handler tag, a called list, an
// image, a shared-image record, a stored string, an image handle). A reference knows
// its type, hands its object out only as that type, and compares by identity: the
// same inline value, or the same object.
#ifndef PLOVIK_QELUI_INTERNAL_OPS_REF_H_
#define PLOVIK_QELUI_INTERNAL_OPS_REF_H_

#include <cstddef>
#include <cstring>
#include <functional>
#include <memory>
#include <type_traits>
#include <typeinfo>

namespace qelui::ops {

class Ref {
 public:
  static constexpr size_t kInlineSize = 16;

  // The empty reference.
  Ref() = default;

  // A small trivially copyable value held inside the reference.
  template <typename T>
  static Ref Value(const T& v) {
    static_assert(std::is_trivially_copyable_v<T> && sizeof(T) <= kInlineSize &&
                  alignof(T) <= alignof(std::max_align_t));
    Ref r;
    r.type_ = &typeid(T);
    r.inline_ = true;
    std::memcpy(r.value_, &v, sizeof(T));
    return r;
  }
  // An object owned elsewhere that outlives the reference (a called list).
  template <typename T>
  static Ref Borrow(const T* p) {
    Ref r;
    r.type_ = &typeid(T);
    r.ptr_ = p;
    return r;
  }
  // An object the reference keeps alive.
  template <typename T>
  static Ref Own(std::shared_ptr<const T> p) {
    Ref r;
    r.type_ = &typeid(T);
    r.ptr_ = p.get();
    r.owner_ = std::move(p);
    return r;
  }

  bool empty() const { return type_ == nullptr; }
  template <typename T>
  bool Is() const {
    return type_ != nullptr && *type_ == typeid(T);
  }
  // The object when the reference holds a `T`, else null.
  template <typename T>
  const T* Get() const {
    if (!Is<T>()) return nullptr;
    return inline_ ? reinterpret_cast<const T*>(value_) : static_cast<const T*>(ptr_);
  }
  // The owning pointer of an `Own` reference of a `T`, else null.
  template <typename T>
  std::shared_ptr<const T> Shared() const {
    if (!Is<T>() || inline_) return nullptr;
    return std::static_pointer_cast<const T>(owner_);
  }

  friend bool operator==(const Ref& a, const Ref& b) {
    if (a.type_ == nullptr || b.type_ == nullptr) return a.type_ == b.type_;
    if (*a.type_ != *b.type_ || a.inline_ != b.inline_) return false;
    return a.inline_ ? std::memcmp(a.value_, b.value_, kInlineSize) == 0 : a.ptr_ == b.ptr_;
  }
  size_t Hash() const;

 private:
  const std::type_info* type_ = nullptr;
  const void* ptr_ = nullptr;
  std::shared_ptr<const void> owner_{};
  bool inline_ = false;
  alignas(std::max_align_t) unsigned char value_[kInlineSize] = {};
};

struct RefHash {
  size_t operator()(const Ref& r) const { return r.Hash(); }
};

}  // namespace qelui::ops

#endif  // PLOVIK_QELUI_INTERNAL_OPS_REF_H_
