#include "engine/http/cancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace quoll::engine {
namespace {

TEST(CancellationTest, CancelFiresTheRegisteredTokenOnceAndForAll)
{
    auto token = register_cancel("req-fire");
    EXPECT_FALSE(token.is_fired());
    cancel("req-fire");
    cancel("req-fire"); // twice is the same as once
    EXPECT_TRUE(token.is_fired());
    token.wait(); // already fired: returns at once
    unregister_cancel("req-fire");
    EXPECT_TRUE(token.is_fired());
}

TEST(CancellationTest, UnknownAndFinishedIdsDoNothing)
{
    cancel("never-registered");
    auto token = register_cancel("req-done");
    unregister_cancel("req-done");
    cancel("req-done");
    EXPECT_FALSE(token.is_fired());
    unregister_cancel("req-done");
}

TEST(CancellationTest, SecondRegistrationReplacesTheFirstWithoutFiringIt)
{
    auto first = register_cancel("req-same");
    auto second = register_cancel("req-same");
    cancel("req-same");
    EXPECT_FALSE(first.is_fired());
    EXPECT_TRUE(second.is_fired());
    // Whichever send ends first removes the entry; after that neither can be cancelled.
    unregister_cancel("req-same");
    auto third = register_cancel("req-other");
    unregister_cancel("req-other");
    cancel("req-other");
    EXPECT_FALSE(third.is_fired());
}

TEST(CancellationTest, AFinishingSendRemovesOnlyItsOwnEntry)
{
    auto older = register_cancel("req-owned");
    auto newer = register_cancel("req-owned");
    // The older send ends while the newer one is in flight: the newer keeps its entry.
    unregister_cancel("req-owned", older);
    EXPECT_TRUE(is_registered("req-owned"));
    cancel("req-owned");
    EXPECT_TRUE(newer.is_fired());
    unregister_cancel("req-owned", newer);
    EXPECT_FALSE(is_registered("req-owned"));
}

TEST(CancellationTest, FiringWakesAWaiterOnAnotherThread)
{
    auto token = register_cancel("req-wait");
    std::thread waiter([token] { token.wait(); });
    cancel("req-wait");
    waiter.join();
    unregister_cancel("req-wait");
    EXPECT_TRUE(token.is_fired());
}

}
}
