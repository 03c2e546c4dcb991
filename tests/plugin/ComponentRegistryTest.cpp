// In-process registration and asynchronous instantiation.
#include "RecordingUnit.h"

#include "plugin/ComponentRegistry.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

using namespace wendlethorn::plugin;
using wendlethorn::plugin::test::RecordingUnit;

namespace {

const AudioComponentDescription kSequencer{fourCharCode("aumi"), fourCharCode("WnkI"),
                                           fourCharCode("hm*r"), 0, 0};
const AudioComponentDescription kInstrument{fourCharCode("aumu"), fourCharCode("WnsI"),
                                            fourCharCode("hm*r"), 0, 0};

AUAudioUnitFactory recordingFactory() {
    return [](const AudioComponentDescription& description,
              AudioComponentInstantiationOptions) -> Result<std::shared_ptr<AUAudioUnit>> {
        return std::make_shared<RecordingUnit>(description);
    };
}

struct Outcome {
    // Starts as an error, so the empty Outcome returned after a timeout reads as a failed
    // instantiation. The default thread id stands for no thread.
    Result<std::shared_ptr<AUAudioUnit>> unit = Error{};
    std::thread::id thread;
};

// Instantiates and waits for the completion (bounded, so a lost completion fails the test).
Outcome
instantiateAndWait(ComponentRegistry& registry, const AudioComponentDescription& d,
                   AudioComponentInstantiationOptions options = kInstantiationLoadInProcess) {
    std::promise<Outcome> promise;
    auto future = promise.get_future();
    registry.instantiate(d, options, [&promise](Result<std::shared_ptr<AUAudioUnit>> unit) {
        // The thread id is taken inside the completion, because the tests compare the thread it
        // ran on with the one that asked.
        promise.set_value(Outcome{std::move(unit), std::this_thread::get_id()});
    });
    if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        // ADD_FAILURE records the failure and carries on. The ASSERT macros return without a
        // value, so they cannot be used in a function that returns an Outcome.
        ADD_FAILURE() << "the completion never ran";
        return {};
    }
    return future.get();
}

} // namespace

TEST(ComponentRegistry, FourCharCodesPackTheFirstFourBytesBigEndian) {
    // Short texts are not padded: "ab" becomes 0x6162, in the low bytes. Long ones stop after four
    // characters, so "abcdef" equals "abcd". The row with 0xFF and 0xFE checks that bytes are
    // widened as unsigned; sign extension would turn it into 0xFFFFFFFE.
    const struct {
        const char* text;
        std::uint32_t code;
    } cases[] = {
        {"aumi", 0x61756D69U},
        {"aumu", 0x61756D75U},
        {"hm*r", 0x686D2A72U},
        {"WnkI", 0x576E6B49U},
        {"", 0U},
        {"ab", 0x6162U},
        {"abcdef", 0x61626364U},
        {"\xFF\xFE", 0xFFFEU},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fourCharCode(c.text), c.code) << c.text;
    }
    EXPECT_EQ(toString(kInstrument), "aumu/WnsI/hm*r");
    // A code whose bytes are not printable characters is written as a hexadecimal number instead
    // of as text.
    EXPECT_EQ(fourCharCodeString(0x00000001U), "0x00000001");
}

TEST(ComponentRegistry, InstantiationCompletesOnAnotherThreadWithThePlugIn) {
    ComponentRegistry registry;
    registry.registerSubclass(recordingFactory(), kInstrument,
                              "Hollowmere: Wendlethorn Instrument (In-Process)", 0x10000);
    const Outcome outcome = instantiateAndWait(registry, kInstrument);
    ASSERT_TRUE(outcome.unit.ok()) << outcome.unit.error().description();
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_EQ((*outcome.unit)->componentDescription(), kInstrument);
    // The cast proves that the object came from the registered factory and is not some generic
    // unit made from the description.
    EXPECT_NE(dynamic_cast<RecordingUnit*>(outcome.unit->get()), nullptr);

    const auto found = registry.find(kInstrument);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->name, "Hollowmere: Wendlethorn Instrument (In-Process)");
    EXPECT_EQ(found->version, 0x10000U);
}

