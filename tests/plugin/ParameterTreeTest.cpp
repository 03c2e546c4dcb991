// The parameter tree: identities, the plug-in's value observer and provider, and editor
// observers added and removed by token.
#include "plugin/ParameterTree.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

using namespace wendlethorn::plugin;

namespace {

// Builds three parameters whose addresses 0, 4 and 9 leave gaps, so a parameter's place in the
// list is not its address: gain sits at index 2 but has address 9. A lookup that mixed up the two
// would fail in the tests below. The last field of each entry is the starting value.
std::shared_ptr<ParameterTree> knobTree() {
    const AudioUnitParameterOptions flags =
        kParameterFlagIsReadable | kParameterFlagIsWritable | kParameterFlagCanRamp;
    return ParameterTree::create({
        {"earth", "Earth", 0, 0.0F, 1.0F, AudioUnitParameterUnit::generic, flags, 0.0F},
        {"alacrity", "Alacrity", 4, 0.0F, 1.0F, AudioUnitParameterUnit::generic, flags, 0.5F},
        {"gain", "Gain", 9, -60.0F, 6.0F, AudioUnitParameterUnit::decibels, flags, -6.0F},
    });
}

} // namespace

TEST(ParameterTree, ParametersKeepTheirIdentityOrderAndStartingValue) {
    const auto tree = knobTree();
    ASSERT_EQ(tree->allParameters().size(), 3U);
    // Index 2 is the creation order. The reference stays valid because the test holds the tree
    // until it ends.
    const AUParameter& gain = *tree->allParameters()[2];
    EXPECT_EQ(gain.identifier(), "gain");
    EXPECT_EQ(gain.name(), "Gain");
    EXPECT_EQ(gain.address(), 9U);
    EXPECT_EQ(gain.minValue(), -60.0F);
    EXPECT_EQ(gain.maxValue(), 6.0F);
    EXPECT_EQ(gain.unit(), AudioUnitParameterUnit::decibels);
    EXPECT_EQ(gain.flags(),
              kParameterFlagIsReadable | kParameterFlagIsWritable | kParameterFlagCanRamp);
    // Nothing has been set and there is no provider, so value() falls back to the starting value
    // from the table.
    EXPECT_EQ(gain.value(), -6.0F);

    // Compares pointers, so both lookups must lead to the same parameter object, not to equal
    // copies.
    EXPECT_EQ(tree->parameterWithAddress(4), tree->parameterWithIdentifier("alacrity"));
    EXPECT_EQ(tree->parameterWithAddress(4)->value(), 0.5F);
    // Address 5 lies between the used addresses 4 and 9. Lookup has to be exact and answer null,
    // not the nearest parameter.
    EXPECT_EQ(tree->parameterWithAddress(5), nullptr);
    EXPECT_EQ(tree->parameterWithIdentifier("water"), nullptr);
    EXPECT_TRUE(ParameterTree::create({})->allParameters().empty());
}

TEST(ParameterTree, SettingAValueReachesThePlugInAndReadingAsksItsProvider) {
    const auto tree = knobTree();
    // Stands in for a plug-in's engine, with one slot per address. Sixteen slots cover the highest
    // address, 9. The blocks below capture the array by reference, so values may be set or read
    // through them only while it lives.
    std::array<std::atomic<float>, 16> engine{};
    tree->setImplementorValueObserver([&engine](AUParameter& p, AUValue v) {
        engine[p.address()].store(v, std::memory_order_relaxed);
    });
    // The observer runs inside setValue: the next line finds 0.8 in slot 4 without waiting.
    tree->parameterWithAddress(4)->setValue(0.8F);
    EXPECT_EQ(engine[4].load(), 0.8F);
    // Without a provider the tree answers with the value last set...
    EXPECT_EQ(tree->parameterWithAddress(4)->value(), 0.8F);

    // ...with one, the plug-in answers (here: what its engine holds).
    tree->setImplementorValueProvider(
        [&engine](const AUParameter& p) { return engine[p.address()].load() * 2.0F; });
    // The engine holds 0.8 and the provider doubles it. The doubling makes the two sources
    // distinguishable: 1.6 can only come from the provider, 0.8 only from the tree's own copy.
    EXPECT_EQ(tree->parameterWithAddress(4)->value(), 1.6F);
    // Asking the provider does not write its answer back, so the stored value is still the one
    // last set.
    EXPECT_EQ(tree->parameterWithAddress(4)->storedValue(), 0.8F);
    // Values are not clamped on the way in; the plug-in decides what they mean.
    tree->parameterWithAddress(0)->setValue(3.0F);
    // The range of address 0 ends at 1.0, yet 3.0 arrives unchanged.
    EXPECT_EQ(engine[0].load(), 3.0F);
}

