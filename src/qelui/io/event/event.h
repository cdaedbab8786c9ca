// Input handler tags, the type-erased `Event` value the router delivers, and the op
// that declares the current clip area as an input area of a handler.
#ifndef PLOVIK_QELUI_IO_EVENT_EVENT_H_
#define PLOVIK_QELUI_IO_EVENT_EVENT_H_

#include <functional>
#include <memory>
#include <typeinfo>

#include "qelui/op/op.h"

namespace qelui::event {

// Identifies an input handler: in practice the address of the widget's state. Tags
// compare by type and address; the empty tag (a null pointer) identifies nothing.
class Tag {
 public:
  constexpr Tag() = default;
  template <typename T>
  Tag(const T* p) : ptr_(p), type_(p != nullptr ? &typeid(T) : nullptr) {}  // NOLINT

  bool empty() const { return ptr_ == nullptr; }
  const void* address() const { return ptr_; }
  friend bool operator==(const Tag& a, const Tag& b) {
    if (a.ptr_ != b.ptr_) return false;
    return a.type_ == b.type_ || (a.type_ != nullptr && b.type_ != nullptr && *a.type_ == *b.type_);
  }
  size_t Hash() const { return std::hash<const void*>()(ptr_); }

 private:
  const void* ptr_ = nullptr;
  const std::type_info* type_ = nullptr;
};

struct TagHash {
  size_t operator()(const Tag& t) const { return t.Hash(); }
};

// A type is an event when it has the marker `void ImplementsEvent() const`.
template <typename T>
concept IsEvent = requires(const T& t) {
  t.ImplementsEvent();
};

// Any event, held by value (copies share the immutable event). Receivers probe it
// with `As<T>()` and ignore types they do not know.
class Event {
 public:
  Event() = default;
  template <IsEvent T>
  Event(T e) : type_(&typeid(T)), p_(std::make_shared<const T>(std::move(e))) {}  // NOLINT

  bool empty() const { return p_ == nullptr; }
  template <typename T>
  bool Is() const {
    return type_ != nullptr && *type_ == typeid(T);
  }
  // The event when it is a `T`, else null.
  template <typename T>
  const T* As() const {
    return Is<T>() ? static_cast<const T*>(p_.get()) : nullptr;
  }

 private:
  const std::type_info* type_ = nullptr;
  std::shared_ptr<const void> p_{};
};

// Declares the current clip area as an input area of `tag` (an Input op, 213). Stops
// the program with "Tag must be non-nil" for the empty tag.
void Op(op::Ops& o, Tag tag);

}  // namespace qelui::event

#endif  // PLOVIK_QELUI_IO_EVENT_EVENT_H_
