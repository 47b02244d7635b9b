#include "util/session_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

namespace quoll::session_table {
namespace {

using Table = SessionTable<std::string>;

std::optional<std::string> look_up(Table& table, std::string_view id)
{
    return table.with(id, [](std::string& payload) { return payload; });
}

TEST(SessionTable, ASessionRemovesOnlyItsOwnEntry)
{
    Table table;
    auto [first, none] = table.enter("s", "first");
    EXPECT_FALSE(none);
    auto [second, replaced] = table.enter("s", "second");
    EXPECT_EQ(replaced, "first");
    // The first session ends after it was replaced: the second stays.
    EXPECT_EQ(table.remove_own("s", first), std::nullopt);
    EXPECT_EQ(look_up(table, "s"), "second");
    EXPECT_EQ(table.remove_own("s", second), "second");
    EXPECT_EQ(look_up(table, "s"), std::nullopt);
    EXPECT_EQ(table.count("s"), 0u);
    // A replaced session is not cancelled by the replacement.
    EXPECT_FALSE(first.stop.stop_requested());
}

TEST(SessionTable, AnOpeningSessionIsCancelledByItsIdButNotSeenUntilOpen)
{
    Table table;
    (void)table.enter("s", "older");
    auto opening = table.begin("s");
    // Lookups still reach the older session while the new one opens.
    EXPECT_EQ(look_up(table, "s"), "older");
    EXPECT_EQ(table.count("s"), 2u);
    auto opened = table.open("s", opening, "newer");
    ASSERT_TRUE(opened);
    EXPECT_EQ(*opened, "older");
    EXPECT_EQ(look_up(table, "s"), "newer");

    // Cancelled while it opened: it fails to open and the open entry stays.
    auto hanging = table.begin("s");
    std::atomic<int> stopped = 0;
    std::stop_callback on_cancel(hanging.stop, [&] { ++stopped; });
    table.cancel("s");
    EXPECT_EQ(stopped, 1);
    auto refused = table.open("s", hanging, "late");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "late");
    EXPECT_EQ(look_up(table, "s"), "newer");
    (void)table.remove_own("s", hanging);
    EXPECT_EQ(table.count("s"), 1u);
}

TEST(SessionTable, TakeRemovesTheOpenEntryAndCancelsEverySessionUnderTheId)
{
    Table table;
    auto [open, none] = table.enter("s", "open");
    auto opening = table.begin("s");
    std::vector<std::string> order;
    std::stop_callback on_cancel(open.stop, [&] { order.push_back("cancelled"); });
    auto taken = table.take("s", [&](std::string& payload) { order.push_back("last for " + payload); });
    EXPECT_EQ(taken, "open");
    // What goes with the removal comes before the cancel.
    EXPECT_EQ(order, (std::vector<std::string> { "last for open", "cancelled" }));
    EXPECT_TRUE(opening.stop.stop_requested());
    EXPECT_FALSE(table.open("s", opening, "too late"));
    EXPECT_EQ(table.take("s"), std::nullopt);
    EXPECT_EQ(table.count("s"), 0u);
}

// A stop callback may use the table itself: cancelling never runs one
// while the table's lock is held.
TEST(SessionTable, StopCallbacksRunOutsideTheLock)
{
    Table table;
    auto opening = table.begin("s");
    std::optional<std::string> seen_from_callback;
    std::stop_callback on_cancel(opening.stop, [&] {
        seen_from_callback = look_up(table, "other");
        (void)table.remove_own("s", opening);
    });
    (void)table.enter("other", "payload");
    table.cancel("s");
    EXPECT_EQ(seen_from_callback, "payload");
    EXPECT_EQ(table.count("s"), 0u);
}

}
}
