#pragma once
// The records of a list not yet read: the one walk of the lists a command
// shows as it reads them (output::Formatter::RenderList takes any), whether
// a cluster service's pages (tarnwell::Listing) or the elements of one
// answer of the platform.

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace zrk::json {

// A walk is made of its walker, walk(each), which hands the records of the
// list to `each` in order as it reads them. Each hands them on to a function
// a record at a time, each freed after it and what it made given back (what
// the walker made since the record before it was handed on), so that a
// command that shows a long list holds what it shows, not the records; All
// keeps them in one vector, charged as a decoded list is. Either walks once.
// The first failure ends the walk: of the function, as it is (whatever the
// walker made of it); of the walker, as the walker gives it.
template <class T>
class Elements {
 public:
  using value_type = T;
  using Walker = std::function<Status(FunctionRef<Status(T&)>)>;

  explicit Elements(Walker walk) : walk_(std::move(walk)) {}
  // A walk that cannot start: its error, given by Each and All.
  Elements(std::unexpected<Error> failed) : failed_(std::move(failed.error())) {}  // NOLINT: implicit by design
  // The records of a list already read, handed on from it.
  static Elements Of(std::vector<T> records) {
    return Elements([records = std::move(records)](FunctionRef<Status(T&)> each) mutable -> Status {
      for (T& r : records)
        if (auto s = each(r); !s) return s;
      return {};
    });
  }

  Status Each(FunctionRef<Status(T&)> each) && { return std::move(*this).run(each, true); }

  // Every record in one vector (in blocks joined once at the end, as a
  // decode reads a long list), or the first error and nothing; past the
  // budget, "reading the list: json: N records (…) would take more than …
  // of memory".
  Expected<std::vector<T>> All() && {
    Blocks<T> blocks;
    Status s = std::move(*this).run([&](T& r) { return blocks.Add(std::move(r)); }, false);
    std::vector<T> out;
    if (s) s = std::move(blocks).Join(out);
    if (!s && s.error().Has<OverBudget>()) return Fail(RefusedMaking("reading the list", s.error()));
    if (!s) return Fail(s.error());
    return out;
  }

  // The records that keep(record) keeps, the others dropped as they come.
  Elements Where(std::function<bool(const T&)> keep) && {
    if (keep_) keep = [a = std::move(keep_), b = std::move(keep)](const T& r) { return a(r) && b(r); };
    keep_ = std::move(keep);
    return std::move(*this);
  }

 private:
  // The walker, the records that keep_ keeps handed to take; what a record
  // made is given back once it is handed on unless take keeps it (kept).
  Status run(FunctionRef<Status(T&)> take, bool givesBack) && {
    if (failed_) return Fail(*failed_);
    const Walker walk = std::exchange(walk_, nullptr);
    const auto keep = std::exchange(keep_, nullptr);
    std::optional<Error> taken;
    std::optional<GivenBack> made;
    made.emplace();
    Status s = walk([&](T& r) -> Status {
      made->Made();
      const bool kept = !keep || keep(r);
      Status t = kept ? take(r) : Status{};
      if (!t) taken = t.error();
      if (kept && !givesBack) made->Kept();
      made.emplace();  // (gives back what the record made, unless it is kept)
      return t;
    });
    if (taken) return Fail(*taken);
    return s;
  }

  Walker walk_;
  std::function<bool(const T&)> keep_;
  std::optional<Error> failed_;
};

}  // namespace zrk::json
