// The desktop program's "File" menu: "Export Audio and MIDI…" renders the current grid,
// settings, knobs and tempo offline to files; "Save Recent MIDI…" writes the last ten minutes
// of what the sequencer sent, kept from the driver's MIDI tap.
#pragma once

#include "host/app/AudioExport.h"
#include "host/app/ExportDialog.h"
#include "host/core/RecentMidiHistory.h"
#include "plugin/ObserverTable.h"
#include "plugin/RenderBlocks.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class QAction;
class QMenu;

namespace wendlethorn::host {

class HostViewController;

// User-defaults key of the folder the last export or recent MIDI went to.
inline constexpr const char* kExportFolderKey = "WendlethornExportFolder";

// Main thread only, except the tap (render thread). Owned by the controller (a child QObject);
// the menu is owned here and shown by the application's menu bar after "Wendlethorn".
class FileMenu : public QObject {
    Q_OBJECT

public:
    explicit FileMenu(HostViewController& host);
    ~FileMenu() override;

    [[nodiscard]] QMenu* menu() const noexcept { return menu_.get(); }
    QAction* exportItem = nullptr;     // "Export Audio and MIDI…"
    QAction* saveRecentItem = nullptr; // "Save Recent MIDI…"

    // Main thread, before the driver is configured: the driver's MIDI tap, which keeps every
    // three-byte message in the recent-MIDI ring and then hands it to `next` (may be empty).
    // Render thread when called: neither allocates, locks nor waits. With the plug-ins
    // connected it also has the instrument note, after each render, where takes start and stop
    // and where the tempo changes.
    [[nodiscard]] plugin::AUMIDIOutputEventBlock recentMidiTap(plugin::AUMIDIOutputEventBlock next);
    // Moves what the render thread kept into the history; the studio controls' poll timer calls
    // it ten times a second.
    void drainRecentMidi();
    [[nodiscard]] const RecentMidiRing& recentMidiRing() const noexcept { return *ring_; }

    // The menu items' actions.
    void exportAudioAndMidi();
    void saveRecentMidi();
    // Exports the request without the dialog, as "Export" in the dialog does.
    void startExport(const ExportRequest& request);

    // What is open right now, for the window's owner and tests.
    QPointer<ExportDialog> exportDialog;
    QPointer<QProgressDialog> progressDialog;
    QPointer<QMessageBox> messageBox;
    [[nodiscard]] bool exporting() const noexcept { return job_ != nullptr; }

signals:
    // An export ended: written (ok), stopped by the user (cancelled) or failed.
    void exportEnded(bool ok, bool cancelled);

private:
    void trackTakes();
    void exportFinished(bool ok, bool cancelled, const QString& message);
    void showMessage(QMessageBox::Icon icon, const QString& title, const QString& text);
    [[nodiscard]] ExportRequest suggestedRequest() const;
    [[nodiscard]] QString suggestedBaseName() const;
    [[nodiscard]] std::optional<std::int64_t> nowSampleTime() const;
    [[nodiscard]] QWidget* dialogParent() const;

    HostViewController& host_;
    std::unique_ptr<QMenu> menu_;
    std::shared_ptr<RecentMidiRing> ring_ = std::make_shared<RecentMidiRing>();
    std::optional<RecentMidiHistory> history_;
    std::optional<plugin::ObserverToken> takeObserver_;
    QPointer<AudioExportJob> job_;
    std::optional<ExportRequest> lastRequest_;
    // The last export was written: the next one suggests new names; otherwise it offers the
    // names typed before, to be corrected.
    bool lastExportWritten_ = true;
};

} // namespace wendlethorn::host
