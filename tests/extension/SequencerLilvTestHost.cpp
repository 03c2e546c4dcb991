// The lilv host for the sequencer bundle.
#include "SequencerLilvTestHost.h"

#include "presets/WendlethornFactory.h"
#include "support/Retriggers.h"

#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/time/time.h>

#include <cstring>

namespace wendlethorn::test {

// Drives one plug-in instance through lilv, block by block, and optionally runs its scheduled work
// on a second thread. Construction allocates the buffers, connects the ports to them and to the
// public control fields, then activates. The send calls queue atoms in the input sequence; a run
// hands it to the plug-in together with reset output buffers, copies out what came back, empties
// the input and advances the sample time. The worker and the run thread share two job counters
// under one mutex. State calls go through the same instance and control fields, and the last
// functions supply expected data to compare with.
SequencerLilvInstance::SequencerLilvInstance(LilvTestWorld& world, double rate,
                                             std::int32_t maxBlockLength,
                                             std::size_t outputCapacity, TestHostWorker* worker)
    : world_(world), features_(world.urids, maxBlockLength, false),
      inputStorage_(kInputCapacity / sizeof(std::uint64_t)),
      outputStorage_(sizeof(LV2_Atom) + outputCapacity),
      notifyStorage_((sizeof(LV2_Atom) + extension::kMessagePortMinimumSize) / 8),
      outputCapacity_(outputCapacity) {
    // The storage is made of 64-bit words so that the sequence and the events in it are aligned;
    // the atoms are read and written in place.
    input_ = reinterpret_cast<LV2_Atom_Sequence*>(inputStorage_.data());
    // The feature has to be in the list before instantiation, because that is when a plug-in
    // receives its features.
    if (worker != nullptr) {
        features_.add(worker->feature());
    }
    LilvInstance* instance = instantiate(world, rate, features_);
    // On failure instance_ stays empty, so ok() is false, and worker_ stays null, so the
    // destructor leaves the worker alone.
    if (instance == nullptr) {
        return;
    }
    // The type is set just once: clearing a sequence resets its size and leaves the type, so it
    // holds for later runs too.
    input_->atom.type = world.urids.map(LV2_ATOM__Sequence);
    lv2_atom_sequence_clear(input_);
    // Control ports are connected to the public fields themselves. A test changes a control by
    // assigning the field between runs, and the object must stay at its address, which the deleted
    // copy operations ensure.
    lilv_instance_connect_port(instance, extension::kPlayPort, &play);
    lilv_instance_connect_port(instance, extension::kTempoPort, &tempo);
    lilv_instance_connect_port(instance, extension::kLockPort, &lock);
    lilv_instance_connect_port(instance, extension::kNewSeedPort, &newSeed);
    lilv_instance_connect_port(instance, extension::kSequencerEventInPort, input_);
    lilv_instance_connect_port(instance, extension::kMidiOutPort, outputStorage_.data());
    lilv_instance_connect_port(instance, extension::kNotifyPort, notifyStorage_.data());
    lilv_instance_connect_port(instance, extension::kOutputChannelPort, &outputChannel);
    lilv_instance_connect_port(instance, extension::kTransposePort, &transpose);
    lilv_instance_connect_port(instance, extension::kTransposeChannelPort, &transposeChannel);
    lilv_instance_connect_port(instance, extension::kTransposeScalePort, &transposeScale);
    lilv_instance_connect_port(instance, extension::kTransposeRootPort, &transposeRoot);
    lilv_instance_connect_port(instance, extension::kFreeWheelPort, &freeWheel);
    lilv_instance_activate(instance);
    instance_.reset(instance);
    if (worker != nullptr) {
        // Recorded only once the instance exists, so the destructor stops a worker only if this
        // constructor started it.
        worker_ = worker;
        worker->start(instance);
    }
}

// The feature points at schedule_ and schedule_ points back at this object, so the worker must
// stay where it is while a plug-in holds the feature.
TestHostWorker::TestHostWorker() {
    schedule_ = {this, schedule};
    feature_ = {LV2_WORKER__schedule, &schedule_};
}

// The thread calls into the instance, so it is joined here, before the members are destroyed. The
// worker is borrowed and must outlive this object.
SequencerLilvInstance::~SequencerLilvInstance() {
    if (worker_ != nullptr) {
        worker_->stop();
    }
}

// Destroying a joinable std::thread ends the process, so the thread is joined first. If stop() has
// already run, this second call finds nothing to join.
TestHostWorker::~TestHostWorker() {
    stop();
}

// Jobs still waiting are dropped, since the loop looks at stop_ before taking another. The flag
// stays set, so a worker serves one start.
void TestHostWorker::stop() {
    {
        // Setting the flag under the mutex keeps it from falling between the loop's check and its
        // sleep, where the wake-up would be lost. The lock is released before the join because the
        // loop needs it to finish.
        const std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// Both pointers are written before the thread is created, so the loop can read them without the
// lock. A plug-in without the worker interface leaves interface_ null; its jobs are then counted
// as done without a call.
void TestHostWorker::start(LilvInstance* instance) {
    instance_ = instance;
    interface_ = static_cast<const LV2_Worker_Interface*>(
        lilv_instance_get_extension_data(instance, LV2_WORKER__interface));
    thread_ = std::thread([this] { loop(); });
}

// Jobs are counted, not queued: size and data are ignored, and work() later receives size 0 and
// null. Three calls during one long job leave three more rounds for the loop.
LV2_Worker_Status TestHostWorker::schedule(LV2_Worker_Schedule_Handle handle, std::uint32_t,
                                           const void*) {
    auto* self = static_cast<TestHostWorker*>(handle);
    {
        const std::lock_guard lock(self->mutex_);
        ++self->scheduled_;
    }
    // The loop and drain() wait on the same condition variable, so everyone is woken and each
    // checks its own condition.
    self->wake_.notify_all();
    return LV2_WORKER_SUCCESS;
}

void TestHostWorker::loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || done_ < scheduled_; });
        if (stop_) {
            return;
        }
        // The lock is released while work() runs, so the plug-in can schedule another job
        // meanwhile without blocking.
        lock.unlock();
        if (interface_ != nullptr && interface_->work != nullptr) {
            // Responses are accepted and discarded; nothing is passed on to the plug-in's
            // work_response.
            constexpr auto respond = [](LV2_Worker_Respond_Handle, std::uint32_t, const void*) {
                return LV2_WORKER_SUCCESS;
            };
            (void)interface_->work(lilv_instance_get_handle(instance_), respond, nullptr, 0,
                                   nullptr);
        }
        lock.lock();
        // Counted only after work() has returned, so drain() can't return while a job is still
        // running.
        ++done_;
        wake_.notify_all();
    }
}

