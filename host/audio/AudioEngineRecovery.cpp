// The audio engine after its server or device went away: noticing the loss, closing the output
// and trying again at most once a second.
#include "host/audio/AudioEngineImpl.h"

#include "host/audio/QuietAudioLibraries.h"

namespace wendlethorn::host {

namespace {

// Turns a lost output into spaced restart attempts, driven by repeated calls of poll(). While
// running, poll() asks lossReason() and on a loss closes the output and sets waiting. Later calls
// try startOn once this interval has passed since lastAttempt.
constexpr auto kRestartInterval = std::chrono::seconds(1);

} // namespace

std::optional<std::string> AudioEngine::Impl::lossReason() const {
    if (jack && jack->lost()) {
        return jack->lossReason();
    }
    return deviceLossReason();
}

EngineStatus AudioEngine::poll() {
    Impl& impl = *impl_;
    if (isRunning()) {
        auto reason = impl.lossReason();
        if (!reason) {
            return {};
        }
        // Read before close(), which resets jack.
        const bool wasJack = impl.jack != nullptr;
        {
            const QuietAudioLibraries quiet;
            impl.close();
        }
        impl.waiting = true;
        impl.onlyJack = wasJack;
        // The loss itself starts the interval: after a loss at 10.0 s a poll at 10.4 s does
        // nothing and one at 11.0 s tries.
        impl.lastAttempt = std::chrono::steady_clock::now();
        return {EngineChange::stopped, *reason};
    }
    if (!impl.waiting) {
        return {};
    }
    const auto now = std::chrono::steady_clock::now();
    if (now - impl.lastAttempt < kRestartInterval) {
        return {};
    }
    impl.lastAttempt = now;
    auto started = impl.onlyJack ? startOn({AudioApi::jack}) : startOn(impl.options.apis);
    if (!started) {
        return {EngineChange::none, started.error().description()};
    }
    impl.waiting = false;
    impl.onlyJack = false;
    return {EngineChange::restarted, {}};
}

bool AudioEngine::waitingForServer() const noexcept {
    return impl_->waiting;
}

} // namespace wendlethorn::host
