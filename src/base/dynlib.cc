/*
 * Wraps dlopen, dlsym and dlclose: a DynLib owns one handle, a move hands it over and leaves the
 * source empty, and destruction closes it.
 */
#include "base/dynlib.h"

#include <dlfcn.h>

#include <utility>

namespace plovik {

Result<DynLib> DynLib::Open(std::initializer_list<const char*> names) {
  std::string tried, last;
  for (const char* n : names) {
    if (void* h = ::dlopen(n, RTLD_NOW | RTLD_LOCAL)) return DynLib(h, n);
    // dlerror is read right after the failed dlopen, so the text belongs to this attempt; only the
    // last attempt's text is reported.
    const char* e = ::dlerror();
    last = e != nullptr ? e : "unknown error";
    if (!tried.empty()) tried += ", ";
    tried += n;
  }
  return Errorf("load {}: {}", tried, last);
}

DynLib::DynLib(DynLib&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), name_(std::move(o.name_)) {}

DynLib& DynLib::operator=(DynLib&& o) noexcept {
  if (this != &o) {
    // The held handle is closed before the incoming one is taken over.
    if (handle_ != nullptr) ::dlclose(handle_);
    handle_ = std::exchange(o.handle_, nullptr);
    name_ = std::move(o.name_);
  }
  return *this;
}

DynLib::~DynLib() {
  if (handle_ != nullptr) ::dlclose(handle_);
}

void* DynLib::Raw(const char* sym) const {
  // A moved-from object has a null handle and returns null for every symbol.
  return handle_ ? ::dlsym(handle_, sym) : nullptr;
}

}  // namespace plovik