// Returns at once when nothing is pending. Call it before stop(), because jobs dropped there never
// count as done.
void TestHostWorker::drain() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_ >= scheduled_; });
}

void SequencerLilvInstance::sendAtom(std::int64_t frame, LV2_URID type, const void* body,
                                     std::uint32_t size) {
    // Room for the 16-byte event header and the body, rounded up to whole words, plus one spare. A
    // 3-byte MIDI message gives (16 + 3 + 7) / 8 + 1 = 4 words.
    std::vector<std::uint64_t> storage((sizeof(LV2_Atom_Event) + size + 7) / 8 + 1);
    auto* event = reinterpret_cast<LV2_Atom_Event*>(storage.data());
    event->time.frames = frame;
    event->body.type = type;
    event->body.size = size;
    // An atom without a body may come with a null pointer, which memcpy must not be given.
    if (size > 0) {
        std::memcpy(LV2_ATOM_BODY(&event->body), body, size);
    }
    // The capacity leaves out the atom header because a sequence's size counts only its body. The
    // event is copied, so the local storage can go; one that doesn't fit leaves the sequence
    // unchanged.
    lv2_atom_sequence_append_event(input_, kInputCapacity - sizeof(LV2_Atom), event);
}

void SequencerLilvInstance::sendMidi(std::int64_t frame, std::vector<std::uint8_t> bytes) {
    sendAtom(frame, world_.urids.map(LV2_MIDI__MidiEvent), bytes.data(),
             static_cast<std::uint32_t>(bytes.size()));
}

