// The MIDI output channel in the MIDI menu.
#include "host/app/OutputChannelMenu.h"

#include "host/app/HostViewController.h"
#include "host/app/UserDefaults.h"

#include <QAction>
#include <QActionGroup>
#include <QMenu>

namespace wendlethorn::host {

// Builds a submenu of sixteen exclusive channel items and passes the checked one on to the engine
// and the audio unit. The items hold the current choice: choose() checks one, stores it and calls
// apply(), which reads it back through channel(). The audio unit may not exist yet at
// construction, so pluginsConnected() applies the choice again.
OutputChannelMenu::OutputChannelMenu(HostViewController& host, QMenu& midiMenu, QObject* parent)
    : QObject(parent), host_(host),
      menu_(std::make_unique<QMenu>(QStringLiteral("Output Channel"))),
      group_(new QActionGroup(this)) {
    group_->setExclusive(true);
    int remembered = userDefaults().value(QString::fromLatin1(kMidiOutputChannelKey), 1).toInt();
    // A stored 0, 17 or text that is no number (read as 0) falls back to channel 1.
    if (remembered < 1 || remembered > kMidiOutputChannels) {
        remembered = 1;
    }
    for (int c = 1; c <= kMidiOutputChannels; ++c) {
        QAction* item = menu_->addAction(QString::number(c));
        item->setCheckable(true);
        item->setChecked(c == remembered);
        group_->addAction(item);
        items[static_cast<std::size_t>(c - 1)] = item;
        // Channel c sits at index c - 1. triggered comes from the user only, so the setChecked()
        // above does not write the settings.
        connect(item, &QAction::triggered, this, [this, c] { choose(c); });
    }
    midiMenu.addMenu(menu_.get());
    host_.engine.setMidiOutputChannel(remembered);
}

OutputChannelMenu::~OutputChannelMenu() = default;

int OutputChannelMenu::channel() const {
    for (int c = 1; c <= kMidiOutputChannels; ++c) {
        if (items[static_cast<std::size_t>(c - 1)]->isChecked()) {
            return c;
        }
    }
    return 1;
}

void OutputChannelMenu::choose(int channel) {
    if (channel < 1 || channel > kMidiOutputChannels) {
        return;
    }
    items[static_cast<std::size_t>(channel - 1)]->setChecked(true);
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kMidiOutputChannelKey), channel);
    apply();
}

void OutputChannelMenu::pluginsConnected() {
    apply();
}

void OutputChannelMenu::apply() {
    const int c = channel();
    host_.engine.setMidiOutputChannel(c);
    if (host_.audioUnit) {
        host_.audioUnit->setOutputChannel(c);
    }
}

} // namespace wendlethorn::host
