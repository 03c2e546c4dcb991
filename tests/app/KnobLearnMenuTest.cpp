// The MIDI menu's "Learn MIDI Controller": a knob chosen there learns the next controller, whose
// moves the knob on screen and its parameter follow; "Forget All" lets every knob go; a
// remembered map that is damaged keeps what it can and never fails.
#include "AppTestSupport.h"

#include "editors/instrument/AURotaryControl.h"
#include "host/app/KnobLearnMenu.h"
#include "host/app/StudioControls.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QTest>

namespace wendlethorn::test {
namespace {

constexpr int kWater = 3;

class KnobLearnSubmenu : public AppFixture {
protected:
    [[nodiscard]] host::KnobLearnMenu& learnMenu() const {
        return *delegate->hostVC->knobLearnMenu;
    }
    // What the audio engine hands the learning in a cycle: here, with no audio system, the
    // test plays the render thread.
    void cycleWith(std::array<std::uint8_t, 3> bytes) const {
        host::IncomingMidi message;
        message.bytes = bytes;
        message.length = 3;
        learnMenu().learning()->cycleStarts(host::RenderCycle{0, 256, 44100.0},
                                            std::span<const host::IncomingMidi>(&message, 1));
    }
    // The remembered controllers, by knob identifier.
    [[nodiscard]] static QVariantMap learntControllers() {
        QSettings settings = host::userDefaults();
        settings.beginGroup(QString::fromLatin1(host::kLearntControllersGroup));
        QVariantMap map;
        for (const QString& key : settings.childKeys()) {
            map[key] = settings.value(key);
        }
        return map;
    }
};

TEST_F(KnobLearnSubmenu, AKnobChosenInTheSubmenuLearnsTheNextControllerAndForgetAllLetsGo) {
    launchWired();
    host::KnobLearnMenu& learn = learnMenu();
    ASSERT_TRUE(learn.learning());
    QStringList items;
    for (QAction* a : learn.menu()->actions()) {
        if (!a->isSeparator()) {
            items << a->text();
        }
    }
    EXPECT_EQ(items, (QStringList{"Earth", "Air", "Fire", "Water", "Alacrity", "Bravado",
                                  "Chemistry", "Dispersion", "Forget All"}));

    learn.knobItems[kWater]->trigger();
    EXPECT_TRUE(learn.knobItems[kWater]->isChecked());
    EXPECT_EQ(learn.knobItems[kWater]->text(), QStringLiteral("Water\tLearning\u2026"));
    cycleWith({0xB7, 11, 127});
    editors::AURotaryControl* water = delegate->hostVC->instrumentVC->allKnobs[kWater];
    EXPECT_TRUE(QTest::qWaitFor([water] { return water->value() == 1.0F; }, 2000));
    EXPECT_EQ(delegate->hostVC->instrumentUnit->parameterTree()
                  ->parameterWithAddress(kWater)
                  ->storedValue(),
              1.0F);
    EXPECT_FALSE(learn.knobItems[kWater]->isChecked());
    EXPECT_EQ(learn.knobItems[kWater]->text(), QStringLiteral("Water\tCC 11"));
    EXPECT_EQ(water->captionNote(), QStringLiteral("CC 11"));
    EXPECT_EQ(learntControllers(), (QVariantMap{{QStringLiteral("water"), 11}}));

    learn.forgetAllItem->trigger();
    EXPECT_FALSE(learn.controllerOf(kWater).has_value());
    EXPECT_EQ(learn.knobItems[kWater]->text(), QStringLiteral("Water"));
    EXPECT_EQ(water->captionNote(), QString());
    EXPECT_TRUE(learntControllers().isEmpty());
    cycleWith({0xB7, 11, 0});
    QTest::qWait(3 * host::KnobLearnMenu::kFollowMilliseconds);
    EXPECT_EQ(water->value(), 1.0F);
}

TEST_F(KnobLearnSubmenu, ADamagedRememberedMapKeepsItsGoodEntries) {
    {
        QSettings settings = host::userDefaults();
        settings.beginGroup(QString::fromLatin1(host::kLearntControllersGroup));
        settings.setValue(QStringLiteral("earth"), QStringLiteral("seventy"));
        settings.setValue(QStringLiteral("air"), 123); // All Notes Off
        settings.setValue(QStringLiteral("fire"), 200);
        settings.setValue(QStringLiteral("water"), -1);
        settings.setValue(QStringLiteral("alacrity"), 74);
        settings.setValue(QStringLiteral("chemistry"), 5); // twice: the later knob keeps it
        settings.setValue(QStringLiteral("dispersion"), 5);
        settings.setValue(QStringLiteral("nonsense"), 9);
    }
    launchWired();
    const host::KnobLearnMenu& learn = learnMenu();
    const std::array<std::optional<int>, 8> expected{
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, 74, std::nullopt, std::nullopt, 5};
    for (int k = 0; k < 8; ++k) {
        EXPECT_EQ(learn.controllerOf(k), expected[static_cast<std::size_t>(k)]) << k;
    }
}

} // namespace
} // namespace wendlethorn::test
