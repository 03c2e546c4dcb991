// The export dialog.
#include "host/app/ExportDialog.h"

#include "render/OutputFiles.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include <array>
#include <vector>

namespace wendlethorn::host {

namespace {

// Edits an ExportRequest in a dialog: the constructor fills the fields from the initial request,
// and request() reads them back after the user confirms. A confirmation first completes the file
// names in the fields, then looks for files already on disk, and accepts the dialog only when
// nothing needs replacing or the user agrees. The file chooser is a replaceable function, so the
// buttons work the same with the platform's save dialog or with one handed in.
constexpr std::array<int, 4> kSampleRates{44100, 48000, 88200, 96000};
const QString kWavExtension = QStringLiteral("wav");
const QString kMidiExtension = QStringLiteral("mid");

} // namespace

QString withExtension(const QString& path, const QString& extension) {
    const QString suffix = QFileInfo(path).suffix();
    const bool exported = suffix.compare(kWavExtension, Qt::CaseInsensitive) == 0 ||
                          suffix.compare(kMidiExtension, Qt::CaseInsensitive) == 0;
    // An empty name or one ending in a slash has no file name to extend; without this test
    // "music/" would become "music/.wav". The suffix is only what follows the last dot, so
    // "take.1" becomes "take.1.wav".
    if (path.isEmpty() || path.endsWith(QLatin1Char('/')) || exported) {
        return path;
    }
    return path + QLatin1Char('.') + extension;
}

QString chooseSaveFile(QWidget* parent, const QString& title, const QString& suggestedPath,
                       const QString& filter) {
    return QFileDialog::getSaveFileName(parent, title, suggestedPath, filter);
}

ExportDialog::ExportDialog(const ExportRequest& initial, SaveFileChooser chooser, QWidget* parent)
    : QDialog(parent), chooser_(chooser ? std::move(chooser) : SaveFileChooser(chooseSaveFile)) {
    setWindowTitle(QStringLiteral("Export Audio and MIDI"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    layout->addLayout(form);

    barsField = new QSpinBox(this);
    // The range comes before the value: a spin box clamps to its present range, and the default
    // one ends at 99, so 200 bars set first would be cut.
    barsField->setRange(1, kMaximumBars);
    barsField->setValue(static_cast<int>(initial.bars));
    form->addRow(QStringLiteral("Bars:"), barsField);

    sampleRateField = new QComboBox(this);
    for (const int rate : kSampleRates) {
        // The number goes along as item data, so request() reads 48000 itself and need not parse
        // "48000 Hz".
        sampleRateField->addItem(QStringLiteral("%1 Hz").arg(rate), rate);
    }
    const int initialRate = sampleRateField->findData(static_cast<int>(initial.sampleRate));
    // findData() gives -1 for a rate that is not in the list, such as 22050; the choice then falls
    // to index 1, 48000 Hz.
    sampleRateField->setCurrentIndex(initialRate >= 0 ? initialRate : 1);
    form->addRow(QStringLiteral("Sample rate:"), sampleRateField);

    tailField = new QDoubleSpinBox(this);
    tailField->setRange(0.0, kMaximumTailSeconds);
    // With one decimal the box rounds what it is given, so request() can return a slightly
    // different tail from the initial one.
    tailField->setDecimals(1);
    tailField->setSingleStep(0.5);
    tailField->setSuffix(QStringLiteral(" s"));
    tailField->setValue(initial.tailSeconds);
    form->addRow(QStringLiteral("Tail:"), tailField);

    // Takes the member pointers by reference, because it creates the field and button and stores
    // them there. The connections below need both calls to have run.
    const auto fileRow = [this, form](const QString& label, const QString& path, QLineEdit*& field,
                                      QPushButton*& button) {
        auto* row = new QHBoxLayout;
        field = new QLineEdit(path, this);
        field->setMinimumWidth(320);
        button = new QPushButton(QStringLiteral("Choose\u2026"), this);
        // Push buttons in a dialog are auto-default, so a focused "Choose…" would take the Return
        // key away from "Export".
        button->setAutoDefault(false);
        row->addWidget(field, 1);
        row->addWidget(button);
        form->addRow(label, row);
    };
    fileRow(QStringLiteral("Audio (WAV):"), initial.wavPath, wavField, wavChooseButton);
    fileRow(QStringLiteral("MIDI:"), initial.midiPath, midiField, midiChooseButton);
    connect(wavChooseButton, &QPushButton::clicked, this, [this] {
        choose(wavField, QStringLiteral("Export Audio"), QStringLiteral("WAV files (*.wav)"),
               kWavExtension);
    });
    connect(midiChooseButton, &QPushButton::clicked, this, [this] {
        choose(midiField, QStringLiteral("Export MIDI"), QStringLiteral("MIDI files (*.mid)"),
               kMidiExtension);
    });

    auto* buttons = new QDialogButtonBox(this);
    exportButton = buttons->addButton(QStringLiteral("Export"), QDialogButtonBox::AcceptRole);
    cancelButton = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    exportButton->setDefault(true);
    // Connected to the check and not to accept() directly, so that answering "No" can leave the
    // dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &ExportDialog::confirmAndAccept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // Without an audio file name there is nothing to export.
    const auto updateExport = [this] {
        exportButton->setEnabled(!wavField->text().trimmed().isEmpty());
    };
    connect(wavField, &QLineEdit::textChanged, this, updateExport);
    // The field got its text before the connection was made, so the first state of the button has
    // to be set by hand.
    updateExport();
}

void ExportDialog::choose(QLineEdit* field, const QString& title, const QString& filter,
                          const QString& extension) {
    // A cancelled chooser answers with an empty text, which leaves the field as it was. A new name
    // set here also updates the "Export" button through textChanged.
    const QString chosen = chooser_(this, title, field->text(), filter);
    if (!chosen.isEmpty()) {
        field->setText(withExtension(chosen, extension));
    }
}

void ExportDialog::confirmAndAccept() {
    // The completed names go into the fields before the check, since the check and the later
    // request() both read them from there. An empty MIDI name stays empty and means that no MIDI
    // file is wanted.
    wavField->setText(withExtension(wavField->text().trimmed(), kWavExtension));
    midiField->setText(withExtension(midiField->text().trimmed(), kMidiExtension));
    if (mayReplaceExistingFiles()) {
        accept();
    }
}

bool ExportDialog::mayReplaceExistingFiles() {
    const ExportRequest r = request();
    std::vector<render::OutputFile> outputs{{"the WAV file", r.wavPath.toStdString()}};
    if (!r.midiPath.isEmpty()) {
        outputs.push_back({"the MIDI file", r.midiPath.toStdString()});
    }
    // Names the export refuses anyway (a folder, one file twice) are no question: the export
    // says what is wrong with them.
    if (render::outputConflict(outputs, std::nullopt)) {
        return true;
    }
    // Filled in the order WAV, MIDI, so with two entries the front is the WAV file and the back
    // the MIDI file.
    QStringList existing;
    for (const QString& path : {r.wavPath, r.midiPath}) {
        if (!path.isEmpty() && QFileInfo(path).isFile()) {
            existing << QStringLiteral("\u201C%1\u201D").arg(QFileInfo(path).fileName());
        }
    }
    if (existing.isEmpty()) {
        return true;
    }
    const QString text =
        existing.size() == 1
            ? QStringLiteral("%1 already exists in \u201C%2\u201D. Do you want to replace it?")
                  .arg(existing.front(), QFileInfo(r.wavPath).absolutePath())
            : QStringLiteral("%1 and %2 already exist. Do you want to replace them?")
                  .arg(existing.front(), existing.back());
    QMessageBox question(QMessageBox::Question, windowTitle(), text,
                         QMessageBox::Yes | QMessageBox::No, this);
    question.setDefaultButton(QMessageBox::No);
    question.setWindowModality(Qt::WindowModal);
    // The question lives on the stack while exec() runs its own event loop; the QPointer turns
    // null by itself when the box is destroyed on return.
    replaceQuestion = &question;
    return question.exec() == QMessageBox::Yes;
}

// Fields the dialog does not show, such as the channel, keep their defaults here;
// FileMenu::startExport() sets the channel.
ExportRequest ExportDialog::request() const {
    ExportRequest r;
    r.bars = barsField->value();
    r.sampleRate = sampleRateField->currentData().toInt();
    r.tailSeconds = tailField->value();
    r.wavPath = wavField->text().trimmed();
    r.midiPath = midiField->text().trimmed();
    return r;
}

} // namespace wendlethorn::host
