// A host window controller on a private registry, with no audio system to open, the user's
// folders in a temporary directory and a scripted preset-name prompt.
#pragma once

#include "host/app/AppDelegate.h"
#include "host/app/HostViewController.h"
#include "plugin/ComponentRegistry.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QRect& r, std::ostream* os) {
    *os << "QRect(" << r.x() << ", " << r.y() << ", " << r.width() << ", " << r.height() << ")";
}
inline void PrintTo(const QSize& s, std::ostream* os) {
    *os << "QSize(" << s.width() << ", " << s.height() << ")";
}

namespace wendlethorn::test {

inline constexpr const char* kHasShownHelpKey = "WendlethornHasShownHelpMac";

// A menu or item title as it shows: its mnemonic marker taken out ("&File" shows "File", "&&"
// shows "&").
[[nodiscard]] QString shownText(const QString& title);

// Points XDG_DATA_HOME and the settings store at folders inside dir.
void useTemporaryUserFolders(const QTemporaryDir& dir);

// Opens a menu with a real click on `opener` (a pull-down button, or the menu bar's title at
// `at`) and clicks the item titled `shown` in the menu that pops up. A menu may run its own
// event loop, so the click is scripted from a timer. False when no such item showed.
bool chooseWithTheMouse(QWidget* opener, const QString& shown, QPoint at = QPoint());

// Opens the menu bar's "MIDI" menu with a real click and clicks the item, as a user does.
void clickMidiMenuItem(host::AppDelegate& app, QAction* item);

// A real click on a node of the host's embedded grid.
void clickGridNode(host::HostViewController& host, std::int64_t row, std::int64_t col);

// Types `text` into the top bar's tempo field over what it holds, and Return.
void typeTempo(host::HostViewController& host, const QString& text);

// Whether the first-run help flag is stored as true.
[[nodiscard]] bool hasShownHelpFlag();
void setHasShownHelpFlag(bool value);

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The program's services on this fixture's registry, without audio systems, answering
    // the name prompt from promptAnswers.
    [[nodiscard]] host::HostServices services();

    // Creates the controller and waits until start-up has finished or failed.
    void createController(host::HostServices s);
    void createController() { createController(services()); }

    // The user preset folder under the temporary data home.
    [[nodiscard]] QString presetsFolder() const;

    QTemporaryDir temp;
    plugin::ComponentRegistry registry;
    std::unique_ptr<host::HostViewController> controller;
    // Answers of the name prompt in turn; a null string cancels.
    std::deque<QString> promptAnswers;
    std::optional<QString> lastPromptStart;
};

// The whole program: the application delegate with its window and menu bar.
class AppFixture : public HostFixture {
protected:
    void TearDown() override;

    // Starts the program as at launch and waits until its window shows and both plug-ins are
    // wired. What it prints at start-up is swallowed.
    void launchWired(host::HostServices s);
    void launchWired() { launchWired(services()); }

    std::unique_ptr<host::AppDelegate> delegate;
};

} // namespace wendlethorn::test