void SequencerLilvInstance::sendPosition(std::int64_t frame, const HostPositionAtom& position) {
    TestURIDMap& u = world_.urids;
    std::vector<std::uint8_t> buffer(1024);
    LV2_Atom_Forge forge;
    lv2_atom_forge_init(&forge, &u.mapFeatureData);
    lv2_atom_forge_set_buffer(&forge, buffer.data(), buffer.size());
    LV2_Atom_Forge_Frame objectFrame;
    const LV2_Atom_Forge_Ref ref =
        lv2_atom_forge_object(&forge, &objectFrame, 0, u.map(LV2_TIME__Position));
    // Each field the position has, as a key and a value written by the forge function given.
    const auto put = [&](const char* key, const auto& field, auto write) {
        // Tests whether the field is present, not its value, so a speed of 0 is still sent. A
        // position with only bar set carries bar plus the defaulted beatUnit and beatsPerBar.
        if (field) {
            lv2_atom_forge_key(&forge, u.map(key));
            write(&forge, *field);
        }
    };
    put(LV2_TIME__frame, position.frame, lv2_atom_forge_long);
    put(LV2_TIME__speed, position.speed, lv2_atom_forge_float);
    put(LV2_TIME__bar, position.bar, lv2_atom_forge_long);
    put(LV2_TIME__barBeat, position.barBeat, lv2_atom_forge_float);
    put(LV2_TIME__beatUnit, position.beatUnit, lv2_atom_forge_int);
    put(LV2_TIME__beatsPerBar, position.beatsPerBar, lv2_atom_forge_float);
    put(LV2_TIME__beatsPerMinute, position.beatsPerMinute, lv2_atom_forge_float);
    lv2_atom_forge_pop(&forge, &objectFrame);
    const auto* atom = lv2_atom_forge_deref(&forge, ref);
    sendAtom(frame, atom->type, LV2_ATOM_BODY_CONST(atom), atom->size);
}

// An output port's size tells the plug-in how many body bytes it may write, and the plug-in
// replaces it with what it wrote. Both sizes are therefore set again before every run.
void SequencerLilvInstance::runPlugin(std::uint32_t frames) {
    auto* out = reinterpret_cast<LV2_Atom_Sequence*>(outputStorage_.data());
    // Type 0 is no valid URID, so a buffer the plug-in leaves untouched isn't taken for a sequence
    // in run().
    out->atom.type = 0;
    out->atom.size = static_cast<std::uint32_t>(outputCapacity_);
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notifyStorage_.data());
    notify->atom.type = 0;
    notify->atom.size = extension::kMessagePortMinimumSize;
    lilv_instance_run(instance_.get(), frames);
    lastOutputBytes = out->atom.size;
}

void SequencerLilvInstance::run(std::uint32_t frames) {
    runPlugin(frames);
    const auto* out = reinterpret_cast<const LV2_Atom_Sequence*>(outputStorage_.data());
    const auto* notify = reinterpret_cast<const LV2_Atom_Sequence*>(notifyStorage_.data());
    if (notify->atom.type == world_.urids.map(LV2_ATOM__Sequence)) {
        LV2_ATOM_SEQUENCE_FOREACH(notify, ev) {
            // Rounded up to whole words to keep the copy aligned: a 3-byte body takes (8 + 3 + 7)
            // / 8 = 2 words.
            std::vector<std::uint64_t> atom((sizeof(LV2_Atom) + ev->body.size + 7) / 8);
            std::memcpy(atom.data(), &ev->body, sizeof(LV2_Atom) + ev->body.size);
            notifications.emplace_back(sampleTime + ev->time.frames, std::move(atom));
        }
    }
    const LV2_URID midiEvent = world_.urids.map(LV2_MIDI__MidiEvent);
    if (out->atom.type == world_.urids.map(LV2_ATOM__Sequence)) {
        LV2_ATOM_SEQUENCE_FOREACH(out, ev) {
            if (ev->body.type != midiEvent) {
                continue;
            }
            const auto* bytes = static_cast<const std::uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body));
            // Event frames count from the start of the block, so sampleTime must still be that
            // start here: frame 10 of a block starting at 512 becomes 522.
            output.push_back({sampleTime + ev->time.frames,
                              std::vector<std::uint8_t>(bytes, bytes + ev->body.size)});
        }
    }
    lv2_atom_sequence_clear(input_);
    sampleTime += frames;
}

// Time advances here as well, so events collected by a later run() still get the right absolute
// frames.
void SequencerLilvInstance::runOnly(std::uint32_t frames) {
    runPlugin(frames);
    lv2_atom_sequence_clear(input_);
    sampleTime += frames;
}

std::optional<std::pair<LV2_URID, std::string>> SequencerLilvInstance::savedProperty() {
    return savePluginProperty(instance_.get(), world_.urids.map(extension::kSequencerStateURI));
}