TEST(ComponentRegistry, FailuresArriveAsErrorsThroughTheCompletion) {
    ComponentRegistry registry;
    registry.registerSubclass(recordingFactory(), kInstrument, "instrument", 1);
    registry.registerSubclass(
        [](const AudioComponentDescription&,
           AudioComponentInstantiationOptions) -> Result<std::shared_ptr<AUAudioUnit>> {
            return Error{ErrorCode::invalidFormat, "no bus"};
        },
        kSequencer, "failing", 1);
    // This factory reports success but hands back a null pointer. The registry has to turn that
    // into an error itself, or the caller would dereference null after checking ok().
    const AudioComponentDescription nullMaker{fourCharCode("aumu"), fourCharCode("null"), 0, 0, 0};
    registry.registerSubclass(
        [](const AudioComponentDescription&, AudioComponentInstantiationOptions)
            -> Result<std::shared_ptr<AUAudioUnit>> { return std::shared_ptr<AUAudioUnit>(); },
        nullMaker, "null maker", 1);

    // Each row fails for a different reason: nothing is registered, the factory returns an error,
    // the factory returns null, or the option is not supported. The factory's own error must come
    // through unchanged, while the null case is reported under the registered name. The last row
    // uses the description whose factory works, so the option alone can be the cause.
    const struct {
        AudioComponentDescription description;
        AudioComponentInstantiationOptions options;
        ErrorCode code;
        const char* message;
    } cases[] = {
        {{fourCharCode("aumu"), fourCharCode("Nope"), fourCharCode("hm*r"), 0, 0},
         kInstantiationLoadInProcess,
         ErrorCode::componentNotFound,
         "No component is registered as aumu/Nope/hm*r"},
        {kSequencer, kInstantiationLoadInProcess, ErrorCode::invalidFormat, "no bus"},
        {nullMaker, kInstantiationLoadInProcess, ErrorCode::instantiationFailed,
         "Could not create null maker"},
        {kInstrument, kInstantiationLoadOutOfProcess, ErrorCode::unsupportedOption,
         "Only in-process loading is supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        const Outcome outcome = instantiateAndWait(registry, c.description, c.options);
        ASSERT_FALSE(outcome.unit.ok());
        EXPECT_EQ(outcome.unit.error().code, c.code);
        EXPECT_EQ(outcome.unit.error().description(), c.message);
        // Failures keep the same threading rule as success. Even an unknown component is reported
        // from another thread, so a caller need not expect its completion to run inside its own
        // call to instantiate.
        EXPECT_NE(outcome.thread, std::this_thread::get_id());
    }
}

TEST(ComponentRegistry, ACompletionMayInstantiateTheNextPlugIn) {
    // The host's start-up: the instrument first, then, from its completion, the sequencer.
    ComponentRegistry registry;
    registry.registerSubclass(recordingFactory(), kSequencer, "sequencer", 0x10000);
    registry.registerSubclass(recordingFactory(), kInstrument, "instrument", 0x10000);
    std::promise<std::pair<std::shared_ptr<AUAudioUnit>, std::shared_ptr<AUAudioUnit>>> both;
    registry.instantiate(
        kInstrument, kInstantiationLoadInProcess,
        [&](Result<std::shared_ptr<AUAudioUnit>> instrument) {
            // A failing ASSERT here leaves just the lambda, not the test. The promise then stays
            // unset, and the timed wait below fails the test.
            ASSERT_TRUE(instrument.ok());
            // The registry is entered again while it is running a completion. If it held an
            // ordinary mutex across that completion, this call would block and the wait below
            // would time out.
            registry.instantiate(
                kSequencer, kInstantiationLoadInProcess,
                [&both, instrument = *instrument](Result<std::shared_ptr<AUAudioUnit>> sequencer) {
                    // A failed sequencer becomes a null pointer, so the promise is fulfilled
                    // either way and the test thread reports the failure at its null check.
                    both.set_value({instrument, sequencer.valueOr(nullptr)});
                });
        });
    auto future = both.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    const auto [instrument, sequencer] = future.get();
    ASSERT_TRUE(instrument && sequencer);
    EXPECT_EQ(instrument->componentDescription(), kInstrument);
    EXPECT_EQ(sequencer->componentDescription(), kSequencer);
}

TEST(ComponentRegistry, RegisteringADescriptionAgainReplacesIt) {
    ComponentRegistry registry;
    registry.registerSubclass(recordingFactory(), kInstrument, "first", 1);
    registry.registerSubclass(recordingFactory(), kSequencer, "sequencer", 1);
    // The third registration has the same description as the first, so it takes over that entry in
    // place: the list still holds two components, and index 0 now carries the new name and
    // version.
    registry.registerSubclass(recordingFactory(), kInstrument, "second", 2);
    const auto components = registry.components();
    ASSERT_EQ(components.size(), 2U);
    EXPECT_EQ(components[0].name, "second");
    EXPECT_EQ(components[0].version, 2U);
    EXPECT_FALSE(registry.find({kComponentTypeEffect, 0, 0, 0, 0}).has_value());
    // Flags are compared only where the request's mask says so.
    AudioComponentDescription flagged = kInstrument;
    // The registered flags are 0 and the request's are 1. With a mask of 0 the difference is
    // ignored and the component is found. With a mask of 1 that bit is compared, 1 against 0, and
    // the lookup fails.
    flagged.componentFlags = 1;
    EXPECT_TRUE(registry.find(flagged).has_value());
    flagged.componentFlagsMask = 1;
    EXPECT_FALSE(registry.find(flagged).has_value());
}
