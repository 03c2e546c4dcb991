// The lilv test host.
#include "LilvTestHost.h"

#include "extension/InstrumentStateCodec.h"
#include "instrument/InstrumentParameters.h"
#include "instrument/WendlethornInstrumentAudioUnit.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/presets/presets.h>

#include <cstdlib>
#include <cstring>

namespace wendlethorn::test {

// Plays the host's part for plug-in tests: it numbers URIs, loads the bundles, offers features,
// connects buffers and runs an instance. The world's URID map serves features, events, presets and
// state alike, so a number means the same URI throughout. A LilvTestInstance is wired up once in
// its constructor; after that sendMidi queues events and run plays and clears them. State goes
// through the plug-in's own save and restore functions, with callbacks that handle a single
// property.
TestURIDMap::TestURIDMap() {
    mapFeatureData.handle = this;
    mapFeatureData.map = [](LV2_URID_Map_Handle h, const char* uri) {
        return static_cast<TestURIDMap*>(h)->map(uri);
    };
    unmapFeatureData.handle = this;
    unmapFeatureData.unmap = [](LV2_URID_Unmap_Handle h, LV2_URID urid) {
        return static_cast<TestURIDMap*>(h)->unmap(urid);
    };
}

LV2_URID TestURIDMap::map(const char* uri) {
    // IDs start at 1 because LV2 reserves 0: the first URI gets 1, the second 2. For a known URI
    // emplace changes nothing and the old ID is returned. uris_ grows only with a new entry, so ID
    // n stays at index n - 1.
    const auto [it, added] = ids_.emplace(uri, static_cast<LV2_URID>(uris_.size() + 1));
    if (added) {
        uris_.emplace_back(uri);
    }
    return it->second;
}

const char* TestURIDMap::unmap(LV2_URID urid) const {
    // 0 and numbers never handed out give null.
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

LilvTestWorld::LilvTestWorld(const char* pluginURI) {
    // Has to be set before the world loads, as lilv takes its search path from here. The 1
    // replaces a value already in the environment, which keeps installed plug-ins out of the
    // tests.
    setenv("LV2_PATH", WENDLETHORN_LV2_DIR, 1);
    world = lilv_world_new();
    lilv_world_load_all(world);
    LilvNode* uri = lilv_new_uri(world, pluginURI);
    // The plug-in belongs to the world and is null when no bundle has this URI, so users check it
    // first.
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
}

LilvTestWorld::~LilvTestWorld() {
    lilv_world_free(world);
}

TestHostFeatures::TestHostFeatures(TestURIDMap& urids, std::int32_t maxBlockLength,
                                   bool withNominal)
    : maxBlockLength_(maxBlockLength), nominalBlockLength_(maxBlockLength) {
    mapFeature_ = {LV2_URID__map, &urids.mapFeatureData};
    features_.push_back(&mapFeature_);
    // With a length of 0 or less the host offers no options feature at all, only the URID map.
    if (maxBlockLength > 0) {
        const LV2_URID atomInt = urids.map(LV2_ATOM__Int);
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, urids.map(LV2_BUF_SIZE__maxBlockLength),
                            sizeof(std::int32_t), atomInt, &maxBlockLength_});
        if (withNominal) {
            options_.push_back({LV2_OPTIONS_INSTANCE, 0,
                                urids.map(LV2_BUF_SIZE__nominalBlockLength), sizeof(std::int32_t),
                                atomInt, &nominalBlockLength_});
        }
        // The entry with zero key and null value ends the options array, as the null pointer below
        // ends the feature list.
        options_.push_back({LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr});
        // The array's address is taken only after the last push_back, since growing the vector
        // could move it.
        optionsFeature_ = {LV2_OPTIONS__options, options_.data()};
        features_.push_back(&optionsFeature_);
    }
    features_.push_back(nullptr);
}

LilvInstance* instantiate(const LilvTestWorld& world, double rate,
                          const TestHostFeatures& features) {
    return world.plugin != nullptr ? lilv_plugin_instantiate(world.plugin, rate, features.list())
                                   : nullptr;
}

void ActiveInstanceDeleter::operator()(LilvInstance* instance) const {
    // The deleter deactivates first, so it may only own instances that have been activated.
    lilv_instance_deactivate(instance);
    lilv_instance_free(instance);
}

