// MIDI learn in the program's window on a real JACK server (dummy driver): a right-click on a
// knob learns the next controller a keyboard client sends into midi_in, the knob and its
// parameter follow, Forget stops it, and the learnt controller is there again after a restart.
#include "JackMessageSender.h"
#include "JackTestServer.h"

#include "app/AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/KnobCaption.h"
#include "host/app/HostViewController.h"
#include "host/app/KnobLearnMenu.h"
#include "host/app/UserDefaults.h"
#include "plugin/ComponentRegistry.h"
#include "support/AllocationCounter.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>

namespace wendlethorn::test {
namespace {

constexpr int kWater = 3;
constexpr std::uint64_t kWaterAddress = 3;
const QString kLearnItem = QStringLiteral("Learn MIDI Controller");
const QString kForgetItem = QStringLiteral("Forget");

// The most the audio thread allocated in one cycle, from the first cycles after it is made
// (measured between the instrument's post-render calls, so the whole cycle is in it).
class CycleAllocations {
public:
    explicit CycleAllocations(plugin::AUAudioUnit& instrument) : instrument_(instrument) {
        token_ = instrument_
                     .tokenByAddingRenderObserver([this](plugin::AudioUnitRenderActionFlags flags,
                                                         const plugin::AudioTimeStamp&,
                                                         plugin::AUAudioFrameCount, std::int64_t) {
                         if ((flags & plugin::kRenderActionPostRender) != 0) {
                             const std::int64_t now = allocationsOnThisThread();
                             const std::int64_t before = previous_.exchange(now);
                             if (before >= 0) {
                                 most_.store(std::max(most_.load(), now - before));
                                 ++cycles_;
                             }
                         }
                     })
                     .value();
    }
    ~CycleAllocations() { instrument_.removeRenderObserver(token_); }
    CycleAllocations(const CycleAllocations&) = delete;
    CycleAllocations& operator=(const CycleAllocations&) = delete;

    [[nodiscard]] std::int64_t most() const noexcept { return most_.load(); }
    [[nodiscard]] int cycles() const noexcept { return cycles_.load(); }

private:
    plugin::AUAudioUnit& instrument_;
    plugin::ObserverToken token_{};
    std::atomic<std::int64_t> previous_{-1};
    std::atomic<std::int64_t> most_{0};
    std::atomic<int> cycles_{0};
};

class KnobLearnApp : public JackServerTest {
protected:
    void TearDown() override {
        controller.reset();
        keys.reset();
        JackServerTest::TearDown();
    }

    // The program's window on JACK, shown and wired, with the keyboard client on its midi_in;
    // the user's folders and settings in the test's own folder, kept from one start to the next.
    void startProgram() {
        ASSERT_TRUE(temp.isValid());
        useTemporaryUserFolders(temp);
        setHasShownHelpFlag(true);
        host::HostServices services;
        services.registry = &registry;
        services.engineOptions.apis = {host::AudioApi::jack};
        controller = std::make_unique<host::HostViewController>(std::move(services));
        controller->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(controller.get()));
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return controller->wiringState() == host::HostViewController::WiringState::wired;
            },
            10000));
        ASSERT_TRUE(controller->engine.isRunning());
        ASSERT_TRUE(controller->instrumentVC);
        if (!keys) {
            keys = std::make_unique<JackMessageSender>("keys");
        }
        ASSERT_TRUE(keys->open());
        ASSERT_TRUE(keys->connectTo("Wendlethorn:midi_in"));
    }

    [[nodiscard]] editors::AURotaryControl& water() const {
        return *controller->instrumentVC->allKnobs[kWater];
    }
    [[nodiscard]] float waterParameter() const {
        return controller->instrumentUnit->parameterTree()
            ->parameterWithAddress(kWaterAddress)
            ->value();
    }
    [[nodiscard]] float waterInEngine() const {
        return controller->instrumentUnit->kernel->knob(kWaterAddress);
    }

    // Right-clicks the Water knob and clicks the menu item of that text; false when the menu
    // did not open or has no such item.
    [[nodiscard]] bool chooseFromWaterMenu(const QString& text) {
        // Through the window, as the window system delivers it: the window turns a right
        // button press into the knob's context menu request.
        QWidget* window = water().window();
        QTest::mouseClick(window->windowHandle(), Qt::RightButton, {},
                          water().mapTo(window, water().rect().center()));
        QMenu* menu = nullptr;
        if (!QTest::qWaitFor(
                [&] {
                    menu = controller->instrumentVC->knobMenu();
                    return menu != nullptr && menu->isVisible();
                },
                2000)) {
            return false;
        }
        lastMenuItems.clear();
        QAction* chosen = nullptr;
        for (QAction* item : menu->actions()) {
            lastMenuItems.push_back(item->text());
            if (item->text() == text) {
                chosen = item;
            }
        }
        if (chosen == nullptr) {
            menu->close();
            return false;
        }
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(chosen).center());
        return QTest::qWaitFor([this] { return controller->instrumentVC->knobMenu() == nullptr; },
                               2000);
    }

    // Sends the control changes and waits until they have left the keyboard client and a few
    // cycles have gone by.
    void sendAndSettle(std::initializer_list<std::array<std::uint8_t, 3>> messages) {
        const std::size_t target = keys->sent() + messages.size();
        for (const auto& m : messages) {
            ASSERT_TRUE(keys->send(m));
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return keys->sent() >= target; }, 3000));
        QTest::qWait(200);
    }

    [[nodiscard]] static QVariant rememberedWaterController() {
        QSettings settings = host::userDefaults();
        settings.beginGroup(QString::fromLatin1(host::kLearntControllersGroup));
        return settings.value(QStringLiteral("water"));
    }

    QTemporaryDir temp;
    plugin::ComponentRegistry registry;
    std::unique_ptr<host::HostViewController> controller;
    // The keyboard: a client on the test's server, made with the first program.
    std::unique_ptr<JackMessageSender> keys;
    std::vector<QString> lastMenuItems;
};

