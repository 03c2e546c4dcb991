// The host window's controller: the window's content, top bar, tempo, play/stop, layout and help.
#include "host/app/HostViewController.h"

#include "editors/common/BottomLeftGeometry.h"
#include "editors/common/SystemFont.h"
#include "editors/instrument/ParameterTreeAccess.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"
#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "host/app/ClockChoice.h"
#include "host/app/FileMenu.h"
#include "host/app/HostLayout.h"
#include "host/app/KnobLearnMenu.h"
#include "host/app/PatternMenu.h"
#include "host/app/SessionKeeper.h"
#include "host/app/Stepper.h"
#include "host/app/TempoField.h"
#include "host/app/UserDefaults.h"
#include "sequencer/Tempo.h"

#include <QAction>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <cmath>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;
using editors::hostBackgroundColor;
using editors::systemFont;
using editors::widgetRectFromBottomLeft;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

constexpr const char* kHasShownHelpKey = "WendlethornHasShownHelpMac";

void fillBackground(QWidget* view) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, hostBackgroundColor());
    view->setPalette(palette);
    view->setAutoFillBackground(true);
}

[[nodiscard]] AUAudioUnitFactory orDefault(AUAudioUnitFactory factory, bool sequencer) {
    if (factory) {
        return factory;
    }
    if (sequencer) {
        return [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o) {
            return Result<std::shared_ptr<AUAudioUnit>>(
                WendlethornSequencerAudioUnit::create(d, o));
        };
    }
    return [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o) {
        return Result<std::shared_ptr<AUAudioUnit>>(WendlethornInstrumentAudioUnit::create(d, o));
    };
}

} // namespace

HostViewController::HostViewController(HostServices services, QWidget* parent)
    : QWidget(parent), engine(services.engineOptions), services_(std::move(services)) {
    services_.sequencerFactory = orDefault(std::move(services_.sequencerFactory), true);
    services_.instrumentFactory = orDefault(std::move(services_.instrumentFactory), false);
    if (services_.registry == nullptr) {
        services_.registry = &ComponentRegistry::shared();
    }

    resize(kInitialWidth, kInitialHeight);
    fillBackground(this);

    buildTopBar();
    // A window-wide key: a focused text field claims Space for itself before a shortcut sees
    // it, and a focused button gets no click from it. Held down, it toggles once.
    playKey = new QAction(QStringLiteral("Play or Stop"), this);
    playKey->setShortcut(QKeySequence(Qt::Key_Space));
    playKey->setShortcutContext(Qt::WindowShortcut);
    playKey->setAutoRepeat(false);
    addAction(playKey);
    connect(playKey, &QAction::triggered, this, &HostViewController::playTapped);
    studioControls = new StudioControls(*this);
    knobLearnMenu = new KnobLearnMenu(*this, *studioControls->midiMenu());
    fileMenu = new FileMenu(*this);
    newItem = new QAction(QStringLiteral("New"), fileMenu->menu());
    newItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(newItem, &QAction::triggered, this, &HostViewController::newSessionTapped);
    const QList<QAction*> fileItems = fileMenu->menu()->actions();
    QAction* firstFileItem = fileItems.isEmpty() ? nullptr : fileItems.front();
    fileMenu->menu()->insertAction(firstFileItem, newItem);
    fileMenu->menu()->insertSeparator(firstFileItem);
    patternMenu = new PatternMenu(*this);
    sessionKeeper = new SessionKeeper(*this);
    buildAUContainer();
    registerAndInstantiatePlugins();
}

HostViewController::~HostViewController() {
    // The child widgets go after this destructor has run: a tempo field that loses the focus
    // as it goes must not commit into a controller that is no longer there.
    disconnect(tempoField, nullptr, this, nullptr);
    // The last look at the plug-ins before they go: the session as the user left it.
    sessionKeeper->writeNow();
    // The device stops before anything it renders goes away; the editors go before the
    // plug-ins they show.
    engine.stop();
    delete auViewController.data();
    delete instrumentVC.data();
    driver.reset();
}

