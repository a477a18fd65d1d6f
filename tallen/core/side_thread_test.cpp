#include "tallen/core/side_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tallen {
namespace {

// However many tasks come, they run on one thread that is not the caller's: per-thread memory of
// the libraries they call is made once, not once per task.
TEST(SideThread, RunsEveryTaskOnTheSameThreadInOrder) {
  SideThread side;
  EXPECT_EQ(side.id(), std::thread::id());
  std::vector<int> order;
  std::set<std::thread::id> threads;
  for (int i = 0; i < 200; ++i) {
    side.run([&, i] {
          order.push_back(i);
          threads.insert(std::this_thread::get_id());
        })
        .get();
  }
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(*threads.begin(), side.id());
  EXPECT_NE(side.id(), std::this_thread::get_id());
  ASSERT_EQ(order.size(), 200u);
  for (int i = 0; i < 200; ++i) EXPECT_EQ(order[i], i);
}

TEST(SideThread, GivesBackTheValueOrWhatTheTaskThrewAndGoesOn) {
  SideThread side;
  EXPECT_EQ(side.run([] { return 42; }).get(), 42);
  SideResult<int> failing = side.run([]() -> int { throw std::runtime_error("cannot read"); });
  EXPECT_THROW(failing.get(), std::runtime_error);
  EXPECT_EQ(side.run([] { return std::string("after"); }).get(), "after");
}

// An unread result, as when the caller leaves by an exception, still waits for its task, which
// may refer to the caller's objects.
TEST(SideThread, UnreadResultWaitsForItsTask) {
  SideThread side;
  std::atomic<bool> finished{false};
  {
    SideResult<void> unread = side.run([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      finished = true;
    });
  }
  EXPECT_TRUE(finished);
}

// Tasks handed over before the thread ends still run: their results are there after it.
TEST(SideThread, EndingFinishesTheTasksHandedOver) {
  std::vector<SideResult<int>> results;
  {
    SideThread side;
    for (int i = 0; i < 5; ++i) {
      results.push_back(side.run([i] {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return i * i;
      }));
    }
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(results[i].get(), i * i);
}

}  // namespace
}  // namespace tallen
