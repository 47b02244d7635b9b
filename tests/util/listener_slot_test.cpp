/*
 * Checks a slot that holds one listener at a time, owned through the handle that subscribing
 * returns. The tests follow a handle as it is refused, reset, moved and replaced, then look at
 * lists built on demand, a listener that throws, and a subscription ended from another thread
 * during a call.
 */
#include "util/listener_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace quoll::util {
namespace {

TEST(ListenerSlot, TheFirstSubscriptionHoldsTheSlotUntilItEnds)
{
    ListenerSlot<const std::string&> slot;
    std::vector<std::string> first;
    std::vector<std::string> later;
    slot.notify("before anyone listens");

    auto held = slot.subscribe([&](const std::string& text) { first.push_back(text); });
    {
        auto refused = slot.subscribe([&](const std::string& text) { later.push_back("refused: " + text); });
        EXPECT_TRUE(held.active());
        EXPECT_FALSE(refused.active());
    }
    // The refused handle went without taking the first listener along.
    slot.notify("one");

    held.reset();
    slot.notify("after the first ended");
    auto next = slot.subscribe([&](const std::string& text) { later.push_back(text); });
    EXPECT_TRUE(next.active());
    slot.notify("two");

    // A moved handle keeps the subscription; the moved-from one holds nothing.
    Subscription moved = std::move(next);
    slot.notify("three");
    // Assigning an empty handle ends the subscription that this one held.
    moved = Subscription();
    slot.notify("after the move ended");

    EXPECT_EQ(first, std::vector<std::string> { "one" });
    EXPECT_EQ(later, (std::vector<std::string> { "two", "three" }));
}

TEST(ListenerSlot, TheListIsMadeOnlyForAListenerAndAThrowLosesOneNotice)
{
    ListenerSlot<const std::vector<int>&> slot;
    int made = 0;
    // Returns a tuple because its elements become the listener's arguments. The counter also goes
    // into the list, which tells the notices apart.
    auto make = [&] {
        ++made;
        return std::make_tuple(std::vector<int> { made });
    };
    slot.notify_with(make);
    EXPECT_EQ(made, 0);

    std::vector<int> heard;
    auto held = slot.subscribe([&](const std::vector<int>& list) {
        // The exception does not reach the notifier and does not end the subscription: list 1 is
        // lost, and list 2 is still heard.
        if (list.front() == 1)
            throw std::runtime_error("this one is lost");
        heard.insert(heard.end(), list.begin(), list.end());
    });
    slot.notify_with(make);
    slot.notify_with(make);
    EXPECT_EQ(made, 2);
    EXPECT_EQ(heard, std::vector<int> { 2 });
}

TEST(ListenerSlot, EndingASubscriptionWaitsForACallUnderWay)
{
    ListenerSlot<int> slot;
    std::promise<void> entered;
    std::promise<void> release;
    std::atomic<bool> finished = false;
    // A shared future can be copied, which keeps the listener copyable too.
    auto held = slot.subscribe([&, release_future = release.get_future().share()](int) {
        entered.set_value();
        release_future.wait();
        finished = true;
    });
    std::thread caller([&] { slot.notify(1); });
    // From here on the listener is known to be inside its call, held there until the release.
    entered.get_future().wait();

    std::promise<bool> finished_when_ended;
    // Ending the subscription blocks until the listener returns, so it needs its own thread while
    // this one gives the release. Returning early could let it read the flag as false.
    std::thread ender([&] {
        held.reset();
        finished_when_ended.set_value(finished.load());
    });
    release.set_value();
    EXPECT_TRUE(finished_when_ended.get_future().get());
    caller.join();
    ender.join();
    // Gone for good: nothing is called any more.
    slot.notify(2);
}

}
}
