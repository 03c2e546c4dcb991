// A transport outside the program that the sequencer can follow (the JACK transport while the
// audio engine runs on JACK): its position, and starting, stopping and moving it.
#pragma once

#include <cstdint>

namespace wendlethorn::host {

// What the transport says: its state and, when a timebase master provides bar/beat/tick
// positions, the tempo, metre and position (bar and beat from 1, tick from 0).
struct TransportPosition {
    bool rolling = false;
    bool hasBBT = false;
    double beatsPerMinute = 0.0;
    double beatsPerBar = 0.0;
    double beatType = 0.0;
    std::int64_t frame = 0;
    double frameRate = 0.0; // the transport's frames per second
    std::int32_t bar = 1;
    std::int32_t beat = 1;
    std::int32_t tick = 0;
    double ticksPerBeat = 0.0;
};

class ExternalTransport {
public:
    virtual ~ExternalTransport() = default;

    // Whether there is a transport to follow now.
    [[nodiscard]] virtual bool hasTransport() const noexcept = 0;
    // Any thread, the render thread included: the transport now; false when there is none.
    virtual bool queryTransport(TransportPosition& position) const noexcept = 0;
    // Main thread. Frames count from the transport's start.
    virtual void startTransport() noexcept = 0;
    virtual void stopTransport() noexcept = 0;
    virtual void locateTransport(std::int64_t frame) noexcept = 0;

protected:
    ExternalTransport() = default;
    ExternalTransport(const ExternalTransport&) = default;
    ExternalTransport& operator=(const ExternalTransport&) = default;
};

} // namespace wendlethorn::host