void HostViewController::buildTopBar() {
    topBar = new QWidget(this);
    fillBackground(topBar);

    playButton = new QPushButton(QStringLiteral("\u25B6"), topBar);
    playButton->setFont(systemFont(15, QFont::DemiBold));
    playButton->setEnabled(false);
    connect(playButton, &QPushButton::clicked, this, &HostViewController::playTapped);

    helpButton = new QPushButton(QStringLiteral("?"), topBar);
    helpButton->setFont(systemFont(15, QFont::DemiBold));
    connect(helpButton, &QPushButton::clicked, this, &HostViewController::helpTapped);

    tempoLabel = new QLabel(QStringLiteral("BPM"), topBar);
    tempoLabel->setFont(systemFont(12, QFont::DemiBold));
    tempoLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette labelPalette = tempoLabel->palette();
    labelPalette.setColor(QPalette::WindowText, Qt::white);
    tempoLabel->setPalette(labelPalette);
    tempoLabel->setAutoFillBackground(false);

    tempoField = new TempoField(topBar);
    tempoField->setAlignment(Qt::AlignCenter);
    tempoField->setFont(systemFont(12, QFont::DemiBold));
    tempoField->setText(QString::number(static_cast<int>(tempoBPM)));
    connect(tempoField, &QLineEdit::editingFinished, this, &HostViewController::tempoFieldDone);
    connect(tempoField, &TempoField::stepped, this, &HostViewController::tempoFieldStepped);
    // A click elsewhere in the window ends the edit even where the clicked widget takes no
    // keyboard focus (the grid, the knobs, the stepper), so the field never shows a typed tempo
    // that is not in force.
    QCoreApplication::instance()->installEventFilter(this);

    tempoStepper = new Stepper(topBar);
    tempoStepper->setRange(sequencer::kMinimumTempo, sequencer::kMaximumTempo);
    tempoStepper->setIncrement(1);
    tempoStepper->setValue(tempoBPM);
    connect(tempoStepper, &Stepper::stepped, this, &HostViewController::tempoStepped);

    presetButton = new QToolButton(topBar);
    presetButton->setPopupMode(QToolButton::InstantPopup);
    presetButton->setToolButtonStyle(Qt::ToolButtonTextOnly);
    presetButton->setFont(systemFont(11, QFont::Medium));

    audioStatusLabel = new QLabel(topBar);
    audioStatusLabel->setFont(systemFont(11, QFont::Medium));
    audioStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    audioStatusLabel->setTextFormat(Qt::PlainText);
    QPalette statusPalette = audioStatusLabel->palette();
    statusPalette.setColor(QPalette::WindowText, QColor(255, 214, 107));
    audioStatusLabel->setPalette(statusPalette);
    audioStatusLabel->hide();

    linkStatusLabel = new QLabel(topBar);
    linkStatusLabel->setFont(systemFont(11, QFont::Medium));
    linkStatusLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    linkStatusLabel->setTextFormat(Qt::PlainText);
    QPalette linkPalette = linkStatusLabel->palette();
    linkPalette.setColor(QPalette::WindowText, Qt::white);
    linkStatusLabel->setPalette(linkPalette);
    linkStatusLabel->hide();

    rebuildPresetMenu();
}

void HostViewController::buildAUContainer() {
    auContainerView = new QWidget(this);
    fillBackground(auContainerView);
}

