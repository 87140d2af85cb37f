/*
 * Checks a fixed-capacity queue: TryPush refuses rather than waits when full, Push waits for room,
 * and Pop blocks while empty. Close refuses new items but lets Pop drain what was queued, then
 * return nullopt. Close or a stop token also wakes a consumer blocked in Pop, so no thread is left
 * waiting forever.
 */
#include "base/bounded_queue.h"

#include <gtest/gtest.h>

#include <thread>

namespace quorvel::base {
namespace {

TEST(BoundedQueueTest, TryPushDropsWhenFullAndPopDrainsAfterClose) {
  BoundedQueue<int> q(2);
  EXPECT_TRUE(q.TryPush(1));
  EXPECT_TRUE(q.TryPush(2));
  // Capacity 2 is already used by the first two pushes, so the third returns false at once instead
  // of waiting.
  EXPECT_FALSE(q.TryPush(3));
  q.Close();
  EXPECT_FALSE(q.TryPush(4));
  EXPECT_EQ(q.Pop(), 1);
  EXPECT_EQ(q.Pop(), 2);
  // Items come out in push order, and only once the queue is both closed and empty does Pop give
  // nullopt.
  EXPECT_EQ(q.Pop(), std::nullopt);
}

TEST(BoundedQueueTest, CloseWakesWaitingConsumers) {
  BoundedQueue<int> q(1);
  // Close may run before or after the consumer enters Pop; either way Pop must return nullopt and
  // not hang.
  std::thread consumer([&] { EXPECT_EQ(q.Pop(), std::nullopt); });
  q.Close();
  consumer.join();
}

TEST(BoundedQueueTest, StopTokenEndsAWait) {
  BoundedQueue<int> q(1);
  std::stop_source stop;
  std::thread consumer([&] { EXPECT_EQ(q.Pop(stop.get_token()), std::nullopt); });
  stop.request_stop();
  consumer.join();
}

TEST(BoundedQueueTest, ProducerWaitsForRoom) {
  BoundedQueue<int> q(1);
  q.TryPush(1);
  // The queue is full, so this Push waits until the main thread's Pop frees the single slot.
  std::thread producer([&] { EXPECT_TRUE(q.Push(2)); });
  EXPECT_EQ(q.Pop(), 1);
  producer.join();
  EXPECT_EQ(q.Pop(), 2);
}

}  // namespace
}  // namespace quorvel::base
