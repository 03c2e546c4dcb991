// The full-state value type: typed readers, dictionary order and equality.
#include "plugin/StateValue.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

using namespace wendlethorn::plugin;

TEST(StateValue, ReadersFollowPropertyListNumberRules) {
    // One value with the result expected from each typed reader. An empty optional means the value
    // can't be read as that type.
    struct Case {
        StateValue value;
        std::optional<std::int64_t> integer;
        std::optional<bool> boolean;
        std::optional<double> number;
    };
    // Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2. A number too large for an
    // integer, such as 1e300, is held at the maximum. NaN has no integer form but reads as true.
    // Strings are not parsed, so "16" gives nothing from any reader.
    const Case cases[] = {
        {StateValue(std::int64_t{-3}), -3, true, -3.0},
        {StateValue(0), 0, false, 0.0},
        {StateValue(true), 1, true, 1.0},
        {StateValue(false), 0, false, 0.0},
        {StateValue(2.9), 2, true, 2.9},
        {StateValue(-2.9), -2, true, -2.9},
        {StateValue(1e300), std::numeric_limits<std::int64_t>::max(), true, 1e300},
        {StateValue(std::nan("")), std::nullopt, true, std::nan("")},
        {StateValue("16"), std::nullopt, std::nullopt, std::nullopt},
        {StateValue(StateData{1, 2}), std::nullopt, std::nullopt, std::nullopt},
        {StateValue(StateArray{}), std::nullopt, std::nullopt, std::nullopt},
        {StateValue(StateDictionary{}), std::nullopt, std::nullopt, std::nullopt},
        {StateValue(StateDate{5.0}), std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.value.type()));
        EXPECT_EQ(c.value.asInteger(), c.integer);
        EXPECT_EQ(c.value.asBoolean(), c.boolean);
        // Has to stop the test on a mismatch, because the comparison below dereferences the
        // reader's result.
        ASSERT_EQ(c.value.asNumber().has_value(), c.number.has_value());
        // NaN is unequal even to itself, so for that entry only the presence of a number is
        // checked.
        if (c.number && !std::isnan(*c.number)) {
            EXPECT_EQ(*c.value.asNumber(), *c.number);
        }
    }
}

TEST(StateValue, DictionaryKeepsInsertionOrderAndOverwritesInPlace) {
    StateDictionary d{{"b", 1}, {"a", 2}};
    d.set("c", "three");
    // Replaces the value but keeps the key's place: b remains first and is not moved behind c.
    d.set("b", 10);
    std::vector<std::string> keys;
    for (const auto& [key, value] : d) {
        keys.push_back(key);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(d.find("b")->asInteger(), 10);
    EXPECT_EQ(d.find("missing"), nullptr);
    EXPECT_TRUE(d.erase("a"));
    // The result tells whether something was removed, so a second erase of the same key gives
    // false.
    EXPECT_FALSE(d.erase("a"));
    EXPECT_EQ(d.size(), 2u);
}

TEST(StateValue, EveryKeyStaysFindableThroughErasesOverwritesAndCopies) {
    StateDictionary d;
    constexpr int kKeys = 1000;
    for (int i = 0; i < kKeys; ++i) {
        d.set("k" + std::to_string(i), i);
    }
    // Removes 0, 3, 6 and so on up to 999, 334 keys spread over the whole range, so the entries
    // that remain shift by different amounts.
    for (int i = 0; i < kKeys; i += 3) {
        EXPECT_TRUE(d.erase("k" + std::to_string(i)));
    }
    d.set("k1", -1);
    d.set("k0", -2); // erased before: comes back at the end
    // Made after all changes, so the copy must be able to look up its own entries and not those of
    // d.
    const StateDictionary copy = d;
    for (const StateDictionary* dictionary : std::array<const StateDictionary*, 2>{&d, &copy}) {
        int position = 0;
        for (const auto& [key, value] : *dictionary) {
            // Compares addresses: find must return the very element the loop is visiting. A lookup
            // left pointing at an old position would give another element or none.
            ASSERT_EQ(dictionary->find(key), &value) << key;
            ++position;
        }
        // 1000 keys minus (1000 + 2) / 3 = 334 erased, plus k0 set again, makes 667.
        EXPECT_EQ(position, kKeys - (kKeys + 2) / 3 + 1);
        EXPECT_EQ(dictionary->find("k1")->asInteger(), -1);
        EXPECT_EQ(dictionary->find("k3"), nullptr);
        EXPECT_EQ((dictionary->end() - 1)->first, "k0");
        // 998 is not a multiple of 3, so it survived. It sits behind 333 erased keys and has moved
        // furthest from where it was inserted.
        EXPECT_EQ(dictionary->find("k998")->asInteger(), 998);
    }
}

TEST(StateValue, EqualityIsDeepAndIgnoresDictionaryOrder) {
    // x and y hold the same entries in opposite order. z differs from y in a single byte inside
    // nested data, so equality has to look all the way down.
    const StateValue x(StateDictionary{{"k", StateArray{1, "s", StateData{9}}}, {"z", 1.5}});
    const StateValue y(StateDictionary{{"z", 1.5}, {"k", StateArray{1, "s", StateData{9}}}});
    const StateValue z(StateDictionary{{"z", 1.5}, {"k", StateArray{1, "s", StateData{8}}}});
    EXPECT_EQ(x, y);
    EXPECT_FALSE(x == z);
    // Equality also compares the type: integer 1, 1.0 and true all read as the number 1.0 but are
    // different values.
    EXPECT_FALSE(StateValue(1) == StateValue(1.0));
    EXPECT_FALSE(StateValue(true) == StateValue(1));
}

TEST(StateValue, CopiesShareImmutablePayload) {
    const StateValue a(StateData(512, 7));
    // The copy is expected to refer to the 512 bytes that a already holds, which keeps copying
    // large states cheap.
    const StateValue b = a;
    EXPECT_EQ(a.data(), b.data());
}