TEST_F(KnobLearnApp, ARightClickLearnsTheNextControllerWhichTurnsTheKnobUntilForgotten) {
    startProgram();
    CycleAllocations allocations(*controller->instrumentUnit);
    ASSERT_EQ(water().value(), 0.0F);

    ASSERT_TRUE(chooseFromWaterMenu(kLearnItem));
    EXPECT_EQ(lastMenuItems, std::vector<QString>{kLearnItem}) << "nothing to forget yet";
    EXPECT_EQ(water().captionNote(), QStringLiteral("Learning\u2026"));

    // All Sound Off and All Notes Off keep their meaning; the controller after them is learnt,
    // whatever its channel.
    sendAndSettle({controlChange(0, 120, 0), controlChange(0, 123, 0)});
    EXPECT_EQ(water().value(), 0.0F);
    EXPECT_EQ(water().captionNote(), QStringLiteral("Learning\u2026"));
    const bool couldUndo = controller->canUndo();
    ASSERT_TRUE(keys->send(controlChange(4, 74, 127)));
    EXPECT_TRUE(QTest::qWaitFor([this] { return water().value() == 1.0F; }, 3000))
        << water().value();
    EXPECT_EQ(waterParameter(), 1.0F);
    EXPECT_EQ(waterInEngine(), 1.0F);
    EXPECT_EQ(water().captionNote(), QStringLiteral("CC 74"));
    EXPECT_EQ(rememberedWaterController(), QVariant(74));

    // The hover readout names the controller.
    QTest::mouseMove(&water(), water().rect().center());
    ASSERT_TRUE(QTest::qWaitFor([this] { return water().visibleCaption() != nullptr; }, 2000));
    EXPECT_EQ(water().visibleCaption()->text(), QStringLiteral("Water 1.00 \u00B7 CC 74"));

    // A sweep down, on another channel: the knob, the parameter and the engine end where it
    // ends, and the sweep is no step of the Edit menu's history.
    for (int value = 127; value >= 40; value -= 3) {
        ASSERT_TRUE(keys->send(controlChange(9, 74, value)));
        QTest::qWait(5);
    }
    EXPECT_TRUE(QTest::qWaitFor([this] { return water().value() == 40.0F / 127.0F; }, 3000))
        << water().value();
    EXPECT_EQ(waterParameter(), 40.0F / 127.0F);
    EXPECT_EQ(controller->instrumentUnit->parameterTree()
                  ->parameterWithAddress(kWaterAddress)
                  ->storedValue(),
              40.0F / 127.0F)
        << "the parameter was set as a turned knob sets it";
    EXPECT_EQ(controller->canUndo(), couldUndo);

    // Forget: the controller no longer turns the knob, and is no longer remembered.
    ASSERT_TRUE(chooseFromWaterMenu(kForgetItem));
    EXPECT_EQ(lastMenuItems, (std::vector<QString>{kLearnItem, kForgetItem}));
    EXPECT_EQ(water().captionNote(), QString());
    sendAndSettle({controlChange(4, 74, 0)});
    EXPECT_EQ(water().value(), 40.0F / 127.0F);
    EXPECT_EQ(waterParameter(), 40.0F / 127.0F);
    EXPECT_EQ(waterInEngine(), 40.0F / 127.0F);
    EXPECT_FALSE(rememberedWaterController().isValid());

    std::printf("[ measured ] at most %lld allocations in one of %d cycles\n",
                static_cast<long long>(allocations.most()), allocations.cycles());
    EXPECT_GT(allocations.cycles(), 10);
    EXPECT_EQ(allocations.most(), 0) << "the audio thread allocated";
}

TEST_F(KnobLearnApp, ALearntControllerStillTurnsItsKnobAfterARestart) {
    startProgram();
    ASSERT_TRUE(chooseFromWaterMenu(kLearnItem));
    ASSERT_TRUE(keys->send(controlChange(0, 21, 127)));
    ASSERT_TRUE(
        QTest::qWaitFor([this] { return water().captionNote() == QStringLiteral("CC 21"); }, 3000));

    // The program quits and starts again on the same settings.
    controller.reset();
    startProgram();
    EXPECT_EQ(water().captionNote(), QStringLiteral("CC 21"));
    EXPECT_EQ(controller->knobLearnMenu->controllerOf(kWater), 21);
    ASSERT_TRUE(keys->send(controlChange(15, 21, 64)));
    EXPECT_TRUE(QTest::qWaitFor([this] { return water().value() == 64.0F / 127.0F; }, 3000))
        << water().value();
    EXPECT_EQ(waterParameter(), 64.0F / 127.0F);
}

} // namespace
} // namespace wendlethorn::test
