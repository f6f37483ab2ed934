#pragma once
// The functions of a library opened with dlopen, for the layers that load
// their library on first use: each slot is bound to its symbol, and the
// first one the library lacks is the error.

#include <dlfcn.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace zrk {

class Symbols {
 public:
  // `name`: the library as its errors name it ("libcurl").
  Symbols(void* lib, std::string_view name) : lib_(lib), name_(name) {}

  template <class Fn>
  void Bind(Fn*& slot, const char* symbol) {
    void* p = dlsym(lib_, symbol);
    if (!p && !missing_) missing_ = Error::Format("loading {}: missing symbol {}", name_, symbol);
    slot = reinterpret_cast<Fn*>(p);
  }

  // "loading <name>: missing symbol <symbol>" for the first one missing.
  Status Done() const {
    if (missing_) return Fail(*missing_);
    return {};
  }

 private:
  void* lib_;
  std::string name_;
  std::optional<Error> missing_;
};

}  // namespace zrk