LilvTestInstance::LilvTestInstance(LilvTestWorld& world, double rate, std::int32_t maxBlockLength,
                                   std::uint32_t bufferFrames)
    : left(bufferFrames), right(bufferFrames), world_(world),
      features_(world.urids, maxBlockLength, true),
      sequenceStorage_(kSequenceCapacity / sizeof(std::uint64_t)) {
    sequence_ = reinterpret_cast<LV2_Atom_Sequence*>(sequenceStorage_.data());
    LilvInstance* instance = instantiate(world, rate, features_);
    // instance_ stays empty here, which is how a failed start can be told from a running one.
    if (instance == nullptr) {
        return;
    }
    for (std::uint32_t k = 0; k < extension::kKnobPortCount; ++k) {
        // Each knob port starts at its parameter's default. The plug-in is given the address of
        // the array element, so a value written there later is what it reads on its next run.
        knobPorts[k] = instrument::kParameters[k].defaultValue;
        lilv_instance_connect_port(instance, k, &knobPorts[k]);
    }
    // lv2_atom_sequence_clear resets only the size, so the type is set once here and survives the
    // clear after every run.
    sequence_->atom.type = world.urids.map(LV2_ATOM__Sequence);
    lv2_atom_sequence_clear(sequence_);
    lilv_instance_connect_port(instance, extension::kEventInPort, sequence_);
    lilv_instance_connect_port(instance, extension::kLeftOutPort, left.data());
    lilv_instance_connect_port(instance, extension::kRightOutPort, right.data());
    lilv_instance_activate(instance);
    // Ownership is taken last because the deleter deactivates the instance.
    instance_.reset(instance);
}

void LilvTestInstance::sendMidi(std::int64_t frame, std::uint8_t status, std::uint8_t d1,
                                std::uint8_t d2) {
    // LV2 expects an event's data directly behind its header, which this layout provides. A
    // message is 16 bytes of header plus 3 of MIDI, and takes 24 bytes in the sequence after
    // padding to 8.
    struct {
        LV2_Atom_Event header;
        std::uint8_t bytes[8];
    } event{};
    event.header.time.frames = frame;
    event.header.body.size = 3;
    event.header.body.type = world_.urids.map(LV2_MIDI__MidiEvent);
    event.bytes[0] = status;
    event.bytes[1] = d1;
    event.bytes[2] = d2;
    // The capacity passed is that of the sequence body, so the atom header is taken off. Events
    // are appended as they come, not sorted, so callers send them in order of frame.
    lv2_atom_sequence_append_event(sequence_, kSequenceCapacity - sizeof(LV2_Atom), &event.header);
}

void LilvTestInstance::run(std::uint32_t frames) {
    lilv_instance_run(instance_.get(), frames);
    // Empties the queue so that the next run doesn't play the same events again. frames must not
    // exceed the bufferFrames given to the constructor, which is the length of both output
    // buffers.
    lv2_atom_sequence_clear(sequence_);
}

LilvPresetStates::LilvPresetStates(LilvTestWorld& world, const std::string& uriPrefix,
                                   std::size_t count)
    : states_(count, nullptr) {
    if (world.plugin == nullptr) {
        return;
    }
    LilvNode* presetClass = lilv_new_uri(world.world, LV2_PRESETS__Preset);
    LilvNodes* presets = lilv_plugin_get_related(world.plugin, presetClass);
    // Counts every preset lilv relates to the plug-in, including those that end up in strays.
    related = lilv_nodes_size(presets);
    LILV_FOREACH(nodes, i, presets) {
        const LilvNode* preset = lilv_nodes_get(presets, i);
        const std::string uri = lilv_node_as_uri(preset);
        // rfind with position 0 tests whether the URI starts with the prefix. What follows is the
        // slot number: a URI of the prefix plus "12" gives "12", and a foreign URI gives "".
        const std::string number = uri.rfind(uriPrefix, 0) == 0 ? uri.substr(uriPrefix.size()) : "";
        // The order matters: stoul throws on text without digits, so empty and non-numeric endings
        // are sorted out before it runs. With a count of 10, number 9 is kept and 10 is a stray.
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos ||
            std::stoul(number) >= count) {
            strays.push_back(uri);
            continue;
        }
        // The preset's own data must be in the world before a state can be built from it.
        lilv_world_load_resource(world.world, preset);
        LilvState*& state = states_[std::stoul(number)];
        // Endings such as "7" and "07" name the same slot. The later preset wins and the earlier
        // state is freed; for an empty slot this frees null, which lilv allows.
        lilv_state_free(state);
        state = lilv_state_new_from_world(world.world, &world.urids.mapFeatureData, preset);
    }
    lilv_nodes_free(presets);
    lilv_node_free(presetClass);
}

LilvPresetStates::~LilvPresetStates() {
    for (LilvState* state : states_) {
        lilv_state_free(state);
    }
}

