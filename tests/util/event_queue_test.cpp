/*
 * Checks a queue with many senders and one receiver: events come out in the order they were
 * queued, and the queue closes once the last sender is released and the rest is taken. Both ways
 * to receive are used, taking batches with a wake callback and blocking for one event at a time.
 */
#include "util/event_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace event_queue = quoll::event_queue;
using event_queue::Poll;

TEST(EventQueue, EventsOfEverySenderComeOutInQueueOrderAndThenItCloses)
{
    auto [first, receiver] = event_queue::make<int>();
    auto second = first;
    EXPECT_TRUE(first.send(1));
    EXPECT_TRUE(second.send(2));
    EXPECT_TRUE(first.send(3));

    // The stale 99 shows that taking a batch replaces the vector's contents instead of adding to
    // them.
    std::vector<int> batch { 99 };
    EXPECT_EQ(receiver.take_all(batch), Poll::Ready);
    EXPECT_EQ(batch, (std::vector { 1, 2, 3 }));
    EXPECT_EQ(receiver.take_all(batch), Poll::Pending);
    EXPECT_TRUE(batch.empty());

    first.release();
    EXPECT_EQ(receiver.take_all(batch), Poll::Pending) << "one sender is left";
    EXPECT_TRUE(second.send(4));
    second.release();
    // What was queued before the last sender left still comes out first.
    EXPECT_EQ(receiver.take_all(batch), Poll::Ready);
    EXPECT_EQ(batch, (std::vector { 4 }));
    EXPECT_EQ(receiver.take_all(batch), Poll::Closed);
}

TEST(EventQueue, SendingAfterTheReceiverIsGoneDropsTheEvent)
{
    auto [sender, receiver] = event_queue::make<int>();
    {
        // The receiver now lives in this inner variable and ends with the block. The moved-from
        // one outside must not keep the queue open.
        auto gone = std::move(receiver);
    }
    EXPECT_FALSE(sender.send(1));
}

TEST(EventQueue, WakeComesOnceForTheNextEventOrTheClose)
{
    auto [sender, receiver] = event_queue::make<int>();
    int wakes = 0;
    EXPECT_TRUE(receiver.wake_on_change([&] { ++wakes; }));
    EXPECT_TRUE(sender.send(1));
    EXPECT_TRUE(sender.send(2));
    // A callback is used up by the first change, so the second send wakes nobody until a new one
    // is set.
    EXPECT_EQ(wakes, 1);
    // Events are waiting: the receiver must take them instead of waiting.
    EXPECT_FALSE(receiver.wake_on_change([&] { ++wakes; }));

    std::vector<int> batch;
    EXPECT_EQ(receiver.take_all(batch), Poll::Ready);
    EXPECT_TRUE(receiver.wake_on_change([&] { ++wakes; }));
    sender.release();
    EXPECT_EQ(wakes, 2);
    EXPECT_FALSE(receiver.wake_on_change([&] { ++wakes; }));
    EXPECT_EQ(receiver.take_all(batch), Poll::Closed);
}

TEST(EventQueue, BlockingReceiveSeesEverySenderThreadInItsOwnOrder)
{
    constexpr int SENDERS = 4;
    constexpr int EACH = 10'000;
    auto [sender, receiver] = event_queue::make<std::pair<int, int>>();
    std::vector<std::thread> threads;
    for (int s = 0; s < SENDERS; ++s)
        threads.emplace_back([s, copy = sender] {
            for (int i = 0; i < EACH; ++i)
                copy.send({ s, i });
        });
    // Only the threads' copies may remain, or the loop below would never see the queue close.
    sender.release();

    std::vector<int> next(SENDERS, 0);
    std::pair<int, int> event;
    int received = 0;
    while (receiver.receive(event)) {
        // Events of different senders may mix freely, but each sender's own numbers must arrive as
        // 0, 1, 2 and so on.
        ASSERT_EQ(event.second, next[event.first]++);
        ++received;
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(received, SENDERS * EACH);
}
