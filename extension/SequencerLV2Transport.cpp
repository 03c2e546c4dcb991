// The sequencer plug-in's host transport: time:Position events onto the unit's musical context
// and transport state, and the start on the host's next whole beat.
#include "extension/SequencerLV2Plugin.h"

#include <lv2/atom/util.h>

#include <cmath>
#include <optional>

namespace wendlethorn::extension {

double SequencerLV2Plugin::tempoInForce() const noexcept {
    return position_.beatsPerMinute > 0.0 ? position_.beatsPerMinute : unit_->kernel->tempo();
}

double SequencerLV2Plugin::beatsSincePosition(std::int64_t sampleTime) const noexcept {
    const double beats = static_cast<double>(sampleTime - position_.atSampleTime) *
                         position_.speed * tempoInForce() / (60.0 * sampleRate_);
    return std::isfinite(beats) ? beats : 0.0;
}

void SequencerLV2Plugin::applyPosition(const LV2_Atom_Object* position,
                                       std::uint32_t frame) noexcept {
    const LV2_Atom* bar = nullptr;
    const LV2_Atom* barBeat = nullptr;
    const LV2_Atom* beatsPerBar = nullptr;
    const LV2_Atom* beatUnit = nullptr;
    const LV2_Atom* bpm = nullptr;
    const LV2_Atom* speed = nullptr;
    const LV2_Atom* hostFrame = nullptr;
    lv2_atom_object_get(position, urids_.timeBar, &bar, urids_.timeBarBeat, &barBeat,
                        urids_.timeBeatsPerBar, &beatsPerBar, urids_.timeBeatUnit, &beatUnit,
                        urids_.timeBeatsPerMinute, &bpm, urids_.timeSpeed, &speed, urids_.timeFrame,
                        &hostFrame, 0);
    // Any numeric atom as a finite double; nothing for other types.
    const auto number = [this](const LV2_Atom* a) -> std::optional<double> {
        if (a == nullptr) {
            return std::nullopt;
        }
        double v = 0.0;
        if (a->type == urids_.atomFloat && a->size >= sizeof(float)) {
            v = reinterpret_cast<const LV2_Atom_Float*>(a)->body;
        } else if (a->type == urids_.atomDouble && a->size >= sizeof(double)) {
            v = reinterpret_cast<const LV2_Atom_Double*>(a)->body;
        } else if (a->type == urids_.atomInt && a->size >= sizeof(std::int32_t)) {
            v = reinterpret_cast<const LV2_Atom_Int*>(a)->body;
        } else if (a->type == urids_.atomLong && a->size >= sizeof(std::int64_t)) {
            v = static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
        } else {
            return std::nullopt;
        }
        return std::isfinite(v) ? std::optional<double>(v) : std::nullopt;
    };

    // Fields the host leaves out carry on from the last position.
    const std::int64_t now = sampleTime_ + frame;
    HostPosition& p = position_;
    const double carriedBeat = p.barBeat + beatsSincePosition(now);
    p.barBeat = carriedBeat;
    p.atSampleTime = now;
    if (const auto v = number(bpm); v && *v > 0.0) {
        p.beatsPerMinute = *v;
    }
    if (const auto v = number(speed)) {
        p.speed = *v;
    }
    if (const auto v = number(beatsPerBar); v && *v > 0.0) {
        p.beatsPerBar = *v;
    }
    if (const auto v = number(beatUnit); v && *v >= 1.0 && *v <= 1024.0) {
        p.beatUnit = static_cast<std::int64_t>(*v);
    }
    if (const auto v = number(bar)) {
        p.bar = *v;
    }
    if (const auto v = number(barBeat)) {
        p.barBeat = *v;
    }
    if (const auto v = number(hostFrame)) {
        p.frame = *v;
    }

    // From now on the unit follows the host. A transport that starts (or that takes over from a
    // playing internal transport) starts the pattern on the host's next whole beat.
    sequencer::WendlethornSequencerKernel& k = *unit_->kernel;
    const bool followedHost = k.followsHostTransport();
    k.followHostTransport(true);
    hostTransportSeen_ = true;
    if (p.speed != 0.0 && !(followedHost && k.inPlayThrough())) {
        unit_->startAt(now, framesToNextBeat(now));
    }
}

std::int64_t SequencerLV2Plugin::framesToNextBeat(std::int64_t now) const noexcept {
    // The wait up to the host's next whole beat stands in for the engine's fixed warm-up, so
    // that the notes sit on the host's grid.
    const double barBeat = position_.barBeat + beatsSincePosition(now);
    const double fraction = barBeat - std::floor(barBeat);
    const double toNextBeat = fraction > 1e-9 ? 1.0 - fraction : 0.0;
    const double frames =
        toNextBeat * 60.0 * sampleRate_ / (tempoInForce() * std::fabs(position_.speed));
    return std::isfinite(frames) && frames < 1e12 ? static_cast<std::int64_t>(std::llround(frames))
                                                  : sequencer::kPlayEdgeWarmupFrames;
}

} // namespace wendlethorn::extension
