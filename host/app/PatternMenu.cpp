// The Pattern menu: lock, seed, and the pattern as text on the clipboard.
#include "host/app/PatternMenu.h"

#include "host/app/HostViewController.h"

#include "common/SeedCode.h"
#include "sequencer/PatternText.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QMenu>

#include <random>

namespace wendlethorn::host {

namespace {
// Offers the pattern's lock and seed as menu items and moves the pattern to and from the clipboard
// as text. The kernel holds the lock state; the menu keeps no copy, so each action reads it, hands
// the changed value to the controller and lets showPatternLock() refresh the items. The same
// refresh runs when the menu is about to open and when the grid history changes. Without an audio
// unit the actions do nothing.
const QString kPasteTitle = QStringLiteral("Paste Pattern");

// Joins two draws into 64 bits, as one draw gives only 32: a high draw of 1 and a low draw of 2
// make 0x100000002. The cast must come before the shift, which would otherwise overflow the
// narrower type.
std::uint64_t randomSeed() {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
}
} // namespace

PatternMenu::PatternMenu(HostViewController& host)
    : QObject(&host), seedSource(randomSeed), host_(host),
      menu_(std::make_unique<QMenu>(QStringLiteral("&Pattern"))) {
    lockItem = menu_->addAction(QStringLiteral("Lock Pattern"));
    lockItem->setCheckable(true);
    // triggered, unlike toggled, is not sent by setChecked(), so showPatternLock() can set the
    // tick without starting another edit.
    connect(lockItem, &QAction::triggered, this, &PatternMenu::setLocked);
    newSeedItem = menu_->addAction(QStringLiteral("New Seed"));
    connect(newSeedItem, &QAction::triggered, this, &PatternMenu::newSeed);
    seedItem = menu_->addAction(QString());
    // Disabled because it only displays the seed; its text is filled in by showPatternLock().
    seedItem->setEnabled(false);
    menu_->addSeparator();
    copyItem = menu_->addAction(QStringLiteral("Copy Pattern"));
    connect(copyItem, &QAction::triggered, this, &PatternMenu::copyPattern);
    pasteItem = menu_->addAction(QStringLiteral("Paste Pattern"));
    connect(pasteItem, &QAction::triggered, this, &PatternMenu::pastePattern);
    connect(menu_.get(), &QMenu::aboutToShow, this, &PatternMenu::showPatternLock);
    connect(&host_, &HostViewController::gridHistoryChanged, this, &PatternMenu::showPatternLock);
    showPatternLock();
}

PatternMenu::~PatternMenu() = default;

void PatternMenu::showPatternLock() {
    // Before the audio unit exists, a default PatternLock stands in, so the items still show
    // something definite.
    const sequencer::PatternLock lock =
        host_.audioUnit ? host_.audioUnit->kernel->patternLock() : sequencer::PatternLock{};
    lockItem->setChecked(lock.locked);
    seedItem->setText(QStringLiteral("Seed ") +
                      QString::fromStdString(common::seedCode(lock.seed)));
}

void PatternMenu::setLocked(bool locked) {
    if (!host_.audioUnit) {
        return;
    }
    sequencer::WendlethornSequencerKernel& kernel = *host_.audioUnit->kernel;
    sequencer::PatternLock lock = kernel.patternLock();
    // A request for the state already in force makes no edit.
    if (lock.locked != locked) {
        lock.locked = locked;
        host_.editPatternLock(lock, locked);
    }
    showPatternLock();
}

void PatternMenu::newSeed() {
    if (!host_.audioUnit) {
        return;
    }
    sequencer::PatternLock lock = host_.audioUnit->kernel->patternLock();
    // Only the seed is replaced; a locked pattern stays locked. seedSource starts as randomSeed
    // and can be exchanged for another source.
    lock.seed = seedSource();
    host_.editPatternLock(lock, lock.locked);
    showPatternLock();
}

void PatternMenu::copyPattern() {
    if (!host_.audioUnit) {
        return;
    }
    // The tempo comes from the controller, the rest from the kernel.
    const sequencer::PatternText pattern =
        sequencer::patternTextOf(*host_.audioUnit->kernel, host_.tempoBPM);
    QApplication::clipboard()->setText(
        QString::fromStdString(sequencer::encodePatternText(pattern)));
}

void PatternMenu::pastePattern() {
    if (!host_.audioUnit) {
        return;
    }
    // The text is decoded in full before anything is applied, so a clipboard that does not parse
    // leaves the pattern as it was.
    const auto pattern =
        sequencer::decodePatternText(QApplication::clipboard()->text().toStdString());
    if (!pattern) {
        auto* box =
            new QMessageBox(QMessageBox::Warning, kPasteTitle,
                            QStringLiteral("The clipboard does not hold a Wendlethorn pattern."),
                            QMessageBox::Ok, host_.window());
        box->setInformativeText(
            QStringLiteral("A pattern is one line of text beginning with "
                           "\u201C%1\u201D, as Copy Pattern writes it. "
                           "Nothing was changed.")
                .arg(QString::fromLatin1(
                    sequencer::kPatternTextPrefix.data(),
                    static_cast<qsizetype>(sequencer::kPatternTextPrefix.size()))));
        // open() returns at once instead of waiting for the user, so the box lives on the heap and
        // deletes itself when closed.
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        messageBox = box;
        box->open();
        return;
    }
    host_.applyPatternText(*pattern);
    showPatternLock();
}

} // namespace wendlethorn::host
