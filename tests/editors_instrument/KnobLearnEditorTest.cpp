// The instrument editor's MIDI learn menu: offered on a right-click only where a learn exists,
// "Forget" only for a knob with a controller or waiting for one, and the controller in the
// knob's hover readout.
#include "editors/instrument/AURotaryControl.h"
#include "editors/instrument/KnobCaption.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"

#include <QAccessible>
#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <array>
#include <map>

namespace {

using wendlethorn::editors::KnobLearnAccess;
using KnobsEditor = wendlethorn::editors::WendlethornInstrumentAUViewControllerMac;

constexpr int kAir = 1;
constexpr int kBravado = 5;

// A learn that takes the controller the test hands it.
class ScriptedLearn final : public KnobLearnAccess {
public:
    std::map<int, int> controllers;
    int waiting = -1;

    [[nodiscard]] std::optional<int> controllerOf(int knob) const override {
        const auto found = controllers.find(knob);
        return found == controllers.end() ? std::nullopt : std::optional(found->second);
    }
    [[nodiscard]] bool isLearning(int knob) const override { return waiting == knob; }
    void learn(int knob) override { waiting = knob; }
    void forget(int knob) override {
        controllers.erase(knob);
        waiting = waiting == knob ? -1 : waiting;
    }
};

[[nodiscard]] std::vector<QString> itemsOf(const QMenu* menu) {
    std::vector<QString> texts;
    for (const QAction* item : menu->actions()) {
        texts.push_back(item->text());
    }
    return texts;
}

struct ShownEditor {
    KnobsEditor editor;
    ShownEditor() {
        editor.resize(400, 220);
        editor.show();
    }
    // The pointer leaves the knobs before the editor goes, as the next test expects it.
    ~ShownEditor() { QTest::mouseMove(&editor, QPoint(1, 1)); }
    [[nodiscard]] QMenu* rightClick(int knob) {
        auto* control = editor.allKnobs.at(static_cast<std::size_t>(knob));
        // Through the window, as the window system delivers it: the window turns a right
        // button press into the knob's context menu request.
        QTest::mouseClick(editor.windowHandle(), Qt::RightButton, {},
                          control->mapTo(&editor, control->rect().center()));
        QTest::qWait(20);
        return editor.knobMenu();
    }
    void click(QMenu* menu, int item) {
        QTest::mouseClick(menu, Qt::LeftButton, {},
                          menu->actionGeometry(menu->actions().at(item)).center());
        QTest::qWait(20);
    }
};

TEST(KnobLearnEditor, WithoutALearnARightClickOpensNoMenu) {
    ShownEditor shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.editor));
    EXPECT_EQ(shown.rightClick(kAir), nullptr);
}

TEST(KnobLearnEditor, TheMenuLearnsAndForgetsAndTheReadoutNamesTheController) {
    ShownEditor shown;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&shown.editor));
    auto learn = std::make_shared<ScriptedLearn>();
    learn->controllers[kBravado] = 7;
    shown.editor.setKnobLearning(learn);
    auto* air = shown.editor.allKnobs.at(kAir);
    auto* bravado = shown.editor.allKnobs.at(kBravado);
    EXPECT_EQ(air->captionNote(), QString());
    EXPECT_EQ(bravado->captionNote(), QStringLiteral("CC 7"));

    QMenu* menu = shown.rightClick(kAir);
    ASSERT_NE(menu, nullptr);
    EXPECT_TRUE(menu->isVisible());
    EXPECT_EQ(itemsOf(menu), std::vector<QString>{QStringLiteral("Learn MIDI Controller")});
    shown.click(menu, 0);
    EXPECT_EQ(learn->waiting, kAir);
    EXPECT_EQ(shown.editor.knobMenu(), nullptr) << "the menu closed";
    EXPECT_EQ(air->captionNote(), QStringLiteral("Learning\u2026"));

    // The program tells the editor when the controller has come.
    learn->waiting = -1;
    learn->controllers[kAir] = 74;
    shown.editor.showLearntControllers();
    QTest::mouseMove(air, air->rect().center());
    ASSERT_NE(air->visibleCaption(), nullptr);
    EXPECT_EQ(air->visibleCaption()->text(), QStringLiteral("Air 0.00 \u00B7 CC 74"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(air)->text(QAccessible::Description),
              QStringLiteral("CC 74"))
        << "assistive technology hears it too";

    menu = shown.rightClick(kAir);
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(itemsOf(menu), (std::vector<QString>{QStringLiteral("Learn MIDI Controller"),
                                                   QStringLiteral("Forget")}));
    shown.click(menu, 1);
    EXPECT_FALSE(learn->controllerOf(kAir).has_value());
    EXPECT_EQ(air->captionNote(), QString());
    EXPECT_EQ(bravado->captionNote(), QStringLiteral("CC 7")) << "other knobs keep theirs";

    shown.editor.setKnobLearning(nullptr);
    EXPECT_EQ(bravado->captionNote(), QString());
    EXPECT_EQ(shown.rightClick(kBravado), nullptr);
}

} // namespace
