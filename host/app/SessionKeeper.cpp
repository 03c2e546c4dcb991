// The desktop program's last session.
#include "host/app/SessionKeeper.h"

#include "host/app/ClockChoice.h"

#include "host/app/HostViewController.h"
#include "host/app/StudioControls.h"

#include <QAction>

#include <iostream>

namespace wendlethorn::host {

// Keeps a session file in step with the program by comparing snapshots. restore() applies the file
// and starts the check timer; each check compares current() with written_, the last snapshot known
// to be kept, and a difference starts a single-shot timer that ends in writeNow(). Under a session
// manager the check only reports the difference, and save() does the writing. Until restore() has
// set active_, nothing is written.
SessionKeeper::SessionKeeper(HostViewController& host)
    : QObject(&host), host_(host),
      file_(host.services().managedSessionFile ? host.services().managedSessionFile
                                               : presets::sessionFile()),
      managed_(host.services().managedSessionFile.has_value()) {
    connect(&checkTimer_, &HousekeepingTimer::timeout, this, &SessionKeeper::check);
    writeTimer_.setSingleShot(true);
    writeTimer_.setInterval(kWriteDelayMilliseconds);
    connect(&writeTimer_, &QTimer::timeout, this, &SessionKeeper::writeNow);
}

SessionKeeper::~SessionKeeper() = default;

// A missing unit or missing controls leave their fields at the defaults. Whatever is added here
// also takes part in the change detection, which compares whole sessions.
presets::Session SessionKeeper::current() const {
    presets::Session session;
    session.presetName = host_.currentPresetName;
    session.tempo = host_.tempoBPM;
    if (host_.audioUnit) {
        session.sequencerState = host_.audioUnit->fullState();
    }
    if (host_.instrumentUnit) {
        session.instrumentState = host_.instrumentUnit->fullState();
    }
    if (const StudioControls* studio = host_.studioControls) {
        session.playThrough = studio->playThroughItem->isChecked();
        session.followJackTransport = studio->followItem->isChecked();
    }
    return session;
}

void SessionKeeper::restore() {
    if (active_ || !host_.audioUnit || !host_.instrumentUnit) {
        return;
    }
    // Set before the file is read, so a missing or unreadable file still leaves the keeper
    // running, and a second call does nothing.
    active_ = true;
    if (file_) {
        std::error_code ec;
        if (std::filesystem::exists(*file_, ec)) {
            auto session = presets::readSessionFile(*file_);
            if (session) {
                apply(session.value());
                // Taken back from the program rather than from the file, so a value that changed
                // while being applied does not count as an edit.
                written_ = current();
            } else {
                restoreProblem_ = session.error().message;
                auto aside = presets::setAsideDamagedSessionFile(*file_);
                std::cerr << "The last session could not be read (" << session.error().message
                          << "); "
                          << (aside ? "it was kept as " + aside.value().string()
                                    : "it stays as " + file_->string())
                          << ", and the program starts on Default." << std::endl;
            }
        }
    }
    // check() dereferences written_ under a session manager, so it must be filled before the timer
    // starts, also after an unreadable file.
    if (managed_ && !written_) {
        // Nothing to save yet: the program is what a new session starts as.
        written_ = current();
    }
    checkTimer_.start();
}

void SessionKeeper::apply(const presets::Session& session) {
    host_.audioUnit->setFullState(session.sequencerState);
    host_.instrumentUnit->setFullState(session.instrumentState);
    host_.setTempo(session.tempo);
    host_.currentPresetName = session.presetName;
    host_.rebuildPresetMenu();
    if (StudioControls* studio = host_.studioControls) {
        studio->playThroughItem->setChecked(session.playThrough);
        // A session that did not follow JACK only moves the choice away from JACK: a chosen MIDI
        // clock or Link stays.
        if (session.followJackTransport) {
            studio->clockChoice->choose(ClockSource::jackTransport);
        } else if (studio->clockChoice->chosen() == ClockSource::jackTransport) {
            studio->clockChoice->choose(ClockSource::internal);
        }
    }
}

void SessionKeeper::check() {
    if (managed_ && active_) {
        if (const bool dirty = current() != *written_; dirty != dirty_) {
            dirty_ = dirty;
            emit dirtyChanged(dirty);
        }
        return;
    }
    // A running write timer is not restarted, so steady editing cannot put the write off: a change
    // found at 0 ms is written at 2000 ms, together with all that followed it.
    if (!active_ || writeTimer_.isActive()) {
        return;
    }
    if (!written_ || current() != *written_) {
        writeTimer_.start();
    }
}

void SessionKeeper::writeNow() {
    writeTimer_.stop();
    if (!active_ || !file_ || managed_) {
        return;
    }
    presets::Session session = current();
    // An edit taken back within the delay costs no write.
    if (written_ && session == *written_) {
        return;
    }
    if (auto written = presets::writeSessionFile(session, *file_); !written) {
        std::cerr << "The session could not be saved: " << written.error().message << std::endl;
    }
    // Not tried again until something changes, so that a full disk gives one line per change.
    written_ = std::move(session);
}

presets::Result<std::filesystem::path> SessionKeeper::save() {
    if (!active_ || !file_) {
        return plugin::Error{plugin::ErrorCode::uninitialized, "the session is not open yet"};
    }
    presets::Session session = current();
    auto written = presets::writeSessionFile(session, *file_);
    // A failed save leaves written_ alone, so the program still counts as changed.
    if (written) {
        written_ = std::move(session);
        check();
    }
    return written;
}

} // namespace wendlethorn::host
