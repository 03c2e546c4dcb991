// The LV2 UI inside a Qt host (this test's QApplication): knobs follow port events and write
// their ports when turned.
#include "LV2UILibrary.h"

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

namespace wendlethorn::test {
namespace {

// The editor's knobs in parameter order (the UI library has its own copy of the knob class, so
// they are found by class name).
std::vector<QWidget*> knobs() {
    std::vector<QWidget*> found;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (std::strcmp(top->metaObject()->className(),
                        "wendlethorn::editors::WendlethornInstrumentAUViewControllerMac") != 0) {
            continue;
        }
        for (QObject* child : top->children()) {
            if (std::strcmp(child->metaObject()->className(),
                            "wendlethorn::editors::AURotaryControl") == 0) {
                found.push_back(static_cast<QWidget*>(child));
            }
        }
    }
    return found;
}

void dragKnob(QWidget* knob, QPoint by) {
    const QPoint centre = knob->rect().center();
    QTest::mousePress(knob, Qt::LeftButton, {}, centre);
    for (int step = 1; step <= 4; ++step) {
        QTest::mouseMove(knob, centre + by * step / 4);
    }
    QTest::mouseRelease(knob, Qt::LeftButton, {}, centre + by);
}

TEST(InstrumentLV2UI, KnobsFollowPortEventsAndWriteTheirPortsWhenTurned) {
    LV2UILibrary library;
    ASSERT_NE(library.descriptor, nullptr) << dlerror();
    EXPECT_STREQ(library.descriptor->URI, extension::kUIURI);
    {
        LV2UIInstance ui(library);
        ASSERT_TRUE(ui.ok());
        EXPECT_NE(ui.widget, nullptr);
        EXPECT_NE(library.descriptor->extension_data(LV2_UI__resize), nullptr);
        const std::vector<QWidget*> found = knobs();
        ASSERT_EQ(found.size(), 8U);
        // This host does not embed: it opens the editor through the show interface.
        ASSERT_EQ(ui.show(), 0);
        QApplication::processEvents();
        ui.writes.clear();

        // A port event turns the knob without sending the value back.
        ui.portEvent(3, 0.25F);
        QApplication::processEvents();
        EXPECT_TRUE(ui.writes.empty());

        // Turning the Water knob right writes a larger value to port 3 only.
        dragKnob(found[3], QPoint(20, 0));
        ASSERT_FALSE(ui.writes.empty());
        for (const auto& [port, value] : ui.writes) {
            EXPECT_EQ(port, 3U);
        }
        EXPECT_GT(ui.writes.back().second, 0.25F);
        EXPECT_LE(ui.writes.back().second, 1.0F);

        // A double-click resets Dispersion to its default through its port.
        ui.portEvent(7, 0.9F);
        QApplication::processEvents();
        ui.writes.clear();
        QTest::mouseDClick(found[7], Qt::LeftButton, {}, found[7]->rect().center());
        ASSERT_FALSE(ui.writes.empty());
        EXPECT_EQ(ui.writes.back(), std::make_pair(7U, 0.5F));

        // Ports other than the knobs, and other protocols, are ignored.
        ui.portEvent(9, 0.5F);
        EXPECT_EQ(ui.idle(), 0);
    }
    // The host's application survives the UI.
    EXPECT_NE(QApplication::instance(), nullptr);
    EXPECT_TRUE(knobs().empty());
}

// The editor the UI made (the one top-level editor), or null.
QWidget* editorWindow() {
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (std::strcmp(top->metaObject()->className(),
                        "wendlethorn::editors::WendlethornInstrumentAUViewControllerMac") == 0) {
            return top;
        }
    }
    return nullptr;
}

TEST(InstrumentLV2UI, AHostThatDoesNotEmbedOpensAndClosesTheEditorThroughTheShowInterface) {
    LV2UILibrary library;
    ASSERT_NE(library.descriptor, nullptr) << dlerror();
    LV2UIInstance ui(library);
    ASSERT_TRUE(ui.ok());
    QWidget* editor = editorWindow();
    ASSERT_NE(editor, nullptr);

    // Without a parent window nothing shows until the host asks.
    QApplication::processEvents();
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(ui.idle(), 0);

    // show: a window of its own, named after the plug-in, at the editor's size.
    EXPECT_EQ(ui.show(), 0);
    EXPECT_TRUE(editor->isVisible());
    EXPECT_TRUE(editor->isWindow());
    EXPECT_EQ(editor->windowTitle(), QString("Wendlethorn Instrument"));
    EXPECT_EQ(editor->size(), QSize(400, 220));
    EXPECT_EQ(ui.idle(), 0);

    // hide: gone, and the UI stays alive.
    EXPECT_EQ(ui.hide(), 0);
    EXPECT_FALSE(editor->isVisible());
    EXPECT_EQ(ui.idle(), 0);

    // The user closes the shown window: the next idle tells the host the UI was closed.
    EXPECT_EQ(ui.show(), 0);
    editor->close();
    EXPECT_EQ(ui.idle(), 1);

    // Shown again, it is open again.
    EXPECT_EQ(ui.show(), 0);
    EXPECT_EQ(ui.idle(), 0);
}

} // namespace
} // namespace wendlethorn::test
