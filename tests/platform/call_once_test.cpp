// std::call_once from several threads at once, and after a callable that throws. On Windows
// it goes through the SDK's pthread_once (platform/win32/thread_once_win32.cpp); elsewhere
// these check the C++ runtime's own, which keeps the same contract.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mau {
namespace {

using namespace std::chrono_literals;

TEST(CallOnce, ThreadsThatArriveTogetherRunItOnceAndWaitForIt) {
  constexpr int kThreads = 8;
  std::once_flag flag;
  std::atomic<int> arrived{0};
  std::atomic<int> runs{0};
  std::atomic<int> sawItDone{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      arrived.fetch_add(1);
      while (arrived.load() < kThreads) std::this_thread::yield();
      std::call_once(flag, [&] {
        std::this_thread::sleep_for(20ms);  // the others arrive and wait meanwhile
        runs.fetch_add(1);
      });
      if (runs.load() == 1) sawItDone.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(runs.load(), 1);
  EXPECT_EQ(sawItDone.load(), kThreads) << "a thread went on before the callable had run";
}

TEST(CallOnce, ACallableThatThrowsLeavesItToTheNextCall) {
  std::once_flag flag;
  int attempts = 0;
  EXPECT_THROW(std::call_once(flag,
                              [&] {
                                ++attempts;
                                throw std::runtime_error("first attempt");
                              }),
               std::runtime_error);
  std::thread([&] { std::call_once(flag, [&] { ++attempts; }); }).join();
  std::call_once(flag, [&] { ++attempts; });
  EXPECT_EQ(attempts, 2);
}

}  // namespace
}  // namespace mau
