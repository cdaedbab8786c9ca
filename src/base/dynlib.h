// DynLib: a shared library loaded at run time with dlopen, and typed symbol lookup.
#ifndef PLOVIK_BASE_DYNLIB_H_
#define PLOVIK_BASE_DYNLIB_H_

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/result.h"

namespace plovik {

class DynLib {
 public:
  // Tries each name in turn; the first that loads wins. Error:
  // "load <names joined with ', '>: <dlerror text of the last attempt>".
  static Result<DynLib> Open(std::initializer_list<const char*> names);
  DynLib(DynLib&& o) noexcept;
  DynLib& operator=(DynLib&& o) noexcept;
  DynLib(const DynLib&) = delete;
  DynLib& operator=(const DynLib&) = delete;
  ~DynLib();

  // The name that loaded.
  const std::string& name() const { return name_; }

  // The symbol `sym` as a `T` (a function pointer type). Error:
  // "load <sym>: symbol not found".
  template <typename T>
  Result<T> Symbol(const char* sym) const {
    void* p = Raw(sym);
    if (p == nullptr) return Errorf("load {}: symbol not found", sym);
    return reinterpret_cast<T>(p);
  }
  void* Raw(const char* sym) const;

 private:
  DynLib(void* h, std::string name) : handle_(h), name_(std::move(name)) {}
  void* handle_ = nullptr;
  std::string name_;
};

}  // namespace plovik

#endif  // PLOVIK_BASE_DYNLIB_H_