// A count of 3 gives 0, 1, 2, 2, 1, 0, so the last index comes twice in a row. A count of 0 gives
// an empty list.
std::vector<std::size_t> forwardThenBack(std::size_t count) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < count; ++i) {
        order.push_back(i);
    }
    // Tests before decrementing, because an unsigned index could never fall below 0 to end the
    // loop.
    for (std::size_t i = count; i-- > 0;) {
        order.push_back(i);
    }
    return order;
}

namespace {

struct PropertyCapture {
    LV2_URID key = 0;
    // Empty means the property was not stored, which differs from one stored with no bytes.
    std::optional<std::pair<LV2_URID, std::string>> value;
};

LV2_State_Status captureProperty(LV2_State_Handle handle, std::uint32_t key, const void* value,
                                 std::size_t size, std::uint32_t type, std::uint32_t) {
    auto* capture = static_cast<PropertyCapture*>(handle);
    // Other properties are skipped but still reported as stored, so the plug-in's save isn't told
    // of an error. The bytes are copied because the plug-in's buffer need not outlive the call.
    if (key == capture->key) {
        capture->value.emplace(type, std::string(static_cast<const char*>(value), size));
    }
    return LV2_STATE_SUCCESS;
}

const void* retrieveProperty(LV2_State_Handle handle, std::uint32_t key, std::size_t* size,
                             std::uint32_t* type, std::uint32_t* flags) {
    const auto* capture = static_cast<const PropertyCapture*>(handle);
    // Null tells the plug-in that the state has no such property.
    if (key != capture->key || !capture->value) {
        return nullptr;
    }
    *size = capture->value->second.size();
    *type = capture->value->first;
    *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    // Points into the capture, which lives until restore has returned.
    return capture->value->second.data();
}

const LV2_State_Interface* stateInterface(LilvInstance* instance) {
    return static_cast<const LV2_State_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_STATE__interface));
}

} // namespace

std::optional<std::pair<LV2_URID, std::string>> savePluginProperty(LilvInstance* instance,
                                                                   LV2_URID key) {
    PropertyCapture capture{key, std::nullopt};
    const LV2_State_Interface* state = stateInterface(instance);
    if (state == nullptr) {
        return std::nullopt;
    }
    state->save(lilv_instance_get_handle(instance), captureProperty, &capture, 0, nullptr);
    return capture.value;
}

void restorePluginProperty(LilvInstance* instance, LV2_URID key,
                           std::optional<std::pair<LV2_URID, std::string>> property) {
    // An empty property is allowed and plays a state in which the key is missing.
    PropertyCapture capture{key, std::move(property)};
    if (const LV2_State_Interface* state = stateInterface(instance)) {
        state->restore(lilv_instance_get_handle(instance), retrieveProperty, &capture, 0, nullptr);
    }
}

std::optional<std::pair<LV2_URID, std::string>> LilvTestInstance::savedProperty() {
    return savePluginProperty(instance_.get(), world_.urids.map(extension::kParamsStateURI));
}

void LilvTestInstance::restoreProperty(std::optional<std::pair<LV2_URID, std::string>> property) {
    restorePluginProperty(instance_.get(), world_.urids.map(extension::kParamsStateURI),
                          std::move(property));
}

std::optional<std::array<float, extension::kKnobPortCount>> LilvTestInstance::savedKnobs() {
    const auto property = savedProperty();
    // The property must be an atom string; with another type its bytes are not decoded.
    if (!property || property->first != world_.urids.map(LV2_ATOM__String)) {
        return std::nullopt;
    }
    const std::string& bytes = property->second;
    // The saved size may include the closing zero byte, so the text is cut at the first zero
    // before decoding.
    const auto state = extension::decodeInstrumentParams(
        std::string_view(bytes.c_str(), std::strlen(bytes.c_str())));
    const plugin::StateValue* params = state.find(instrument::kInstrumentParamsKey);
    if (params == nullptr || params->dictionary() == nullptr) {
        return std::nullopt;
    }
    std::array<float, extension::kKnobPortCount> knobs{};
    for (const auto& p : instrument::kParameters) {
        const plugin::StateValue* v = params->dictionary()->find(p.identifier);
        // One missing or non-numeric parameter makes the whole result empty, so callers never get
        // a partly filled array.
        if (v == nullptr || !v->asNumber()) {
            return std::nullopt;
        }
        // Stored by the parameter's address, so the order of kParameters doesn't matter here.
        knobs[p.address] = static_cast<float>(*v->asNumber());
    }
    return knobs;
}

} // namespace wendlethorn::test
