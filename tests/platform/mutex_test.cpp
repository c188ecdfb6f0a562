/*
 * Checks that Mutex keeps other threads out under contention, and that try_lock refuses only while
 * another thread holds it, both for a heap instance and for a constinit one at namespace scope.
 */
#include "platform/mutex.h"

#include <atomic>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace mau {
namespace {

// Ready before any constructor runs: a namespace-scope lock that another static object's
// constructor may take.
constinit Mutex g_constantInitialised;

TEST(Mutex, ExcludesOtherThreads) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 100000;
  Mutex mutex;
  long long counter = 0;  // plain: only the lock keeps the increments whole
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        std::lock_guard<Mutex> lock(mutex);
        ++counter;
      }
    });
  }
  // Released only once every thread exists, so all of them contend for the lock from the start; 4
  // threads times 100000 rounds gives 400000 when no increment is lost.
  go = true;
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(counter, static_cast<long long>(kThreads) * kRounds);
}

TEST(Mutex, TryLockFailsOnlyWhileAnotherThreadHoldsIt) {
  for (Mutex* mutex : {&g_constantInitialised, new Mutex()}) {
    bool tookIt = true;
    {
      std::lock_guard<Mutex> held(*mutex);
      // The attempt runs on a second thread, so it meets the lock as held by someone else.
      std::thread([&] { tookIt = mutex->try_lock(); }).join();
    }
    EXPECT_FALSE(tookIt) << "try_lock took a held lock";
    std::thread([&] {
      tookIt = mutex->try_lock();
      if (tookIt) mutex->unlock();
    }).join();
    EXPECT_TRUE(tookIt) << "try_lock did not take a free lock";
    if (mutex != &g_constantInitialised) delete mutex;
  }
}

}  // namespace
}  // namespace mau
