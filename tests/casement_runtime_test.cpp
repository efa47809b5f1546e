// The async runtime: blocking tasks hold one worker each, and the pool grows so that other
// tasks still run; a throwing task does not end its worker.
#include "../casement/src/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

namespace casement::detail {
namespace {

using namespace std::chrono_literals;

// The cap is 8, so four tasks blocked on the shared future must not keep the fifth from running;
// it has 30 s to run before the test fails.
TEST(CasementRuntimeTest, BlockedWorkersDoNotStarveOtherTasks) {
    Runtime runtime(8);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<int> started{0};
    for (int i = 0; i < 4; ++i) {
        runtime.spawn([&, released] {
            ++started;
            released.wait();
        });
    }
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
    // Releasing the blocked tasks lets them finish before the runtime is destroyed.
    release.set_value();
}

// With both workers of a cap of 2 blocked, the third task must still be waiting after 200 ms, and
// the pool must not have grown past the cap.
TEST(CasementRuntimeTest, CapHoldsTasksUntilAWorkerIsFree) {
    Runtime runtime(2);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    for (int i = 0; i < 2; ++i) runtime.spawn([released] { released.wait(); });
    std::promise<void> ran;
    auto ran_future = ran.get_future();
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran_future.wait_for(200ms), std::future_status::timeout);
    EXPECT_LE(runtime.workers(), 2u);
    release.set_value();
    EXPECT_EQ(ran_future.wait_for(30s), std::future_status::ready);
}

// The second task can run only if the single worker survives the first task's exception.
TEST(CasementRuntimeTest, ThrowingTaskLeavesTheWorkerRunning) {
    Runtime runtime(1);
    runtime.spawn([] { throw std::runtime_error("task failed"); });
    std::promise<void> ran;
    runtime.spawn([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(30s), std::future_status::ready);
}

TEST(CasementRuntimeTest, TasksInOneWorkerRunInOrder) {
    Runtime runtime(1);
    std::vector<int> order;
    std::promise<void> done;
    for (int i = 0; i < 100; ++i) runtime.spawn([&order, i] { order.push_back(i); });
    runtime.spawn([&] { done.set_value(); });
    // order is read only after the last spawned task signals, and only one worker runs the tasks,
    // so the pushes come one after another in spawn order.
    ASSERT_EQ(done.get_future().wait_for(30s), std::future_status::ready);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

}  // namespace
}  // namespace casement::detail
