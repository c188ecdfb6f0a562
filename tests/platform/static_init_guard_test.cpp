// Function-local statics made by several threads at once. On Windows the library brings
// its own guards for them (platform/win32/static_init_guard_win32.cpp); elsewhere these
// check the C++ runtime's, which keep the same contract.
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>
#include <vector>

namespace mau {
namespace {

using namespace std::chrono_literals;

// Holds every thread until all have started, so that they reach the static together.
class StartingLine {
 public:
  explicit StartingLine(int threads) : waiting_(threads) {}
  void Arrive() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0) std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

std::atomic<int> g_slowMade{0};

struct Slow {
  Slow() {
    std::this_thread::sleep_for(20ms);  // long enough for the others to arrive and wait
    g_slowMade.fetch_add(1);
    value = 42;
  }
  int value = 0;
};

int SlowValue() {
  static Slow slow;
  return slow.value;
}

TEST(StaticInitialisationGuard, ThreadsThatArriveTogetherMakeTheObjectOnce) {
  if (g_slowMade.load() != 0) GTEST_SKIP() << "an earlier repetition made the object";
  constexpr int kThreads = 8;
  StartingLine line(kThreads);
  std::atomic<int> sawIt{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      line.Arrive();
      if (SlowValue() == 42) sawIt.fetch_add(1);
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(g_slowMade.load(), 1);
  EXPECT_EQ(sawIt.load(), kThreads) << "a thread saw the object before it was made";
}

std::atomic<int> g_flakyAttempts{0};

// The first attempt fails after a pause, during which the other thread waits on the guard.
struct Flaky {
  Flaky() {
    if (g_flakyAttempts.fetch_add(1) == 0) {
      std::this_thread::sleep_for(50ms);
      throw std::runtime_error("first attempt");
    }
    value = 7;
  }
  int value = 0;
};

int FlakyValue() {
  static Flaky flaky;
  return flaky.value;
}

TEST(StaticInitialisationGuard, AFailedInitialisationLeavesTheObjectToTheNextThread) {
  struct Outcome {
    bool threw = false;
    int value = 0;
  };
  if (g_flakyAttempts.load() != 0) GTEST_SKIP() << "an earlier repetition made the object";
  Outcome outcomes[2];
  StartingLine line(2);
  auto use = [&](int which) {
    line.Arrive();
    // The second comes while the first is inside the initialiser, and waits on the guard.
    if (which == 1) std::this_thread::sleep_for(10ms);
    try {
      outcomes[which].value = FlakyValue();
    } catch (const std::runtime_error&) {
      outcomes[which].threw = true;
    }
  };
  std::thread first(use, 0);
  std::thread second(use, 1);
  first.join();
  second.join();
  // Whichever came first failed, and the other made the object.
  EXPECT_EQ(g_flakyAttempts.load(), 2);
  EXPECT_NE(outcomes[0].threw, outcomes[1].threw);
  EXPECT_EQ(outcomes[0].threw ? outcomes[1].value : outcomes[0].value, 7);
  EXPECT_EQ(FlakyValue(), 7);
}

}  // namespace
}  // namespace mau
