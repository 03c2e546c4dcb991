// The modal "Save Preset" dialog of the preset pull-down.
#include "host/app/SavePresetDialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace wendlethorn::host {

// Runs a modal dialog, built on the stack, in a nested event loop and turns its outcome into an
// optional name. The widgets belong to the dialog and go with it on return. The text comes back as
// it stands: an empty field accepted with Save gives an empty string, which differs from no value.
std::optional<QString> askPresetName(QWidget* parent, const QString& initialName) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("Save Preset"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* message = new QLabel(QStringLiteral("Save Preset"), &dialog);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(
        QStringLiteral("Both plugins' settings and the tempo are saved together."), &dialog));
    auto* field = new QLineEdit(initialName, &dialog);
    field->setFixedSize(220, 24);
    // Typing replaces the offered name; the arrow keys keep it for editing.
    field->selectAll();
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dialog);
    QPushButton* save = buttons->addButton(QStringLiteral("Save"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    // Return in the name field presses this button.
    save->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    // Escape and closing the window reject the dialog too, so they also give no name.
    if (dialog.exec() != QDialog::Accepted) {
        return std::nullopt;
    }
    return field->text();
}

} // namespace wendlethorn::host
