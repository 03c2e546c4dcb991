// The "Export Audio and MIDI" dialog: bars, sample rate, tail and the two file names.
#pragma once

#include "host/app/AudioExport.h"

#include <QDialog>
#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

class QComboBox;
class QDoubleSpinBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace wendlethorn::host {

// Asks for a file name to save to: parent, title, suggested path, name filter. An empty answer
// means cancelled. Main thread.
using SaveFileChooser = std::function<QString(QWidget* parent, const QString& title,
                                              const QString& suggestedPath, const QString& filter)>;

// The platform's save dialog.
[[nodiscard]] QString chooseSaveFile(QWidget* parent, const QString& title,
                                     const QString& suggestedPath, const QString& filter);

// A file name with the extension added unless it ends in one of the export's own ("take" and
// "take.1" get it; "take.WAV" stays, and so does "take.wav" given for the MIDI file, which
// the export then refuses as one file named twice). An empty name stays empty.
[[nodiscard]] QString withExtension(const QString& path, const QString& extension);

// Main thread. "Export" accepts the dialog (only with a WAV file name), after adding ".wav" and
// ".mid" to names without them and, when a file of those names exists, asking whether to
// replace it ("No" keeps the dialog open to change the names); "Cancel" rejects it. request()
// reads the fields.
class ExportDialog : public QDialog {
    Q_OBJECT

public:
    static constexpr int kMaximumBars = 10000;
    static constexpr double kMaximumTailSeconds = 60.0;

    // The fields start from `initial`; the "Choose…" buttons ask `chooser` (empty: the
    // platform's save dialog).
    ExportDialog(const ExportRequest& initial, SaveFileChooser chooser, QWidget* parent = nullptr);

    [[nodiscard]] ExportRequest request() const;

    QSpinBox* barsField = nullptr;
    QComboBox* sampleRateField = nullptr;
    QDoubleSpinBox* tailField = nullptr;
    QLineEdit* wavField = nullptr;
    QPushButton* wavChooseButton = nullptr;
    QLineEdit* midiField = nullptr;
    QPushButton* midiChooseButton = nullptr;
    QPushButton* exportButton = nullptr;
    QPushButton* cancelButton = nullptr;
    // The question "… already exists", while it is open.
    QPointer<QMessageBox> replaceQuestion;

private:
    void choose(QLineEdit* field, const QString& title, const QString& filter,
                const QString& extension);
    void confirmAndAccept();
    [[nodiscard]] bool mayReplaceExistingFiles();

    SaveFileChooser chooser_;
};

} // namespace wendlethorn::host
