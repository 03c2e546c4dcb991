// The desktop program's export: the current grid, settings, knobs and tempo rendered offline by
// the renderer's own code, on a thread of its own, with progress and a way to stop.
#pragma once

#include "presets/Entry.h"
#include "render/OfflineRender.h"
#include "render/RenderRequest.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace wendlethorn::host {

// What the export dialog asks for.
struct ExportRequest {
    double bars = 8.0;
    double sampleRate = 48000.0;
    double tailSeconds = 4.0;
    QString wavPath;
    QString midiPath; // empty: no MIDI file
    int channel = 1;  // the MIDI channel of the pattern's notes, 1-16 (the output channel's)
};

// The render request for an export; everything else (block size) stays the renderer's default,
// so that wendlethorn-render with the same preset and options writes the same bytes.
[[nodiscard]] render::RenderRequest exportRenderRequest(const ExportRequest& request);

// One export, main thread except where noted. The render runs on the job's own thread and
// reports back through queued calls; destroying the job stops the render and waits for it.
class AudioExportJob : public QObject {
    Q_OBJECT

public:
    // How often progress is reported, in parts of the whole.
    static constexpr int kProgressSteps = 1000;

    AudioExportJob(presets::Entry entry, ExportRequest request, QObject* parent = nullptr);
    ~AudioExportJob() override;
    AudioExportJob(const AudioExportJob&) = delete;
    AudioExportJob& operator=(const AudioExportJob&) = delete;

    // Starts the render thread; once only.
    void start();
    // Asks the render to stop after its current block: nothing is written, and finished()
    // reports it cancelled.
    void cancel() noexcept;

    [[nodiscard]] const ExportRequest& request() const noexcept { return request_; }

signals:
    // Rendered so far, 0 to kProgressSteps.
    void progressed(int steps);
    // The render ended: written (ok), stopped (cancelled) or failed (message says why).
    void finished(bool ok, bool cancelled, const QString& message);

private:
    presets::Entry entry_;
    ExportRequest request_;
    std::atomic<bool> cancel_{false};
    std::thread thread_;
};

} // namespace wendlethorn::host
