// The desktop program's export on its own thread.
#include "host/app/AudioExport.h"

#include <QMetaObject>
#include <QPointer>

namespace wendlethorn::host {

// Renders one export on a separate thread and reports to the job's own thread through queued
// signals. The request is translated once, when the thread starts, and the thread then works on
// that copy and on entry_, which stays put because the destructor joins. The one thing both
// threads change or watch while rendering is the cancel flag, polled at each progress call.
render::RenderRequest exportRenderRequest(const ExportRequest& request) {
    render::RenderRequest wanted;
    wanted.bars = request.bars;
    wanted.sampleRate = request.sampleRate;
    wanted.tailSeconds = request.tailSeconds;
    wanted.out = request.wavPath.toStdString();
    wanted.midi = request.midiPath.toStdString();
    wanted.channel = request.channel;
    return wanted;
}

AudioExportJob::AudioExportJob(presets::Entry entry, ExportRequest request, QObject* parent)
    : QObject(parent), entry_(std::move(entry)), request_(std::move(request)) {}

AudioExportJob::~AudioExportJob() {
    // Cancelling comes before the join; otherwise destroying the job would wait for the whole
    // render.
    cancel();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AudioExportJob::cancel() noexcept {
    cancel_.store(true, std::memory_order_relaxed);
}

void AudioExportJob::start() {
    // A finished thread stays joinable until it is joined, so a second start() does nothing even
    // after the render has ended.
    if (thread_.joinable()) {
        return;
    }
    // The render thread reaches the job only through queued calls, which Qt drops once the job
    // is gone; the job waits for the thread before it goes.
    thread_ = std::thread([this, options = exportRenderRequest(request_)] {
        // No real step is -1, so the first call reports even when it is step 0.
        int reported = -1;
        render::RenderObserver observer;
        observer.progress = [this, &reported](std::int64_t done, std::int64_t total) {
            if (cancel_.load(std::memory_order_relaxed)) {
                return false;
            }
            // Multiplies before dividing to keep the fraction: 24000 of 384000 frames gives 62 of
            // 1000. Calls that land on the same step send nothing, which keeps the event queue
            // short.
            const int steps = total > 0 ? static_cast<int>(done * kProgressSteps / total) : 0;
            if (steps != reported) {
                reported = steps;
                QMetaObject::invokeMethod(
                    this, [this, steps] { emit progressed(steps); }, Qt::QueuedConnection);
            }
            return true;
        };
        const render::OutputLabels labels{"the WAV file", "the MIDI file", "the events file"};
        const render::RenderOutcome outcome =
            render::renderEntryToFiles(entry_, options, observer, labels);
        const bool ok = outcome.summary.has_value();
        // Success wins: a cancel that comes too late to stop the render is still reported as ok.
        const bool cancelled = !ok && outcome.failure.cancelled;
        const QString message = QString::fromStdString(outcome.failure.message);
        QMetaObject::invokeMethod(
            this, [this, ok, cancelled, message] { emit finished(ok, cancelled, message); },
            Qt::QueuedConnection);
    });
}

} // namespace wendlethorn::host
