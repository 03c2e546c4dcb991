// A shown 480 x 360 sequencer editor on an engine, with real-input helpers.
#pragma once

#include "EditorTestSupport.h"

#include "editors/sequencer/WendlethornAUViewControllerMac.h"

#include <QAction>
#include <QMenu>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace wendlethorn::editors::test {

using Editor = WendlethornAUViewControllerMac;

struct EditorFixture : testing::Test {
    // Declared before the editor so that it is destroyed after it: the editor holds a pointer to
    // this kernel.
    Kernel kernel;
    Editor editor;

    EditorFixture() {
        editor.setKernel(&kernel);
        editor.resize(480, 360);
        editor.show();
    }
    PatternView& view() const { return *editor.patternView(); }
    // Grid row and column turned into a widget position, so the mouse helpers below go through the
    // view's own hit testing.
    QPoint at(std::int64_t row, std::int64_t col) const { return widgetPoint(view(), row, col); }
    void click(std::int64_t row, std::int64_t col) {
        QTest::mouseClick(&view(), Qt::LeftButton, Qt::NoModifier, at(row, col));
    }
    void longPress(std::int64_t row, std::int64_t col) {
        QTest::mousePress(&view(), Qt::LeftButton, Qt::NoModifier, at(row, col));
        // Waits 100 ms beyond the threshold while the button is down. qWait keeps the event loop
        // running, so a timer in the view can fire before the release.
        QTest::qWait(PatternView::kLongPressMilliseconds + 100);
        QTest::mouseRelease(&view(), Qt::LeftButton, Qt::NoModifier, at(row, col));
    }
    void rightClick(std::int64_t row, std::int64_t col) {
        QTest::mouseClick(&view(), Qt::RightButton, Qt::NoModifier, at(row, col));
    }
    // Opens the lasso menu with a real click and chooses an item by its title.
    void choose(const QString& title) {
        // The menu is fetched after this click, since opening it is the click's job.
        QTest::mouseClick(editor.inspect().selectButton(), Qt::LeftButton);
        QMenu* menu = editor.inspect().selectMenu;
        // A failed ASSERT here leaves the helper, not the test that called it.
        ASSERT_NE(menu, nullptr);
        const QList<QAction*> actions = menu->actions();
        // The title has to match exactly.
        const auto it = std::find_if(actions.begin(), actions.end(),
                                     [&](QAction* a) { return a->text() == title; });
        ASSERT_NE(it, actions.end()) << title.toStdString();
        (*it)->trigger();
        // Triggering an action directly does not close the menu, so it is closed by hand.
        menu->close();
    }
    std::vector<NodeCoord> selection() const { return view().selectedNodes(); }
    // Node editor closed via its own close button.
    void closeNodeEditor() {
        // Needs an open node editor; without one the helper fails here before using the pointer.
        ASSERT_TRUE(editor.inspect().nodeEditor);
        QTest::mouseClick(editor.inspect().nodeEditor->closeButton, Qt::LeftButton);
    }
};

} // namespace wendlethorn::editors::test
