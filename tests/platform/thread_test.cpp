#include "platform/thread.h"

#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace mau {
namespace {

// Sets its int after a pause, so that a Join that did not wait finds it unset.
void SetLate(void* context) {
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  *static_cast<int*>(context) = 1;
}

void Count(void* context) { static_cast<std::atomic<int>*>(context)->fetch_add(1); }

TEST(Thread, RunsItsEntryWithItsContextAndJoinWaitsForIt) {
  Thread thread;
  EXPECT_FALSE(thread.Joinable());
  thread.Join();  // nothing to join: returns at once

  int done = 0;
  ASSERT_TRUE(thread.Start(&SetLate, &done));
  EXPECT_TRUE(thread.Joinable());
  thread.Join();
  EXPECT_EQ(done, 1);
  EXPECT_FALSE(thread.Joinable());
}

TEST(Thread, StartsAgainOnlyOnceJoined) {
  std::atomic<int> runs{0};
  Thread thread;
  ASSERT_TRUE(thread.Start(&Count, &runs));
  EXPECT_FALSE(thread.Start(&Count, &runs)) << "started a second thread before the join";
  thread.Join();
  EXPECT_EQ(runs.load(), 1);
  ASSERT_TRUE(thread.Start(&Count, &runs));
  thread.Join();
  EXPECT_EQ(runs.load(), 2);
}

TEST(Thread, DestructionJoinsAThreadNotJoinedYet) {
  int done = 0;
  {
    Thread thread;
    ASSERT_TRUE(thread.Start(&SetLate, &done));
  }
  EXPECT_EQ(done, 1);
}

}  // namespace
}  // namespace mau
