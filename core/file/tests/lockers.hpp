#pragma once
// Lockers of one directory started all at once, for the tests that hold the
// lock's one rule: never two inside.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "core/file/file.hpp"

namespace zrk::file::locktest {

struct LockerCounts {
  int failures = 0;  // lockers that did not get the lock
  int overlaps = 0;  // times a locker found another inside
};

// `rounds` rounds of `lockers` threads that lock `dir` at once and hold it
// for `hold`; `beforeRound` runs before each round.
inline LockerCounts LockAtOnce(const std::filesystem::path& dir, int lockers, int rounds,
                               std::chrono::microseconds hold, const std::function<void()>& beforeRound = {}) {
  std::atomic<int> inside{0}, overlaps{0}, failures{0};
  for (int round = 0; round < rounds; ++round) {
    if (beforeRound) beforeRound();
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < lockers; ++i) {
      threads.emplace_back([&] {
        ++ready;
        while (ready < lockers) std::this_thread::yield();
        auto lock = Lock::Acquire(dir, Context::Background());
        if (!lock || !lock->Held()) {
          ++failures;
          return;
        }
        if (++inside > 1) ++overlaps;
        std::this_thread::sleep_for(hold);
        --inside;
      });
    }
    for (auto& t : threads) t.join();
  }
  return {failures.load(), overlaps.load()};
}

}  // namespace zrk::file::locktest
