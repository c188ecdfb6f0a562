// Exceptions in flight on several threads at once. Each thread has its own exception
// state (the caught-exceptions stack and the count of uncaught ones): on Windows the
// library brings its own (platform/win32/exception_globals_win32.cpp); elsewhere these
// check the C++ runtime's, which keeps the same contract.
#include <atomic>
#include <exception>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mau {
namespace {

// Counts, from its destructor, the uncaught exceptions of the thread it unwinds on.
struct UnwindWitness {
  ~UnwindWitness() { seenDuringUnwind = std::uncaught_exceptions(); }
  int& seenDuringUnwind;
};

// One thread's share: exceptions thrown, caught, nested and rethrown; false at the first
// state that is not this thread's own.
bool ThrowAndCatch(int id, int rounds) {
  for (int round = 0; round < rounds; ++round) {
    const int value = id * 1000000 + round;
    int seenDuringUnwind = -1;
    try {
      UnwindWitness witness{seenDuringUnwind};
      throw value;
    } catch (int caught) {
      if (caught != value || seenDuringUnwind != 1 || std::uncaught_exceptions() != 0) {
        return false;
      }
      const std::exception_ptr outer = std::current_exception();
      try {
        throw std::runtime_error("inner");
      } catch (const std::runtime_error&) {
        try {
          std::rethrow_exception(outer);  // the outer one, still held by the catch above
        } catch (int again) {
          if (again != value) return false;
        }
      }
      if (std::current_exception() != outer) return false;
    }
    if (std::current_exception() != nullptr) return false;
  }
  return true;
}

TEST(ExceptionState, ThreadsThrowingAtOnceEachKeepTheirOwn) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::atomic<bool> go{false};
  std::atomic<int> sound{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      if (ThrowAndCatch(t + 1, kRounds)) sound.fetch_add(1);
    });
  }
  go = true;
  EXPECT_TRUE(ThrowAndCatch(0, kRounds)) << "this thread's exception state was disturbed";
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(sound.load(), kThreads) << "a thread's exception state was not its own";
}

}  // namespace
}  // namespace mau
