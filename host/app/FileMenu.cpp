// The "File" menu: export and recent MIDI.
#include "host/app/FileMenu.h"

#include "host/app/HostViewController.h"
#include "host/app/UserDefaults.h"
#include "presets/AtomicFile.h"
#include "presets/UserPresetFiles.h"
#include "render/OutputFiles.h"
#include "sequencer/WendlethornSequencerKernel.h"

#include <QAction>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QStandardPaths>

#include <filesystem>

namespace wendlethorn::host {

namespace {

// Runs the offline export and saves the recently played MIDI. For an export, the dialog's request
// and a snapshot of both plug-ins go to an AudioExportJob, whose signals drive the progress dialog
// and end in exportFinished(), which clears up and reports. For recent MIDI, the render thread
// puts messages and take marks into a shared ring, and the main thread drains that into a history
// from which the file is made. Both ways share the stored folder and the suggested names, and the
// tap must be set up before anything can be recorded.
const QString kExportTitle = QStringLiteral("Export Audio and MIDI");
const QString kSaveRecentTitle = QStringLiteral("Save Recent MIDI");

// The folder of the last export or saved MIDI while it still exists; empty otherwise.
[[nodiscard]] QString storedExportFolder() {
    const QString folder = userDefaults().value(QString::fromLatin1(kExportFolderKey)).toString();
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

// Called only after files were written, so a cancelled or failed save leaves the remembered folder
// alone.
void storeExportFolder(const QString& folder) {
    QSettings settings = userDefaults();
    settings.setValue(QString::fromLatin1(kExportFolderKey), folder);
}

// Writes the whole file under its name, or nothing; the reason when it could not.
[[nodiscard]] std::optional<QString> writeWholeFile(const QString& path, const std::string& bytes) {
    // The name is checked before writing, so the user reads the particular reason and not just the
    // general "Cannot write" below.
    if (auto conflict =
            render::outputConflict({{"the MIDI file", path.toStdString()}}, std::nullopt)) {
        QString message = QString::fromStdString(*conflict);
        message[0] = message[0].toUpper();
        return message;
    }
    if (!presets::writeFileAtomically(std::filesystem::path(path.toStdString()), bytes)) {
        return QStringLiteral("Cannot write \u201C%1\u201D.").arg(path);
    }
    return std::nullopt;
}

} // namespace

FileMenu::FileMenu(HostViewController& host)
    : QObject(&host), host_(host), menu_(std::make_unique<QMenu>(QStringLiteral("&File"))) {
    exportItem = menu_->addAction(kExportTitle + QStringLiteral("\u2026"));
    connect(exportItem, &QAction::triggered, this, &FileMenu::exportAudioAndMidi);
    saveRecentItem = menu_->addAction(kSaveRecentTitle + QStringLiteral("\u2026"));
    connect(saveRecentItem, &QAction::triggered, this, &FileMenu::saveRecentMidi);
    // Without studio controls no timer drains the ring; saveRecentMidi() still drains it once
    // before it saves.
    if (host_.studioControls != nullptr) {
        connect(&host_.studioControls->pollTimer(), &HousekeepingTimer::timeout, this,
                &FileMenu::drainRecentMidi);
    }
}

// Defined here because the header only forward-declares QMenu, and the unique_ptr needs the
// complete type to delete it.
FileMenu::~FileMenu() = default;

void FileMenu::trackTakes() {
    // Does nothing until both plug-ins exist, and registers one observer at most, however often
    // the tap is made.
    if (!host_.instrumentUnit || !host_.audioUnit || takeObserver_) {
        return;
    }
    // After each render the sequencer's own play state and tempo say where takes start and
    // stop; both are the render thread's, read on the render thread.
    auto tracker = std::make_shared<RecentMidiTakeTracker>(*ring_);
    // The observer captures the tracker, the ring and the kernel but not this object, so the
    // render thread does not reach into main-thread members. The captured ring pointer keeps the
    // ring alive as long as the observer.
    auto token = host_.instrumentUnit->tokenByAddingRenderObserver(
        [tracker, ring = ring_, kernel = host_.audioUnit->kernel](
            plugin::AudioUnitRenderActionFlags flags, const plugin::AudioTimeStamp& timestamp,
            plugin::AUAudioFrameCount, std::int64_t) {
            // Calls without the post-render flag are passed over, so the play state and tempo are
            // read once the cycle has been rendered.
            if ((flags & plugin::kRenderActionPostRender) == 0 || !kernel) {
                return;
            }
            tracker->cycleRendered(plugin::truncateSampleTime(timestamp.sampleTime),
                                   kernel->inPlayThrough(), kernel->tempoInForce(),
                                   sequencer::kPlayEdgeWarmupFrames);
        });
    // If the observer could not be added, takeObserver_ stays empty and the next call of
    // recentMidiTap() tries again.
    if (token) {
        takeObserver_ = token.value();
    }
}

plugin::AUMIDIOutputEventBlock FileMenu::recentMidiTap(plugin::AUMIDIOutputEventBlock next) {
    trackTakes();
    return
        [ring = ring_, next = std::move(next)](plugin::AUEventSampleTime time, std::uint8_t cable,
                                               std::size_t length, const std::uint8_t* bytes) {
            // Messages of another length are not kept, but still go on to the next block below.
            if (length == 3 && bytes != nullptr) {
                (void)ring->push(TimedMidi{time, bytes[0], bytes[1], bytes[2]});
            }
            // The caller gets the status of the next block; whether the ring took the message does
            // not change it.
            return next ? next(time, cable, length, bytes) : plugin::kNoError;
        };
}

// Empty while the engine is stopped, as there is then no running sample time to measure against.
std::optional<std::int64_t> FileMenu::nowSampleTime() const {
    if (host_.engine.isRunning()) {
        return host_.engine.sampleTime();
    }
    return std::nullopt;
}

void FileMenu::drainRecentMidi() {
    if (!host_.instrumentUnit) {
        return;
    }
    // The events' sample times count frames at the instrument's rate.
    const double rate = (*host_.instrumentUnit->outputBusses())[0]->format().sampleRate;
    // A new rate starts a new history and drops the old events, because their times could no
    // longer be compared: frame 96000 is two seconds in at 48000 Hz, but one second at 96000 Hz.
    if (!history_ || history_->sampleRate() != rate) {
        history_.emplace(rate);
    }
    history_->drain(*ring_, nowSampleTime());
}

QWidget* FileMenu::dialogParent() const {
    return host_.window();
}

void FileMenu::showMessage(QMessageBox::Icon icon, const QString& title, const QString& text) {
    // open() returns at once, so the box has to outlive this method; it deletes itself when
    // closed, and messageBox then becomes null.
    auto* box = new QMessageBox(icon, title, text, QMessageBox::Ok, dialogParent());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    messageBox = box;
    box->open();
}

QString FileMenu::suggestedBaseName() const {
    QString name = host_.currentPresetName ? QString::fromStdString(*host_.currentPresetName)
                                           : QStringLiteral("Wendlethorn");
    // A slash in a preset name would be read as a folder: "Bass/Lead" is offered as "Bass-Lead". A
    // name of spaces only falls back to the program's name.
    name.replace(QLatin1Char('/'), QLatin1Char('-'));
    return name.trimmed().isEmpty() ? QStringLiteral("Wendlethorn") : name.trimmed();
}

ExportRequest FileMenu::suggestedRequest() const {
    ExportRequest request = lastRequest_.value_or(ExportRequest{});
    // After a failed or cancelled export the whole request comes back as typed. After a written
    // one, bars, rate and tail are kept and only the names below are made anew.
    if (lastRequest_ && !lastExportWritten_) {
        return request;
    }
    // Tries the stored folder, then the music folder, then the home folder, and takes the first
    // that exists.
    QString folder = storedExportFolder();
    if (folder.isEmpty()) {
        folder = QStandardPaths::writableLocation(QStandardPaths::MusicLocation);
    }
    if (folder.isEmpty() || !QFileInfo(folder).isDir()) {
        folder = QDir::homePath();
    }
    const QString base = QDir(folder).filePath(suggestedBaseName());
    request.wavPath = base + QStringLiteral(".wav");
    request.midiPath = base + QStringLiteral(".mid");
    return request;
}

void FileMenu::exportAudioAndMidi() {
    // One dialog at a time: choosing the item again brings the open one to the front.
    if (exportDialog) {
        exportDialog->raise();
        exportDialog->activateWindow();
        return;
    }
    if (exporting()) {
        return;
    }
    auto* dialog =
        new ExportDialog(suggestedRequest(), host_.services().saveFileChooser, dialogParent());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The request is read from the dialog while it still exists; its deletion on close comes
    // later.
    connect(dialog, &QDialog::accepted, this, [this, dialog] { startExport(dialog->request()); });
    // The dialog goes away later (deleted on close); from now on it is not the open one.
    connect(dialog, &QDialog::finished, this, [this] { exportDialog.clear(); });
    exportDialog = dialog;
    dialog->open();
}

void FileMenu::startExport(const ExportRequest& request) {
    // Tested again here because this method can also be called without the dialog.
    if (exporting()) {
        return;
    }
    if (!host_.audioUnit || !host_.instrumentUnit) {
        showMessage(QMessageBox::Warning, kExportTitle,
                    QStringLiteral("The export failed: the plug-ins are not running."));
        return;
    }
    // Remembered before the job runs, so that after a failure or a cancel suggestedRequest() can
    // offer the same names again.
    lastRequest_ = request;
    // What plays now, as a preset saved at this moment would hold it.
    presets::Entry entry;
    entry.name = suggestedBaseName().toStdString();
    entry.tempo = host_.tempoBPM;
    entry.sequencerState = presets::keepWendlethornKeys(host_.audioUnit->fullState());
    entry.instrumentState = presets::keepWendlethornKeys(host_.instrumentUnit->fullState());

    // The notes leave on the channel the MIDI output uses.
    ExportRequest wanted = request;
    // Set on a copy, so lastRequest_ does not carry this channel into a later export, which asks
    // the plug-in afresh.
    wanted.channel = static_cast<int>(host_.audioUnit->outputChannel());
    auto* job = new AudioExportJob(std::move(entry), wanted, this);
    // From here on exporting() is true and blocks a second export; exportFinished() clears job_
    // and enables the item again.
    job_ = job;
    exportItem->setEnabled(false);

    auto* progress = new QProgressDialog(QStringLiteral("Exporting %1 bars to \u201C%2\u201D\u2026")
                                             .arg(request.bars)
                                             .arg(QFileInfo(request.wavPath).fileName()),
                                         QStringLiteral("Cancel"), 0,
                                         AudioExportJob::kProgressSteps, dialogParent());
    progress->setWindowTitle(kExportTitle);
    progress->setWindowModality(Qt::WindowModal);
    // By default a progress dialog waits some seconds before it appears; zero shows it for short
    // exports too.
    progress->setMinimumDuration(0);
    // Otherwise the dialog would reset and hide itself on reaching the last step, though the job
    // may not have reported its end yet. exportFinished() takes it down.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    progress->setValue(0);
    progressDialog = progress;
    // All connections are made before start(), so no signal of the job is missed. Cancelling only
    // asks the job to stop; the clearing up still waits for its finished signal.
    connect(progress, &QProgressDialog::canceled, job, &AudioExportJob::cancel);
    connect(job, &AudioExportJob::progressed, progress, &QProgressDialog::setValue);
    connect(job, &AudioExportJob::finished, this, &FileMenu::exportFinished);
    progress->show();
    job->start();
}

void FileMenu::exportFinished(bool ok, bool cancelled, const QString& message) {
    QString written;
    if (job_) {
        // A reference into the job, so the message text is put together before the job is given up
        // below.
        const ExportRequest& request = job_->request();
        const QString folder = QFileInfo(request.wavPath).absolutePath();
        if (ok) {
            storeExportFolder(folder);
            const auto quoted = [](const QString& path) {
                return QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).absoluteFilePath());
            };
            written = request.midiPath.isEmpty()
                          ? QStringLiteral("Exported to %1.").arg(quoted(request.wavPath))
                          : QStringLiteral("Exported to %1 and %2.")
                                .arg(quoted(request.wavPath), quoted(request.midiPath));
        }
        // The job is the sender of the signal being handled, so it must not be deleted right here.
        // Clearing job_ makes exporting() false at once, without waiting for the deletion.
        job_->deleteLater();
        job_.clear();
    }
    // Deleted later: this may run inside the dialog's own setValue(), which lets events in.
    if (progressDialog) {
        progressDialog->hide();
        progressDialog->deleteLater();
        progressDialog.clear();
    }
    exportItem->setEnabled(true);
    // Decides what the next dialog offers: new names after a success, the same request after a
    // failure or a cancel.
    lastExportWritten_ = ok;
    // A cancelled export shows no message, since the user ended it.
    if (ok && !written.isEmpty()) {
        showMessage(QMessageBox::Information, kExportTitle, written);
    } else if (!ok && !cancelled) {
        showMessage(QMessageBox::Warning, kExportTitle,
                    QStringLiteral("The export failed: ") + message + QStringLiteral("."));
    }
    // Sent last, when the job and progress dialog are cleared and the item is enabled, so a
    // receiver may start the next export straight away.
    emit exportEnded(ok, cancelled);
}