void SequencerLilvInstance::restoreProperty(
    std::optional<std::pair<LV2_URID, std::string>> property) {
    restorePluginProperty(instance_.get(), world_.urids.map(extension::kSequencerStateURI),
                          std::move(property));
}

// The free-wheel port isn't in this list, so looking it up gives null and saved or restored states
// pass over it.
float* SequencerLilvInstance::controlPort(std::string_view symbol) {
    const std::pair<const char*, float*> ports[] = {
        {extension::kPlaySymbol, &play},
        {extension::kTempoSymbol, &tempo},
        {extension::kOutputChannelSymbol, &outputChannel},
        {extension::kTransposeSymbol, &transpose},
        {extension::kTransposeChannelSymbol, &transposeChannel},
        {extension::kTransposeScaleSymbol, &transposeScale},
        {extension::kTransposeRootSymbol, &transposeRoot},
        {extension::kLockSymbol, &lock},
        {extension::kNewSeedSymbol, &newSeed},
    };
    for (const auto& [name, port] : ports) {
        if (symbol == name) {
            return port;
        }
    }
    return nullptr;
}

void SequencerLilvInstance::restoreState(const LilvState* state) {
    struct Ports {
        SequencerLilvInstance* instance;
        LV2_URID floatType;
    } ports{this, world_.urids.map(LV2_ATOM__Float)};
    // lilv takes a plain function pointer, so the lambda captures nothing and gets the instance
    // and the float type through user.
    const LilvSetPortValueFunc setPort = [](const char* symbol, void* user, const void* value,
                                            std::uint32_t size, std::uint32_t type) {
        const auto* target = static_cast<Ports*>(user);
        // A value of another type or size is skipped and the port keeps what it had, as it does
        // for an unknown symbol.
        if (size != sizeof(float) || type != target->floatType) {
            return;
        }
        if (float* port = target->instance->controlPort(symbol)) {
            std::memcpy(port, value, sizeof(float));
        }
    };
    lilv_state_restore(state, instance(), setPort, &ports, 0, nullptr);
}

LilvState* SequencerLilvInstance::saveState() {
    struct Ports {
        SequencerLilvInstance* instance;
        LV2_URID floatType;
    } ports{this, world_.urids.map(LV2_ATOM__Float)};
    const LilvGetPortValueFunc getPort = [](const char* symbol, void* user, std::uint32_t* size,
                                            std::uint32_t* type) -> const void* {
        const auto* target = static_cast<Ports*>(user);
        const float* port = target->instance->controlPort(symbol);
        *size = port != nullptr ? sizeof(float) : 0;
        *type = port != nullptr ? target->floatType : 0;
        // Points straight at the live field; for an unknown symbol it is null with size and type
        // 0, and lilv stores no value.
        return port;
    };
    return lilv_state_new_from_instance(world_.plugin, instance(), &world_.urids.mapFeatureData,
                                        nullptr, nullptr, nullptr, nullptr, getPort, &ports,
                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
}

const std::vector<presets::Entry>& factoryEntries() {
    static const std::vector<presets::Entry> entries =
        presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR);
    return entries;
}

std::vector<LV2MidiEvent> withRetriggerNoteOffs(const std::vector<LV2MidiEvent>& events) {
    // Pads short messages with zeros, so a lone status byte 0xF8 reads as {0xF8, 0, 0}. Only the
    // retrigger check sees this form; the event itself is copied unpadded.
    const auto bytesOf = [&events](std::size_t i) {
        const std::vector<std::uint8_t>& b = events[i].bytes;
        return std::array<std::uint8_t, 3>{b.empty() ? std::uint8_t{0} : b[0],
                                           b.size() > 1 ? b[1] : std::uint8_t{0},
                                           b.size() > 2 ? b[2] : std::uint8_t{0}};
    };
    const std::vector<bool> retriggers = retriggerFlags(events.size(), bytesOf);
    std::vector<LV2MidiEvent> out;
    out.reserve(events.size());
    for (std::size_t i = 0; i < events.size(); ++i) {
        // The note-off goes in first, since after the note-on it would end the new note. Pitch 60
        // struck at frames 0 and 100 on one channel without a release gives on at 0, off at 100,
        // on at 100.
        if (retriggers[i]) {
            const std::array<std::uint8_t, 3> off = retriggerNoteOff(bytesOf(i));
            out.push_back({events[i].frame, {off.begin(), off.end()}});
        }
        out.push_back(events[i]);
    }
    return out;
}

} // namespace wendlethorn::test