bool HostViewController::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress && watched != tempoField &&
        watched->isWidgetType() && tempoField->hasFocus()) {
        tempoField->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

void HostViewController::setTempo(double bpm) {
    if (std::isnan(bpm)) {
        bpm = tempoBPM;
    }
    const double v = sequencer::clampedTempo(bpm);
    tempoBPM = v;
    tempoField->setText(QString::number(static_cast<int>(v)));
    tempoStepper->setValue(v);
    if (audioUnit) {
        audioUnit->setTempo(v);
    }
}

void HostViewController::togglePlay() {
    if (!driver || audioOutputMissing()) {
        return;
    }
    if (studioControls->followsTransport()) {
        studioControls->transportPlayTapped();
        return;
    }
    if (studioControls->followsMidiClock()) {
        // The clock's Start and Stop play and stop the pattern.
        return;
    }
    if (studioControls->followsLink()) {
        // The session starts and stops, and the pattern with it (on its next bar line).
        studioControls->linkPlayTapped();
        return;
    }
    const bool play = !driver->sequencer->isPlaying();
    driver->sequencer->setPlaying(play);
    playButton->setText(play ? QStringLiteral("\u25A0") : QStringLiteral("\u25B6"));
}

void HostViewController::playTapped() {
    togglePlay();
}
void HostViewController::helpTapped() {
    showHelp(0);
}
void HostViewController::tempoStepped() {
    setTempo(tempoStepper->value());
    studioControls->clockChoice->userSetTempo();
}
// Enter or focus loss: the typed number, rounded to a whole one, becomes the tempo (clamped to
// 40-240); an empty field shows the tempo in force again.
void HostViewController::tempoFieldDone() {
    setTempo(tempoField->typedTempo().value_or(tempoBPM));
    studioControls->clockChoice->userSetTempo();
}
// Up, Down or the wheel: a tempo typed and not yet committed is committed first, so the step
// starts from what the field shows.
void HostViewController::tempoFieldStepped(int steps) {
    tempoFieldDone();
    setTempo(tempoBPM + steps);
    studioControls->clockChoice->userSetTempo();
}

void HostViewController::layoutViews() {
    const double w = width();
    const double h = height();

    const TopBarFrames bar =
        topBarFrames(w, h, QSizeF(tempoLabel->sizeHint()), QSizeF(tempoStepper->sizeHint()));
    topBar->setGeometry(widgetRectFromBottomLeft(bar.topBar, h));
    const double barHeight = bar.topBar.height();
    helpButton->setGeometry(widgetRectFromBottomLeft(bar.helpButton, barHeight));
    presetButton->setGeometry(widgetRectFromBottomLeft(bar.presetButton, barHeight));
    playButton->setGeometry(widgetRectFromBottomLeft(bar.playButton, barHeight));
    tempoLabel->setGeometry(widgetRectFromBottomLeft(bar.tempoLabel, barHeight));
    tempoField->setGeometry(widgetRectFromBottomLeft(bar.tempoField, barHeight));
    tempoStepper->setGeometry(widgetRectFromBottomLeft(bar.tempoStepper, barHeight));
    showPresetTitle();
    layoutAudioStatus(bar);

    const ContentFrames content = contentFrames(w, h);
    auContainerView->setGeometry(widgetRectFromBottomLeft(content.sequencerContainer, h));
    if (auViewController) {
        auViewController->setGeometry(auContainerView->rect());
    }
    if (instrumentVC) {
        instrumentVC->fixedKnobSize = content.knob;
        instrumentVC->fixedMargin = content.margin;
        instrumentVC->setGeometry(widgetRectFromBottomLeft(content.instrumentEditor, h));
        instrumentVC->layoutKnobs();
    }
}

void HostViewController::embedSequencerEditor() {
    if (!audioUnit) {
        return;
    }
    auto* editor = new editors::WendlethornAUViewControllerMac(auContainerView);
    editor->setAudioUnit(audioUnit);
    // The preset button's title goes back and forth with the grid: a leading "+" marks a name,
    // so that no name and an empty one stay apart.
    editor->captureOwnerState = [this] {
        return currentPresetName ? "+" + *currentPresetName : std::string();
    };
    editor->restoreOwnerState = [this](const std::string& state) {
        if (state.empty()) {
            currentPresetName.reset();
        } else {
            currentPresetName = state.substr(1);
        }
        rebuildPresetMenu();
    };
    auViewController = editor;
    connect(editor, &editors::WendlethornAUViewControllerMac::historyChanged, this,
            &HostViewController::gridHistoryChanged);
    // The engine poll and the session check run inside the editor's ticks when those come
    // often enough, instead of waking the main thread on their own.
    for (HousekeepingTimer* timer : {studioControls ? &studioControls->pollTimer() : nullptr,
                                     sessionKeeper ? &sessionKeeper->checkTimer() : nullptr}) {
        if (timer != nullptr) {
            connect(editor, &editors::WendlethornAUViewControllerMac::ticked, timer,
                    &HousekeepingTimer::awake);
        }
    }
    editor->setGeometry(auContainerView->rect());
    editor->show();
    emit gridHistoryChanged();
}

void HostViewController::undoTapped() {
    if (auViewController) {
        auViewController->undoGridEdit();
    }
}

void HostViewController::redoTapped() {
    if (auViewController) {
        auViewController->redoGridEdit();
    }
}

bool HostViewController::canUndo() const {
    return auViewController && auViewController->canUndo();
}

bool HostViewController::canRedo() const {
    return auViewController && auViewController->canRedo();
}

void HostViewController::embedInstrumentEditor() {
    if (!instrumentUnit) {
        return;
    }
    auto* editor = new editors::WendlethornInstrumentAUViewControllerMac(this);
    editor->setAudioUnit(
        std::make_shared<editors::ParameterTreeAccess>(instrumentUnit->parameterTree()));
    instrumentVC = editor;
    editor->raise();
    editor->show();
    layoutViews();
}

void HostViewController::resizeEvent(QResizeEvent* /*event*/) {
    layoutViews();
}

void HostViewController::showHelp(int page) {
    host::showHelp(helpWindowController, page);
}

// The check runs once the window has appeared (after the event that shows it), so that the help
// window opens in front of it.
void HostViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    QMetaObject::invokeMethod(this, &HostViewController::firstRunHelpCheck, Qt::QueuedConnection);
}