void FileMenu::saveRecentMidi() {
    // Fetches what the ring received since the timer's last turn; otherwise the newest notes could
    // be left out.
    drainRecentMidi();
    // The file holds what was played up to now, however long the user takes to name it.
    std::optional<plugin::Result<std::string>> bytes;
    if (history_) {
        RecentMidiExport options;
        options.tempo = host_.tempoBPM;
        options.nowSampleTime = nowSampleTime();
        bytes = recentMidiFile(*history_, options);
    }
    // The outer test catches a missing history, the inner one a history that gave no file; the
    // user gets the same message for both.
    if (!bytes || !*bytes) {
        showMessage(QMessageBox::Information, kSaveRecentTitle,
                    QStringLiteral("Nothing was played in the last 10 minutes, so there is no "
                                   "MIDI to save."));
        return;
    }
    QString folder = storedExportFolder();
    if (folder.isEmpty()) {
        // Borrows the folder search of suggestedRequest(), with its fallback to the music and home
        // folders.
        folder = QFileInfo(suggestedRequest().midiPath).absolutePath();
    }
    // For a preset named "Bass" this offers "Bass (recent).mid", which keeps it apart from the
    // export's "Bass.mid".
    const QString suggested =
        QDir(folder).filePath(suggestedBaseName() + QStringLiteral(" (recent).mid"));
    const SaveFileChooser& chooser = host_.services().saveFileChooser;
    const QString title = kSaveRecentTitle;
    const QString filter = QStringLiteral("MIDI files (*.mid)");
    const QString path = chooser ? chooser(dialogParent(), title, suggested, filter)
                                 : chooseSaveFile(dialogParent(), title, suggested, filter);
    if (path.isEmpty()) {
        return;
    }
    // Writes the bytes made before the chooser opened, so notes played while it was open are not
    // in the file.
    if (auto failure = writeWholeFile(path, bytes->value())) {
        showMessage(QMessageBox::Warning, kSaveRecentTitle, *failure);
        return;
    }
    storeExportFolder(QFileInfo(path).absolutePath());
}

} // namespace wendlethorn::host
