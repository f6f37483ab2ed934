/*
 * Measures peak heap use by replacing the global operator new and delete. Allocate puts a Header
 * before the caller's memory and Release steps back to it, so a block's size and counted flag
 * travel with it. HeapPeakOf switches counting on for its own thread and reads the shared atomics
 * gLive and gPeak. Under AddressSanitizer, MallocPeakOf uses malloc hooks and separate counters
 * instead.
 */
#include "testing/heap_count.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's allocator interface: GCC ships no header of it.
extern "C" {
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
}
#endif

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
    // A failed exchange reloads peak, so the loop ends once this live value is stored or another
    // thread has stored one at least as high.
    for (std::size_t peak = gPeak; live > peak && !gPeak.compare_exchange_weak(peak, live);) {
    }
  }
  return h + 1;
}

void Release(void* p) noexcept {
  if (!p) return;
  Header* h = static_cast<Header*>(p) - 1;
  // The flag set at allocation decides, not this thread's tCounting, so a block taken while
  // counting was off never lowers gLive.
  if (h->counted) gLive -= h->size;
  std::free(h);
}

#if defined(__SANITIZE_ADDRESS__)
// Every block the process takes through malloc, counted while gMallocOn.
std::atomic<bool> gMallocOn{false};
std::atomic<long long> gMallocLive{0}, gMallocPeak{0};

void OnMalloc(const volatile void*, std::size_t n) {
  if (!gMallocOn) return;
  const long long live = gMallocLive += static_cast<long long>(n);
  for (long long peak = gMallocPeak; live > peak && !gMallocPeak.compare_exchange_weak(peak, live);) {
  }
}
void OnFree(const volatile void* p) {
  if (gMallocOn && p) gMallocLive -= static_cast<long long>(__sanitizer_get_allocated_size(p));
}
#endif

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
  // Starting the peak at before keeps the subtraction from wrapping: with 100 bytes live, taking
  // 50, freeing them and taking 30 peaks at 150 and returns 50.
  gPeak = before;
  tCounting = true;
  fn();
  tCounting = false;
  return gPeak - before;
}

std::optional<std::size_t> MallocPeakOf(const std::function<void()>& fn) {
#if defined(__SANITIZE_ADDRESS__)
  // The static installs the hooks once per process, since a second pair would count each block
  // twice; gMallocOn gates them afterwards.
  static const bool installed = __sanitizer_install_malloc_and_free_hooks(&OnMalloc, &OnFree) != 0;
  if (!installed) return std::nullopt;
  gMallocLive = 0;
  gMallocPeak = 0;
  gMallocOn = true;
  fn();
  gMallocOn = false;
  // Blocks taken before and given back during fn count below zero.
  return static_cast<std::size_t>(std::max<long long>(gMallocPeak, 0));
#else
  fn();
  return std::nullopt;
#endif
}

}  // namespace zrk::testkit
