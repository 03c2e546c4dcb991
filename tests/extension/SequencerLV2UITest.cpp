// The sequencer's LV2 UI inside a Qt host (this test's QApplication), opened as a host opens it:
// it asks for the full state, shows the state and the play heads the DSP sends, and a click on a
// node reaches the DSP (a real instance through lilv) as a message that changes what it plays.
#include "SequencerLilvTestHost.h"
#include "UILibraryHandle.h"

#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "extension/SequencerStateCodec.h"
#include "extension/SequencerUIProtocol.h"
#include "presets/WendlethornFactory.h"

#include <QApplication>
#include <QTest>

#include <gtest/gtest.h>

#include <lv2/atom/forge.h>
#include <lv2/ui/ui.h>

#include <cstring>

namespace wendlethorn::test {
namespace {

using extension::SequencerUIMessage;

struct SequencerUILibrary : UILibraryHandle {
    SequencerUILibrary() : UILibraryHandle(WENDLETHORN_LV2_SEQUENCER_UI_LIBRARY) {}
};

// One UI instance with the host's URID map, recording the atoms it writes.
class SequencerUIInstance {
public:
    SequencerUIInstance(const SequencerUILibrary& library, TestURIDMap& urids)
        : descriptor_(library.descriptor), urids_(urids) {
        mapFeature_ = {LV2_URID__map, &urids.mapFeatureData};
        features_[0] = &mapFeature_;
        handle_ = descriptor_->instantiate(descriptor_, extension::kSequencerPluginURI,
                                           WENDLETHORN_LV2_SEQUENCER_BUNDLE "/", write, this,
                                           &widget, features_);
    }
    ~SequencerUIInstance() {
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
        }
    }
    SequencerUIInstance(const SequencerUIInstance&) = delete;
    SequencerUIInstance& operator=(const SequencerUIInstance&) = delete;

    [[nodiscard]] bool ok() const { return handle_ != nullptr; }
    void notify(const LV2_Atom* atom) {
        descriptor_->port_event(handle_, extension::kNotifyPort,
                                static_cast<std::uint32_t>(sizeof(LV2_Atom) + atom->size),
                                urids_.map(LV2_ATOM__eventTransfer), atom);
    }
    int idle() {
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        return idle != nullptr ? idle->idle(handle_) : -1;
    }
    // The messages written so far, decoded, with the port they went to.
    std::vector<std::pair<std::uint32_t, SequencerUIMessage>>
    decodedWrites(const extension::SequencerUIURIDs& u) const {
        std::vector<std::pair<std::uint32_t, SequencerUIMessage>> out;
        for (const auto& [port, atom] : writes) {
            auto message = std::make_unique<SequencerUIMessage>();
            if (extension::decodeSequencerUIMessage(reinterpret_cast<const LV2_Atom*>(atom.data()),
                                                    atom.size() * 8, u, *message)) {
                out.emplace_back(port, *message);
            }
        }
        return out;
    }

    LV2UI_Widget widget = nullptr;
    std::vector<std::pair<std::uint32_t, std::vector<std::uint64_t>>> writes;

private:
    static void write(LV2UI_Controller controller, std::uint32_t port, std::uint32_t size,
                      std::uint32_t protocol, const void* buffer) {
        auto* self = static_cast<SequencerUIInstance*>(controller);
        if (protocol != self->urids_.map(LV2_ATOM__eventTransfer) || size < sizeof(LV2_Atom)) {
            return;
        }
        std::vector<std::uint64_t> atom((size + 7) / 8);
        std::memcpy(atom.data(), buffer, size);
        self->writes.emplace_back(port, std::move(atom));
    }

    const LV2UI_Descriptor* descriptor_;
    TestURIDMap& urids_;
    LV2_Feature mapFeature_{};
    const LV2_Feature* features_[2] = {nullptr, nullptr};
    LV2UI_Handle handle_ = nullptr;
};

// The editor the UI library made (its own copy of the editor classes: found by class name).
editors::WendlethornAUViewControllerMac* sequencerEditor() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (std::strcmp(top->metaObject()->className(),
                        "wendlethorn::editors::WendlethornAUViewControllerMac") == 0) {
            return static_cast<editors::WendlethornAUViewControllerMac*>(top);
        }
    }
    return nullptr;
}