void HostViewController::firstRunHelpCheck() {
    QSettings defaults = userDefaults();
    if (defaults.value(QString::fromLatin1(kHasShownHelpKey), false).toBool()) {
        return;
    }
    defaults.setValue(QString::fromLatin1(kHasShownHelpKey), true);
    defaults.sync();
    showHelp(0);
}

void HostViewController::layoutAudioStatus(const TopBarFrames& bar) {
    // The wider of the bar's two free spaces (between the preset button and the play button,
    // or between the stepper and the help button), one line, elided; the tool tip holds it all.
    // The Link line takes the other one.
    constexpr double kGap = 12;
    const double leftX = bar.presetButton.right() + kGap;
    const double leftW = bar.playButton.left() - kGap - leftX;
    const double rightX = bar.tempoStepper.right() + kGap;
    const double rightW = bar.helpButton.left() - kGap - rightX;
    const bool audioRight = rightW >= leftW;
    const double x = audioRight ? rightX : leftX;
    const double w = std::max(leftW, rightW);
    const double linkW = std::min(leftW, rightW);
    if (linkW > 0) {
        const QRectF linkFrame(audioRight ? leftX : rightX, bar.presetButton.y(), linkW,
                               bar.presetButton.height());
        linkStatusLabel->setGeometry(widgetRectFromBottomLeft(linkFrame, bar.topBar.height()));
    } else {
        linkStatusLabel->setGeometry(0, 0, 0, 0);
    }
    if (w <= 0) {
        audioStatusLabel->setGeometry(0, 0, 0, 0);
        return;
    }
    const QRectF frame(x, bar.presetButton.y(), w, bar.presetButton.height());
    audioStatusLabel->setGeometry(widgetRectFromBottomLeft(frame, bar.topBar.height()));
    audioStatusLabel->setText(audioStatusLabel->fontMetrics().elidedText(
        audioStatus_, Qt::ElideRight, static_cast<int>(w)));
}

} // namespace wendlethorn::host