TEST(ParameterTree, EditorObserversHearEveryChangeButTheirOwnUntilRemoved) {
    const auto tree = knobTree();
    std::vector<std::pair<AUParameterAddress, AUValue>> heardByA;
    std::vector<std::pair<AUParameterAddress, AUValue>> heardByB;
    const auto a = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { heardByA.emplace_back(address, value); });
    const auto b = tree->tokenByAddingParameterObserver(
        [&](AUParameterAddress address, AUValue value) { heardByB.emplace_back(address, value); });
    ASSERT_TRUE(a.ok());
    ASSERT_TRUE(b.ok());
    // The token is the only handle for removing an observer or naming it as the source of a
    // change, so two observers must not share one.
    EXPECT_NE(*a, *b);

    tree->parameterWithAddress(0)->setValue(0.25F);
    // Passing A's token leaves A out of this one notification. B still hears it, and A hears later
    // changes again.
    tree->parameterWithAddress(9)->setValue(-12.0F, *a); // set by A itself
    tree->removeParameterObserver(*b);
    tree->removeParameterObserver(*b); // again: ignored
    // A token that belongs to no observer must leave A registered, which the next change proves.
    tree->removeParameterObserver(12345);
    tree->parameterWithAddress(4)->setValue(1.0F);

    using Heard = std::vector<std::pair<AUParameterAddress, AUValue>>;
    // A misses only address 9, which it set itself. B misses only address 4, which was set after
    // its removal.
    EXPECT_EQ(heardByA, (Heard{{0, 0.25F}, {4, 1.0F}}));
    EXPECT_EQ(heardByB, (Heard{{0, 0.25F}, {9, -12.0F}}));
}

TEST(ParameterTree, ObserversRunOnTheThreadThatSetsTheValue) {
    const auto tree = knobTree();
    // A default-constructed id matches no running thread, so if an observer were not called at
    // all, the comparisons at the end would fail too.
    std::thread::id observerThread;
    std::thread::id valueObserverThread;
    tree->setImplementorValueObserver(
        [&](AUParameter&, AUValue) { valueObserverThread = std::this_thread::get_id(); });
    ASSERT_TRUE(tree->tokenByAddingParameterObserver([&](AUParameterAddress, AUValue) {
                        observerThread = std::this_thread::get_id();
                    })
                    .ok());
    std::thread setter([&] { tree->parameterWithAddress(0)->setValue(0.5F); });
    // The id has to be read before join: afterwards get_id returns the default id, which would
    // equal the ids of observers that never ran.
    const std::thread::id setterThread = setter.get_id();
    // join makes the observers' writes visible here, so the two plain id variables need no lock or
    // atomic.
    setter.join();
    EXPECT_EQ(observerThread, setterThread);
    EXPECT_EQ(valueObserverThread, setterThread);
}

TEST(ParameterTree, TheObserverTableRefusesObserversPastItsCapacity) {
    const auto tree = knobTree();
    std::vector<ObserverToken> tokens;
    // Fills the table exactly to its limit. Each token is checked before it is dereferenced, since
    // a refused addition carries an error instead of a value.
    for (std::size_t i = 0; i < ParameterTree::kMaximumObservers; ++i) {
        auto token = tree->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {});
        ASSERT_TRUE(token.ok());
        tokens.push_back(*token);
    }
    const auto full = tree->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {});
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().code, ErrorCode::observerTableFull);
    // Removing one observer must free its place at once, so that the next addition succeeds.
    tree->removeParameterObserver(tokens.front());
    EXPECT_TRUE(tree->tokenByAddingParameterObserver([](AUParameterAddress, AUValue) {}).ok());
}
