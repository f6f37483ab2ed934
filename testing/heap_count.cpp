#include "testing/heap_count.hpp"

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

// Each block begins with its size and whether it is counted, so that a
// block counted on one thread may be given back on another.
struct alignas(std::max_align_t) Header {
  std::size_t size;
  bool counted;
};

thread_local bool tCounting = false;
std::atomic<std::size_t> gLive{0}, gPeak{0};

void* Allocate(std::size_t n) noexcept {
  auto* h = static_cast<Header*>(std::malloc(sizeof(Header) + n));
  if (!h) return nullptr;
  h->size = n;
  h->counted = tCounting;
  if (h->counted) {
    const std::size_t live = gLive += n;
    for (std::size_t peak = gPeak; live > peak && !gPeak.compare_exchange_weak(peak, live);) {
    }
  }
  return h + 1;
}

void Release(void* p) noexcept {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  if (h->counted) gLive -= h->size;
  std::free(h);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = Allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace zrk::testkit {

std::size_t HeapPeakOf(const std::function<void()>& fn) {
  const std::size_t before = gLive;
  gPeak = before;
  tCounting = true;
  fn();
  tCounting = false;
  return gPeak - before;
}

}  // namespace zrk::testkit
