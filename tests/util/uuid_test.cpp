#include "util/uuid.h"

#include <gtest/gtest.h>

#include <regex>
#include <set>

namespace {

// RFC 9562 §5.4: version nibble 4, variant bits 10 (so 8, 9, a or b).
TEST(Uuid, IsALowerCaseVersion4InFiveGroups)
{
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    constexpr int DRAWS = 256; // enough to see every variant digit and catch a fixed nibble
    std::set<std::string> seen;
    std::set<char> variant_digits;
    for (int i = 0; i < DRAWS; ++i) {
        std::string id = quoll::uuid::new_v4();
        ASSERT_TRUE(std::regex_match(id, form)) << id;
        seen.insert(id);
        variant_digits.insert(id[19]);
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(DRAWS));
    EXPECT_EQ(variant_digits, (std::set<char> { '8', '9', 'a', 'b' }));
}

}