TEST(SequencerLV2UI, AClickOnANodeReachesTheDSPAndThePlayHeadsComeBack) {
    SequencerUILibrary library;
    ASSERT_NE(library.descriptor, nullptr) << dlerror();
    EXPECT_STREQ(library.descriptor->URI, extension::kSequencerUIURI);
    EXPECT_NE(library.descriptor->extension_data(LV2_UI__showInterface), nullptr);
    LilvTestWorld world(extension::kSequencerPluginURI);
    ASSERT_NE(world.plugin, nullptr);
    const auto urids = extension::SequencerUIURIDs::mapped(world.urids.mapFeatureData);

    // The DSP, playing a factory pattern.
    SequencerLilvInstance dsp(world, 48000, 512);
    ASSERT_TRUE(dsp.ok());
    const presets::Entry entry = presets::loadFactoryEntries(WENDLETHORN_PRESETS_DIR).at(4);
    dsp.restoreProperty(std::pair{world.urids.map(LV2_ATOM__String),
                                  extension::encodeSequencerState(entry.sequencerState).value()});

    SequencerUIInstance ui(library, world.urids);
    ASSERT_TRUE(ui.ok());
    editors::WendlethornAUViewControllerMac* editor = sequencerEditor();
    ASSERT_NE(editor, nullptr);
    ASSERT_NE(editor->kernel(), nullptr);
    editor->show();
    QApplication::processEvents();

    // On opening it asks the DSP for its state; the host carries messages both ways.
    const auto carry = [&] {
        for (const auto& [port, atom] : ui.writes) {
            EXPECT_EQ(port, extension::kSequencerEventInPort);
            const auto* a = reinterpret_cast<const LV2_Atom*>(atom.data());
            dsp.sendAtom(0, a->type, LV2_ATOM_BODY_CONST(a), a->size);
        }
        ui.writes.clear();
        dsp.run(512);
        for (const auto& [frame, atom] : dsp.notifications) {
            ui.notify(reinterpret_cast<const LV2_Atom*>(atom.data()));
        }
        dsp.notifications.clear();
        EXPECT_EQ(ui.idle(), 0);
    };
    const auto writes = ui.decodedWrites(urids);
    ASSERT_EQ(writes.size(), 1U);
    EXPECT_EQ(writes[0].second.kind, SequencerUIMessage::Kind::stateRequest);
    for (int i = 0; i < 200; ++i) {
        carry();
    }
    // The editor's copy holds the DSP's pattern, and nothing went back (no echo).
    const auto savedGrid = [&] {
        const auto property = dsp.savedProperty().value();
        const auto state = extension::decodeSequencerState(
            std::string_view(property.second.c_str(), std::strlen(property.second.c_str())));
        return *state.find(sequencer::kGridKey)->data();
    };
    const auto copyGrid = [&] {
        plugin::StateData bytes(sequencer::kGridBytes);
        for (std::int64_t i = 0; i < sequencer::kGridBytes; ++i) {
            bytes[static_cast<std::size_t>(i)] = editor->kernel()->gridByte(i);
        }
        return bytes;
    };
    EXPECT_EQ(copyGrid(), savedGrid());
    // The play heads arrived: the copy is playing and some head stands on the grid.
    EXPECT_EQ(editor->kernel()->playingSnapshot(), 1.0);
    bool headOnGrid = false;
    for (std::int64_t s = 0; s < sequencer::kMaxCursors; ++s) {
        headOnGrid = headOnGrid || editor->kernel()->cursorNode(s) >= 0.0;
    }
    EXPECT_TRUE(headOnGrid);
    // The editor's tick draws them.
    QTest::qWait(100);
    EXPECT_FALSE(editor->patternView()->sweepDotCenters().empty());

    // A click on a node toggles it in the copy; the DSP gets it and plays it.
    const std::int64_t row = 2;
    const std::int64_t col = 5;
    const bool wasEnabled = editor->kernel()->nodeInfo(row, col).enabled;
    editors::PatternView* view = editor->patternView();
    const QPointF centre = *view->nodeCenter(row, col) + view->viewOrigin();
    QTest::mouseClick(view, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_NE(editor->kernel()->nodeInfo(row, col).enabled, wasEnabled);
    ui.writes.clear();
    EXPECT_EQ(ui.idle(), 0);
    const auto edits = ui.decodedWrites(urids);
    ASSERT_EQ(edits.size(), 1U);
    EXPECT_EQ(edits[0].second.kind, SequencerUIMessage::Kind::nodeRecords);
    ASSERT_EQ(edits[0].second.recordCount, 1U);
    EXPECT_EQ(edits[0].second.recordNodes[0], sequencer::nodeIndex(row, col));
    carry();
    EXPECT_EQ(savedGrid(), copyGrid());
}

} // namespace
} // namespace wendlethorn::test
