/*
 * Implements a tree of cancellation states. Cancelling pushes an error down from a node to its
 * descendants, waking sleepers and running callbacks on the way. Deadlines are not pushed: they
 * are found by walking up the parents whenever a caller asks. Each node's mutex guards its error,
 * children and callbacks, while parent and deadline are set before the node is shared and stay
 * fixed.
 */
#include "core/base/context.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

namespace zrk {

struct Context::State {
  std::mutex m;
  std::condition_variable cv;
  std::optional<Error> err;  // set once when cancelled
  std::optional<Clock::time_point> deadline;
  std::shared_ptr<State> parent;
  // Weak, because a child owns its parent: a strong pointer back would form a cycle and keep both
  // alive.
  std::vector<std::weak_ptr<State>> children;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  // Starts at 1, so that OnDone can return 0 when nothing was registered.
  std::uint64_t nextId = 1;
};

namespace {

// Ends `s` with `e` and every live descendant with it.
void End(const std::shared_ptr<Context::State>& s, const Error& e) {
  // Both lists are filled under the lock but used after its release, so a callback may call Err()
  // or RemoveCallback() on this same context without deadlock.
  std::vector<std::function<void()>> fns;
  std::vector<std::shared_ptr<Context::State>> kids;
  {
    std::lock_guard lk(s->m);
    // The first end wins: a repeated Cancel() stops here, keeping the first error and running no
    // callback twice.
    if (s->err) return;
    s->err = e;
    for (auto& [id, fn] : s->callbacks) fns.push_back(std::move(fn));
    s->callbacks.clear();
    for (auto& w : s->children)
      if (auto k = w.lock()) kids.push_back(std::move(k));
    s->children.clear();
  }
  s->cv.notify_all();
  for (auto& fn : fns) fn();
  for (auto& k : kids) End(k, e);
}

std::optional<Error> ErrOf(const Context::State* s) {
  auto now = Context::Clock::now();
  for (; s; s = s->parent.get()) {
    std::lock_guard lk(const_cast<Context::State*>(s)->m);
    if (s->err) return s->err;
    if (s->deadline && now >= *s->deadline) return Context::DeadlineError();
  }
  return std::nullopt;
}

}  // namespace

Error Context::CanceledError() {
  static const Error e = Error::Typed("context canceled", ContextCanceled{});
  return e;
}
Error Context::DeadlineError() {
  static const Error e = Error::Typed("context deadline exceeded", DeadlineExceeded{});
  return e;
}

Context Context::Background() { return Context(std::make_shared<State>()); }

namespace {
std::shared_ptr<Context::State> Derive(const std::shared_ptr<Context::State>& parent,
                                       std::optional<Context::Clock::time_point> deadline) {
  auto c = std::make_shared<Context::State>();
  c->parent = parent;
  c->deadline = deadline;
  std::optional<Error> ended;
  {
    // The check and the registration share one lock. Otherwise a Cancel() between them would miss
    // the new child.
    std::lock_guard lk(parent->m);
    if (parent->err)
      ended = parent->err;
    else
      parent->children.push_back(c);
  }
  if (ended) End(c, *ended);
  return c;
}
}  // namespace

Context Context::WithCancel() const { return Context(Derive(s_, std::nullopt)); }

Context Context::WithDeadline(Clock::time_point t) const { return Context(Derive(s_, t)); }

Context::Clock::time_point AddClamped(Context::Clock::time_point t, Context::Clock::duration d) {
  using TP = Context::Clock::time_point;
  // Compares before adding, since signed overflow is undefined; with d positive, max() - d cannot
  // overflow itself.
  if (d > Context::Clock::duration::zero() && t > TP::max() - d) return TP::max();
  if (d < Context::Clock::duration::zero() && t < TP::min() - d) return TP::min();
  return t + d;
}

Context Context::WithTimeout(Clock::duration d) const { return WithDeadline(AddClamped(Clock::now(), d)); }

void Context::Cancel() const { End(s_, CanceledError()); }

bool Context::Done() const { return ErrOf(s_.get()).has_value(); }

std::optional<Error> Context::Err() const { return ErrOf(s_.get()); }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::optional<Clock::time_point> d;
  for (const State* s = s_.get(); s; s = s->parent.get())
    if (s->deadline && (!d || *s->deadline < *d)) d = s->deadline;
  return d;
}

Status Context::Sleep(Clock::duration d) const {
  auto until = AddClamped(Clock::now(), d);
  auto dl = Deadline();
  // On a tie the deadline wins, so a sleep ending exactly at the deadline reports an error.
  bool deadlineFirst = dl && *dl <= until;
  auto stop = deadlineFirst ? *dl : until;
  {
    std::unique_lock lk(s_->m);
    // Watching this node's own error is enough, as End() carries an ancestor's cancellation down
    // to it.
    s_->cv.wait_until(lk, stop, [&] { return s_->err.has_value(); });
  }
  if (auto e = Err()) return Fail(*e);
  if (deadlineFirst) return Fail(DeadlineError());
  return {};
}

std::uint64_t Context::OnDone(std::function<void()> fn) const {
  std::uint64_t id;
  {
    std::lock_guard lk(s_->m);
    if (!s_->err) {
      id = s_->nextId++;
      s_->callbacks.emplace(id, std::move(fn));
      return id;
    }
  }
  // Runs on the caller's thread with the lock released, so `fn` may use this context.
  fn();
  return 0;
}

// Does not wait: a callback that End() has already taken out may still run after this returns. An
// id of 0 matches nothing.
void Context::RemoveCallback(std::uint64_t id) const {
  std::lock_guard lk(s_->m);
  s_->callbacks.erase(id);
}

}  // namespace zrk
