// The sequencer plug-in's host transport: time:Position events, carried on between them, drive
// the pattern bar-true on the host's bars.
#include "extension/SequencerLV2Plugin.h"

#include "sync/PatternCueRender.h"
#include "sync/TransportCycle.h"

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
    if (number(bar) && number(barBeat)) {
        p.hasBarBeat = true;
    }
    if (const auto v = number(hostFrame)) {
        p.frame = *v;
    }

    // From now on the pattern follows the host's transport.
    unit_->kernel->followHostTransport(true);
    hostTransportSeen_ = true;
}

void SequencerLV2Plugin::renderFollowing(std::int64_t sampleTime, std::uint32_t length) noexcept {
    // The pattern's bar 0 on one of the host's bar lines: at once when the host starts on one,
    // else on the next; a jump (relocation, loop, a skipped run) waits for the next one, silent.
    const HostPosition& p = position_;
    const double since = static_cast<double>(sampleTime - p.atSampleTime);
    const sync::TransportCycle t =
        sync::transportFromTimePosition(p.speed, p.frame + p.speed * since, p.hasBarBeat, p.bar,
                                        p.barBeat + beatsSincePosition(sampleTime), p.beatsPerBar,
                                        static_cast<double>(p.beatUnit), p.beatsPerMinute);
    const sync::PatternCue cue = follower_.follow(t, length, unit_->kernel->tempo());
    if (!sync::renderPatternCue(*unit_, cue, sampleTime, length)) {
        follower_.reset();
    }
}

} // namespace wendlethorn::extension
