// Small value types of the plug-in model: results, sample-time conversion, the audio buffer.
#include "plugin/AudioPCMBuffer.h"
#include "plugin/AudioTypes.h"
#include "plugin/Error.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>

using namespace wendlethorn::plugin;

namespace {

// The virtual destructor makes the type polymorphic. The dynamic_cast in the pointer conversion
// test needs that to compile.
struct Base {
    virtual ~Base() = default;
};
struct Derived : Base {};

} // namespace

TEST(Result, HoldsAValueOrAnErrorAndConvertsBetweenPointerTypes) {
    Result<int> seven = 7;
    ASSERT_TRUE(seven.ok());
    EXPECT_EQ(*seven, 7);
    EXPECT_EQ(seven.valueOr(3), 7);

    Result<int> failed = Error{ErrorCode::invalidFormat, "Invalid sample rate 0 Hz"};
    // Asserts through the conversion to bool, where the success case above goes through ok(), so
    // both ways of asking are covered.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.valueOr(3), 3);
    EXPECT_EQ(failed.error().description(), "Invalid sample rate 0 Hz");
    // Without a message the description falls back to the code's name and number. With one, as
    // above, it is the message alone.
    EXPECT_EQ(Error{ErrorCode::presetNotFound}.description(), "presetNotFound (-1301)");

    Result<std::shared_ptr<Base>> base =
        Result<std::shared_ptr<Derived>>(std::make_shared<Derived>());
    ASSERT_TRUE(base.ok());
    EXPECT_NE(dynamic_cast<Derived*>(base->get()), nullptr);
    // The converting constructor has to carry an error across as well as a value. Here there is no
    // pointer to convert, and the code must survive unchanged.
    Result<std::shared_ptr<Base>> baseError =
        Result<std::shared_ptr<Derived>>(Error{ErrorCode::outOfMemory, "none"});
    EXPECT_EQ(baseError.error().code, ErrorCode::outOfMemory);

    EXPECT_TRUE(Result<void>::success().ok());
    EXPECT_EQ(Result<void>(Error{ErrorCode::uninitialized, "x"}).error().message, "x");
}

TEST(SampleTime, TimestampsTruncateTowardZeroAndSaturate) {
    constexpr auto kMax = std::numeric_limits<AUEventSampleTime>::max();
    constexpr auto kMin = std::numeric_limits<AUEventSampleTime>::min();
    // The row -1.5 tells truncation from flooring, which would give -2. The NaN, huge and infinite
    // rows need explicit handling, because casting a double that does not fit the integer type is
    // undefined behaviour in C++.
    const struct {
        double sampleTime;
        AUEventSampleTime expected;
    } cases[] = {
        {1000.0, 1000},
        {1000.9, 1000},
        {-1.5, -1},
        {0.0, 0},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {1e300, kMax},
        {-1e300, kMin},
        {std::numeric_limits<double>::infinity(), kMax},
        {-std::numeric_limits<double>::infinity(), kMin},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncateSampleTime(c.sampleTime), c.expected) << c.sampleTime;
    }
}

TEST(AudioPCMBuffer, FrameLengthStaysWithinCapacityAndSetsEveryBuffersByteSize) {
    auto created = AudioPCMBuffer::create(AudioFormat::standard(48000.0, 2), 512);
    ASSERT_TRUE(created.ok());
    AudioPCMBuffer& buffer = **created;
    EXPECT_EQ(buffer.frameCapacity(), 512U);
    EXPECT_EQ(buffer.frameLength(), 0U);
    EXPECT_EQ(buffer.format(), AudioFormat::standard(48000.0, 2));

    // The cases run in order on one buffer. Going from 0 back up to 512 shows that shrinking the
    // length gives up no capacity, and 513 and 100000 are clamped rather than refused.
    const struct {
        AUAudioFrameCount requested;
        AUAudioFrameCount length;
    } cases[] = {{256, 256}, {512, 512}, {513, 512}, {0, 0}, {100000, 512}};
    for (const auto& c : cases) {
        buffer.setFrameLength(c.requested);
        EXPECT_EQ(buffer.frameLength(), c.length);
        AudioBufferList& list = buffer.mutableAudioBufferList();
        ASSERT_EQ(list.size(), 2U);
        for (const AudioBuffer& b : list) {
            // Each channel has its own buffer of 4-byte float samples, so 256 frames give 1024
            // bytes, whatever the channel count.
            EXPECT_EQ(b.dataByteSize, c.length * 4);
            EXPECT_NE(b.data, nullptr);
        }
        EXPECT_EQ(buffer.channel(1).size(), c.length);
    }
    // Channels are separate memory.
    buffer.setFrameLength(4);
    buffer.channel(0)[3] = 1.0F;
    // The test has written nothing to channel 1, so this also relies on create handing out zeroed
    // samples.
    EXPECT_EQ(buffer.channel(1)[3], 0.0F);
    // A channel index past the end yields an empty range, not an error.
    EXPECT_TRUE(buffer.channel(2).empty());
}

TEST(AudioPCMBuffer, InvalidFormatsAndCapacitiesAreErrors) {
    EXPECT_EQ(AudioPCMBuffer::create({0.0, 2}, 64).error().code, ErrorCode::invalidFormat);
    EXPECT_EQ(AudioPCMBuffer::create({44100.0, 0}, 64).error().code, ErrorCode::invalidFormat);
    // At 4 bytes a sample, 0x40000000 frames come to 2^32 bytes per channel, one more than a
    // 32-bit byte count can hold.
    EXPECT_EQ(AudioPCMBuffer::create({44100.0, 2}, 0x40000000U).error().code,
              ErrorCode::invalidPropertyValue);
    // A capacity of zero is valid, but the buffer then has no storage. Code that walks the list
    // must expect a null data pointer.
    auto empty = AudioPCMBuffer::create({44100.0, 1}, 0);
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ((*empty)->mutableAudioBufferList()[0].data, nullptr);
}
