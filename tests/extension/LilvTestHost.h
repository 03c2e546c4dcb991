// A small LV2 host on lilv for the instrument bundle's tests: a world loaded from the build
// tree's lv2 folder, a URID map, the block-length options, and instances with their port buffers.
#pragma once

#include "extension/InstrumentLV2Description.h"

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wendlethorn::test {

// URIs to numbers, as a host maps them. One thread.
class TestURIDMap {
public:
    TestURIDMap();
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid) const;

    LV2_URID_Map mapFeatureData{};
    LV2_URID_Unmap unmapFeatureData{};

private:
    std::map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
};

// The world with the plug-in (the instrument unless named) found through LV2_PATH = the build
// tree's lv2 folder.
class LilvTestWorld {
public:
    explicit LilvTestWorld(const char* pluginURI = extension::kPluginURI);
    ~LilvTestWorld();
    LilvTestWorld(const LilvTestWorld&) = delete;
    LilvTestWorld& operator=(const LilvTestWorld&) = delete;

    LilvWorld* world = nullptr;
    const LilvPlugin* plugin = nullptr; // null when the bundle was not found
    TestURIDMap urids;
};

// The features a test host offers at instantiation: the URID map and, when maxBlockLength > 0,
// the maximum block length option (withNominal: the nominal one too, of the same length).
class TestHostFeatures {
public:
    TestHostFeatures(TestURIDMap& urids, std::int32_t maxBlockLength, bool withNominal);
    TestHostFeatures(const TestHostFeatures&) = delete;
    TestHostFeatures& operator=(const TestHostFeatures&) = delete;

    // One more feature in the list (it must outlive the instance).
    void add(const LV2_Feature* feature) { features_.insert(features_.end() - 1, feature); }

    // The null-terminated list instantiate takes.
    [[nodiscard]] const LV2_Feature* const* list() const { return features_.data(); }

private:
    std::int32_t maxBlockLength_ = 0;
    std::int32_t nominalBlockLength_ = 0;
    std::vector<LV2_Options_Option> options_;
    LV2_Feature mapFeature_{};
    LV2_Feature optionsFeature_{};
    std::vector<const LV2_Feature*> features_;
};

// A new instance of the world's plug-in with these features, not yet activated; null when the
// bundle was not found or the plug-in refused.
[[nodiscard]] LilvInstance* instantiate(const LilvTestWorld& world, double rate,
                                        const TestHostFeatures& features);

// An instance that was activated: deactivated and freed with its owner.
struct ActiveInstanceDeleter {
    void operator()(LilvInstance* instance) const;
};
using ActiveLilvInstance = std::unique_ptr<LilvInstance, ActiveInstanceDeleter>;

// The plug-in's factory presets as lilv finds them, loaded as states by the number n in their
// URI (uriPrefix followed by n). Presets whose URI has another form, or a number not below
// count, are named in strays and not loaded.
class LilvPresetStates {
public:
    LilvPresetStates(LilvTestWorld& world, const std::string& uriPrefix, std::size_t count);
    ~LilvPresetStates();
    LilvPresetStates(const LilvPresetStates&) = delete;
    LilvPresetStates& operator=(const LilvPresetStates&) = delete;

    // Preset n, or null when lilv has none with that number.
    [[nodiscard]] LilvState* at(std::size_t n) const { return states_.at(n); }

    std::size_t related = 0; // how many presets lilv relates to the plug-in
    std::vector<std::string> strays;

private:
    std::vector<LilvState*> states_;
};

// 0 … count − 1, then back down to 0: applied in this order, every preset also follows another.
[[nodiscard]] std::vector<std::size_t> forwardThenBack(std::size_t count);

// The property `key` a plug-in instance saves through its state interface (type URID, bytes),
// and a restore from that single property (or none).
[[nodiscard]] std::optional<std::pair<LV2_URID, std::string>>
savePluginProperty(LilvInstance* instance, LV2_URID key);
void restorePluginProperty(LilvInstance* instance, LV2_URID key,
                           std::optional<std::pair<LV2_URID, std::string>> property);

// One plug-in instance with its own port buffers, activated. maxBlockLength 0 offers no options.
class LilvTestInstance {
public:
    static constexpr std::size_t kSequenceCapacity = 1 << 16;

    LilvTestInstance(LilvTestWorld& world, double rate, std::int32_t maxBlockLength,
                     std::uint32_t bufferFrames = 8192);
    LilvTestInstance(const LilvTestInstance&) = delete;
    LilvTestInstance& operator=(const LilvTestInstance&) = delete;

    [[nodiscard]] bool ok() const { return instance_ != nullptr; }
    [[nodiscard]] LilvInstance* instance() const { return instance_.get(); }

    // Adds a 3-byte MIDI event at frame for the next run.
    void sendMidi(std::int64_t frame, std::uint8_t status, std::uint8_t d1, std::uint8_t d2);
    // Runs frames frames (clearing the event input afterwards).
    void run(std::uint32_t frames);

    std::array<float, extension::kKnobPortCount> knobPorts{};
    std::vector<float> left;
    std::vector<float> right;

    // The knob values the plug-in saves, by address; nothing when it saves no readable state.
    [[nodiscard]] std::optional<std::array<float, extension::kKnobPortCount>> savedKnobs();
    // The raw property the plug-in saves under the parameters key (type URID, bytes).
    [[nodiscard]] std::optional<std::pair<LV2_URID, std::string>> savedProperty();
    // Restores from a single property (or none), through the plug-in's state interface.
    void restoreProperty(std::optional<std::pair<LV2_URID, std::string>> property);

private:
    LilvTestWorld& world_;
    TestHostFeatures features_;
    std::vector<std::uint64_t> sequenceStorage_; // 8-byte aligned
    LV2_Atom_Sequence* sequence_ = nullptr;
    ActiveLilvInstance instance_; // last: it goes first
};

} // namespace wendlethorn::test
