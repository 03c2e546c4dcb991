// The host window's controller: start-up wiring, top bar, tempo, play/stop and presets.
#include "host/HostViewController.h"

#include "editors/instrument/BottomLeftGeometry.h"
#include "editors/instrument/ParameterTreeAccess.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"
#include "editors/sequencer/WendlethornAUViewControllerMac.h"
#include "host/HostLayout.h"
#include "host/Stepper.h"
#include "host/UserPresetStore.h"
#include "presets/UserPresetFiles.h"
#include "presets/WendlethornFactory.h"

#include <QAction>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSettings>
#include <QStyle>
#include <QStyleOptionToolButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <iostream>
#include <string_view>

namespace wendlethorn::host {

using namespace wendlethorn::plugin;
using instrument::WendlethornInstrumentAudioUnit;
using sequencer::WendlethornSequencerAudioUnit;

namespace {

// Builds the host window and joins the two plug-ins to it. The constructor makes the widgets, then
// requests the instrument and, once that has arrived, the sequencer; connectPlugins starts the
// audio, creates the driver and embeds the editors. Registry callbacks are posted to the main
// event loop, so widgets and members are touched only there. Tempo from the field, the stepper and
// the presets passes through setTempo, which keeps the controls and the sequencer's kernel in
// step. A preset covers both plug-ins and the tempo, and the menu is rebuilt whenever the current
// preset name changes.
constexpr double kMinimumTempo = 40;
constexpr double kMaximumTempo = 240;
constexpr const char* kHasShownHelpKey = "WendlethornHasShownHelpMac";

// Host-side failures: one line on standard output.
void printFailure(std::string_view prefix, const std::string& reason) {
    std::cout << prefix << reason << std::endl;
}

// A result can be ok and still end up here, when it holds a null plug-in or the window has gone;
// there is no error to describe then, hence "unknown".
template <class T> [[nodiscard]] std::string failureReason(const Result<T>& result) {
    return result.ok() ? std::string("unknown") : result.error().description();
}

// Runs work on the main thread's event loop. Called from the registry's worker thread.
template <class Work> void postToMainThread(Work work) {
    // The application object is the target, not the controller, because the controller may be
    // destroyed before the work runs. The work itself checks its QPointer, and does so on the main
    // thread, where widgets are destroyed.
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(work), Qt::QueuedConnection);
}

// The size is set in pixels, so the text keeps its proportion to the pixel-based frames of the
// layout whatever the screen's DPI.
[[nodiscard]] QFont systemFont(int points, QFont::Weight weight) {
    QFont font;
    font.setPixelSize(points);
    font.setWeight(weight);
    return font;
}

// A child widget doesn't paint its own background by default; the palette colour shows only with
// autoFillBackground on.
void fillBackground(QWidget* view) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, hostBackgroundColor());
    view->setPalette(palette);
    view->setAutoFillBackground(true);
}

// A factory supplied by the caller wins; only an empty one is replaced, by the sequencer's or the
// instrument's own create function.
[[nodiscard]] AUAudioUnitFactory orDefault(AUAudioUnitFactory factory, bool sequencer) {
    if (factory)
        return factory;
    if (sequencer)
        return [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o) {
            return Result<std::shared_ptr<AUAudioUnit>>(
                WendlethornSequencerAudioUnit::create(d, o));
        };
    return [](const AudioComponentDescription& d, AudioComponentInstantiationOptions o) {
        return Result<std::shared_ptr<AUAudioUnit>>(WendlethornInstrumentAudioUnit::create(d, o));
    };
}

} // namespace

// Qt reads a single ampersand in a menu or button text as a shortcut marker and hides it. Doubling
// keeps it visible: "Kick & Bass" becomes "Kick && Bass" and is drawn as "Kick & Bass".
QString menuText(const QString& name) {
    QString text = name;
    text.replace(QLatin1Char('&'), QStringLiteral("&&"));
    return text;
}

const QColor& hostBackgroundColor() {
    static const QColor color = QColor::fromRgbF(0.082F, 0.427F, 0.455F, 1.0F);
    return color;
}

// The engine copies its options out of services before services is moved into services_. Members
// are initialised in the order of their declaration, not of this list, so engine has to stay
// declared ahead of services_.
HostViewController::HostViewController(HostServices services, QWidget* parent)
    : QWidget(parent), engine(services.engineOptions), services_(std::move(services)) {
    services_.sequencerFactory = orDefault(std::move(services_.sequencerFactory), true);
    services_.instrumentFactory = orDefault(std::move(services_.instrumentFactory), false);
    if (services_.registry == nullptr)
        services_.registry = &ComponentRegistry::shared();

    // The widget is still hidden, so Qt holds the resize event back until it is shown; by then the
    // widgets that layoutViews places exist.
    resize(kInitialWidth, kInitialHeight);
    fillBackground(this);

    buildTopBar();
    buildAUContainer();
    registerAndInstantiatePlugins();
}

HostViewController::~HostViewController() {
    // The device stops before anything it renders goes away; the editors go before the
    // plug-ins they show.
    engine.stop();
    // Left to Qt's parent-child clean-up, the editors would be deleted in the base class
    // destructor, after this class's members, the plug-in pointers among them, have been released.
    // Deleting a null pointer does nothing, so a window whose plug-ins never arrived takes the
    // same path.
    delete auViewController.data();
    delete instrumentVC.data();
    driver.reset();
}

// --- Top bar ---------------------------------------------------------------------------------

void HostViewController::buildTopBar() {
    topBar = new QWidget(this);
    fillBackground(topBar);

    playButton = new QPushButton(QStringLiteral("\u25B6"), topBar);
    playButton->setFont(systemFont(15, QFont::DemiBold));
    // Stays disabled until connectPlugins has created a driver; togglePlay has nothing to act on
    // before that.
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

    tempoField = new QLineEdit(topBar);
    tempoField->setAlignment(Qt::AlignCenter);
    tempoField->setFont(systemFont(12, QFont::DemiBold));
    // Whole numbers of up to three digits: no fractions, signs or group separators ("1,20" is
    // not 120). A whole number outside 40-240 is accepted and clamped when it is committed.
    tempoField->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9]{0,3}")), tempoField));
    tempoField->setText(QString::number(static_cast<int>(tempoBPM)));
    // The pattern's lower bound of zero makes an empty text acceptable. QLineEdit emits
    // editingFinished only for acceptable input, so this is what lets tempoFieldDone run for an
    // emptied field and put the tempo back.
    connect(tempoField, &QLineEdit::editingFinished, this, &HostViewController::tempoFieldDone);
    // A click elsewhere in the window ends the edit even where the clicked widget takes no
    // keyboard focus (the grid, the knobs, the stepper), so the field never shows a typed tempo
    // that is not in force.
    QCoreApplication::instance()->installEventFilter(this);

    tempoStepper = new Stepper(topBar);
    tempoStepper->setRange(kMinimumTempo, kMaximumTempo);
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

    // Needs presetButton, which owns the menu and whose width and font decide how the title is
    // shortened.
    rebuildPresetMenu();
}

void HostViewController::buildAUContainer() {
    auContainerView = new QWidget(this);
    fillBackground(auContainerView);
}

bool HostViewController::eventFilter(QObject* watched, QEvent* event) {
    // The filter sees the events of the whole application. Qt delivers a press to the native
    // window object before the widget under the pointer, so without the isWidgetType test a click
    // inside the field itself would already take its focus away.
    if (event->type() == QEvent::MouseButtonPress && watched != tempoField &&
        watched->isWidgetType() && tempoField->hasFocus()) {
        // Losing focus makes the field emit editingFinished, which commits the typed tempo through
        // tempoFieldDone. The press isn't consumed, so the clicked widget still gets it.
        tempoField->clearFocus();
    }
    return QWidget::eventFilter(watched, event);
}

// --- Tempo and play --------------------------------------------------------------------------

void HostViewController::setTempo(double bpm) {
    // NaN has to be caught first: each comparison with it is false, so min and max would let it
    // through, and converting it to int is undefined.
    if (std::isnan(bpm))
        bpm = tempoBPM;
    double v = std::round(bpm);
    v = std::min(v, kMaximumTempo);
    v = std::max(v, kMinimumTempo);
    tempoBPM = v;
    tempoField->setText(QString::number(static_cast<int>(v)));
    tempoStepper->setValue(v);
    if (audioUnit)
        audioUnit->kernel->internalTempo.store(v, std::memory_order_relaxed);
}

// The kernel's atomic flag is the play state, and the button's symbol is set from it: a square
// while playing, a triangle while stopped. Relaxed order is enough because no other data is handed
// over along with the flag.
void HostViewController::togglePlay() {
    if (!driver)
        return;
    auto& playing = driver->sequencer->kernel->internalPlaying;
    if (!playing.load(std::memory_order_relaxed)) {
        playing.store(true, std::memory_order_relaxed);
        playButton->setText(QStringLiteral("\u25A0"));
    } else {
        playing.store(false, std::memory_order_relaxed);
        playButton->setText(QStringLiteral("\u25B6"));
    }
}

void HostViewController::playTapped() {
    togglePlay();
}
void HostViewController::helpTapped() {
    showHelp(0);
}
void HostViewController::tempoStepped() {
    setTempo(tempoStepper->value());
}
// Enter or focus loss: a whole number becomes the tempo (clamped to 40-240); an empty field
// shows the tempo in force again.
void HostViewController::tempoFieldDone() {
    bool isNumber = false;
    const int bpm = tempoField->text().toInt(&isNumber);
    setTempo(isNumber ? bpm : tempoBPM);
}

// --- Plug-ins --------------------------------------------------------------------------------

void HostViewController::registerAndInstantiatePlugins() {
    ComponentRegistry& registry = *services_.registry;
    registry.registerSubclass(services_.sequencerFactory, sequencer::kSequencerComponentDescription,
                              sequencer::kSequencerComponentName,
                              sequencer::kSequencerComponentVersion);
    registry.registerSubclass(
        services_.instrumentFactory, instrument::kInstrumentComponentDescription,
        instrument::kInstrumentComponentName, instrument::kInstrumentComponentVersion);

    // The callback may arrive after the window has closed. The QPointer becomes null when the
    // controller is destroyed, where a captured this would dangle.
    const QPointer<HostViewController> weak(this);
    registry.instantiate(instrument::kInstrumentComponentDescription, kInstantiationLoadInProcess,
                         [weak](Result<std::shared_ptr<AUAudioUnit>> result) {
                             postToMainThread([weak, result = std::move(result)] {
                                 HostViewController* self = weak.data();
                                 if (self != nullptr && result.ok() && result.value()) {
                                     self->instrumentInstantiated(result.value());
                                     return;
                                 }
                                 printFailure("Failed to instantiate instrument: ",
                                              failureReason(result));
                                 if (self != nullptr)
                                     self->wiringState_ = WiringState::failed;
                             });
                         });
}

// The instrument isn't stored in a member yet. The callback's captured pointer keeps it alive
// until connectPlugins takes it over; if the sequencer fails, that reference is dropped and the
// instrument isn't connected.
void HostViewController::instrumentInstantiated(std::shared_ptr<AUAudioUnit> instrumentNode) {
    wiringState_ = WiringState::instrumentReady;
    const QPointer<HostViewController> weak(this);
    services_.registry->instantiate(
        sequencer::kSequencerComponentDescription, kInstantiationLoadInProcess,
        [weak, instrumentNode](Result<std::shared_ptr<AUAudioUnit>> result) {
            postToMainThread([weak, instrumentNode, result = std::move(result)] {
                HostViewController* self = weak.data();
                if (self != nullptr && result.ok() && result.value()) {
                    self->connectPlugins(result.value(), instrumentNode);
                    return;
                }
                printFailure("Failed to instantiate sequencer: ", failureReason(result));
                if (self != nullptr)
                    self->wiringState_ = WiringState::failed;
            });
        });
}

// Runs once both plug-ins exist. An audio failure doesn't end it: the driver and the editors are
// set up all the same, so presets and parameters can be edited without sound.
void HostViewController::connectPlugins(std::shared_ptr<AUAudioUnit> sequencerNode,
                                        std::shared_ptr<AUAudioUnit> instrumentNode) {
    avSequencer = std::move(sequencerNode);
    avInstrument = std::move(instrumentNode);
    // The casts give null when a supplied factory made some other class. The driver and the
    // matching editor are then left out, while the engine still gets the instrument through its
    // general AUAudioUnit pointer.
    audioUnit = std::dynamic_pointer_cast<WendlethornSequencerAudioUnit>(avSequencer);
    instrumentUnit = std::dynamic_pointer_cast<WendlethornInstrumentAudioUnit>(avInstrument);

    // The order is fixed by the engine: connecting fails for a node that isn't attached and also
    // while running, and start allocates render resources only for connected nodes. Only the
    // instrument goes to the mixer; the sequencer isn't attached.
    engine.attachNode(avInstrument);
    if (auto connected = engine.connectToMainMixer(avInstrument); !connected)
        showAudioFailure(connected.error().description());
    else if (auto started = engine.start(); !started)
        showAudioFailure(started.error().description());

    if (audioUnit && instrumentUnit) {
        // Starts out stopped, to match the triangle that buildTopBar put on the play button.
        audioUnit->kernel->internalPlaying.store(false, std::memory_order_relaxed);
        driver = std::make_unique<WendlethornDriver>(audioUnit, instrumentUnit);
        if (auto configured = driver->configure(); !configured)
            printFailure("Bridge configure error: ", configured.error().description());
    }
    playButton->setEnabled(driver != nullptr);
    // The user may have changed the tempo while the plug-ins were loading, when setTempo had no
    // kernel to write to; this call passes the current value on.
    setTempo(tempoBPM);
    embedSequencerEditor();
    embedInstrumentEditor();
    wiringState_ = WiringState::wired;
}

// The line on standard output, and the same reason in the top bar so that a user without an
// audio device sees why nothing sounds; editing goes on as usual.
void HostViewController::showAudioFailure(const std::string& reason) {
    printFailure("Engine start error: ", reason);
    // audioStatus_ keeps the whole message, because layoutAudioStatus overwrites the label's text
    // with a shortened copy. Shortening the label's own text again and again would lose the end
    // for good once the window had been narrow.
    audioStatus_ = QStringLiteral("No audio output: ") + QString::fromStdString(reason);
    audioStatusLabel->setText(audioStatus_);
    audioStatusLabel->setToolTip(audioStatus_);
    audioStatusLabel->show();
    layoutViews();
}

// --- Layout and editors ----------------------------------------------------------------------

void HostViewController::layoutViews() {
    const double w = width();
    const double h = height();

    const TopBarFrames bar =
        topBarFrames(w, h, QSizeF(tempoLabel->sizeHint()), QSizeF(tempoStepper->sizeHint()));
    topBar->setGeometry(widgetRectFromBottomLeft(bar.topBar, h));
    // Frames count from the bottom left and widgets from the top left, so each conversion needs
    // the height of the widget's parent: the window's for the bar and the containers, the bar's
    // for the controls inside it.
    const double barHeight = bar.topBar.height();
    helpButton->setGeometry(widgetRectFromBottomLeft(bar.helpButton, barHeight));
    presetButton->setGeometry(widgetRectFromBottomLeft(bar.presetButton, barHeight));
    playButton->setGeometry(widgetRectFromBottomLeft(bar.playButton, barHeight));
    tempoLabel->setGeometry(widgetRectFromBottomLeft(bar.tempoLabel, barHeight));
    tempoField->setGeometry(widgetRectFromBottomLeft(bar.tempoField, barHeight));
    tempoStepper->setGeometry(widgetRectFromBottomLeft(bar.tempoStepper, barHeight));
    // Must follow presetButton's setGeometry, since the title is shortened to the button's new
    // width.
    showPresetTitle();
    layoutAudioStatus(bar);

    const ContentFrames content = contentFrames(w, h);
    auContainerView->setGeometry(widgetRectFromBottomLeft(content.sequencerContainer, h));
    if (auViewController)
        auViewController->setGeometry(auContainerView->rect());
    if (instrumentVC) {
        // The knob size and margin belong to the same ContentFrames as the editor's frame, and are
        // set before layoutKnobs so that it works with the new values.
        instrumentVC->fixedKnobSize = content.knob;
        instrumentVC->fixedMargin = content.margin;
        instrumentVC->setGeometry(widgetRectFromBottomLeft(content.instrumentEditor, h));
        instrumentVC->layoutKnobs();
    }
}

void HostViewController::embedSequencerEditor() {
    if (!audioUnit)
        return;
    auto* editor = new editors::WendlethornAUViewControllerMac(auContainerView);
    editor->setAudioUnit(audioUnit);
    auViewController = editor;
    editor->setGeometry(auContainerView->rect());
    // A child added to a parent that is already visible stays hidden until it is shown explicitly.
    editor->show();
}

void HostViewController::embedInstrumentEditor() {
    if (!instrumentUnit)
        return;
    // This editor is a child of the window itself, not of auContainerView, so layoutViews
    // positions it in window coordinates and raise puts it above its siblings. The layoutViews
    // call at the end gives it its first frame.
    auto* editor = new WendlethornInstrumentAUViewControllerMac(this);
    editor->setAudioUnit(std::make_shared<ParameterTreeAccess>(instrumentUnit->parameterTree()));
    instrumentVC = editor;
    editor->raise();
    editor->show();
    layoutViews();
}

void HostViewController::resizeEvent(QResizeEvent* /*event*/) {
    layoutViews();
}

// --- Help ------------------------------------------------------------------------------------

void HostViewController::showHelp(int page) {
    // The namespace is needed: inside the class, the plain name would find this member and not the
    // free function.
    wendlethorn::showHelp(helpWindowController, page);
}

// The check runs once the window has appeared (after the event that shows it), so that the help
// window opens in front of it.
void HostViewController::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Posted each time the window is shown; the stored flag is what limits the help to the first
    // run.
    QMetaObject::invokeMethod(this, &HostViewController::firstRunHelpCheck, Qt::QueuedConnection);
}

void HostViewController::firstRunHelpCheck() {
    QSettings defaults(QStringLiteral("Hollowmere"), QStringLiteral("Wendlethorn"));
    if (defaults.value(QString::fromLatin1(kHasShownHelpKey), false).toBool())
        return;
    // The flag is stored and synced before the help opens, so the help counts as shown even if the
    // program ends while it is open.
    defaults.setValue(QString::fromLatin1(kHasShownHelpKey), true);
    defaults.sync();
    showHelp(0);
}

// --- Presets ---------------------------------------------------------------------------------

void HostViewController::rebuildPresetMenu() {
    auto* menu = new QMenu(presetButton);
    const QString title =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QStringLiteral("Presets");
    QAction* titleItem = menu->addAction(menuText(title));
    titleItem->setVisible(false);

    const auto& factory = presets::WendlethornFactory::entries();
    for (std::size_t i = 0; i < factory.size(); ++i) {
        QAction* item = menu->addAction(menuText(QString::fromStdString(factory[i].name)));
        // Factory items carry an index and user items a name, which is how the two handlers find
        // their preset. The item's text wouldn't do as a key, because menuText may have doubled
        // ampersands in it.
        item->setData(static_cast<int>(i));
        connect(item, &QAction::triggered, this, [this, item] { factoryPresetChosen(item); });
    }

    const std::vector<std::string> names = UserPresetStore::userPresetNames();
    if (!names.empty()) {
        menu->addSeparator();
        for (const std::string& name : names) {
            QAction* item = menu->addAction(menuText(QString::fromStdString(name)));
            item->setData(QString::fromStdString(name));
            connect(item, &QAction::triggered, this, [this, item] { userPresetChosen(item); });
        }
    }

    menu->addSeparator();
    QAction* save = menu->addAction(QStringLiteral("Save\u2026"));
    connect(save, &QAction::triggered, this, &HostViewController::savePresetTapped);

    // Delete is offered only if the current name is among the saved presets. After choosing a
    // factory preset the item is normally absent, but it appears if a user preset has the same
    // name.
    if (currentPresetName &&
        std::find(names.begin(), names.end(), *currentPresetName) != names.end()) {
        QAction* remove = menu->addAction(QStringLiteral("Delete \u201C") +
                                          menuText(QString::fromStdString(*currentPresetName)) +
                                          QStringLiteral("\u201D"));
        connect(remove, &QAction::triggered, this, &HostViewController::deletePresetTapped);
    }

    // The old menu may be the one whose item is being handled right now.
    if (presetMenu_)
        presetMenu_->deleteLater();
    // setMenu doesn't take ownership, so the current menu is remembered here and the next rebuild
    // can dispose of it. Otherwise the old menus would pile up as children of the button.
    presetMenu_ = menu;
    presetButton->setMenu(menu);
    showPresetTitle();
}

void HostViewController::showPresetTitle() {
    const QString title =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QStringLiteral("Presets");
    QStyleOptionToolButton option;
    option.initFrom(presetButton);
    const QStyle* style = presetButton->style();
    // What is left for text once the style's margins, menu arrow and frame are taken off. With a
    // width of 120, a margin of 3, an arrow of 12 and a frame of 2, that is 120 - 6 - 12 - 4 = 98
    // pixels.
    const int room = presetButton->width() -
                     2 * style->pixelMetric(QStyle::PM_ButtonMargin, &option, presetButton) -
                     style->pixelMetric(QStyle::PM_MenuButtonIndicator, &option, presetButton) -
                     2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, presetButton);
    // Shortening comes before menuText: the other way round, doubled ampersands would be measured
    // at twice their width and a pair could be cut in half.
    const QString shown =
        presetButton->fontMetrics().elidedText(title, Qt::ElideRight, std::max(room, 0));
    presetButton->setText(menuText(shown));
    presetButton->setToolTip(shown == title ? QString() : title);
}

void HostViewController::layoutAudioStatus(const TopBarFrames& bar) {
    // The wider of the bar's two free spaces (between the preset button and the play button,
    // or between the stepper and the help button), one line, elided; the tool tip holds it all.
    constexpr double kGap = 12;
    // Example: with the preset button ending at 150 and play starting at 400, the left space
    // begins at 162 and is 400 - 12 - 162 = 226 wide. If the stepper ends at 620 and help starts
    // at 760, the right one is 116 wide, so the label goes left. A tie goes right.
    const double leftX = bar.presetButton.right() + kGap;
    const double leftW = bar.playButton.left() - kGap - leftX;
    const double rightX = bar.tempoStepper.right() + kGap;
    const double rightW = bar.helpButton.left() - kGap - rightX;
    const double x = rightW >= leftW ? rightX : leftX;
    const double w = std::max(leftW, rightW);
    if (w <= 0) {
        // An empty frame is used instead of hide(), so the label comes back by itself when a later
        // layout finds room.
        audioStatusLabel->setGeometry(0, 0, 0, 0);
        return;
    }
    const QRectF frame(x, bar.presetButton.y(), w, bar.presetButton.height());
    audioStatusLabel->setGeometry(widgetRectFromBottomLeft(frame, bar.topBar.height()));
    audioStatusLabel->setText(audioStatusLabel->fontMetrics().elidedText(
        audioStatus_, Qt::ElideRight, static_cast<int>(w)));
}

void HostViewController::factoryPresetChosen(QAction* item) {
    applyFactoryPreset(item);
}
void HostViewController::userPresetChosen(QAction* item) {
    applyUserPreset(item);
}
void HostViewController::savePresetTapped() {
    showSavePresetDialog();
}

void HostViewController::deletePresetTapped() {
    if (!currentPresetName)
        return;
    // Only the stored preset goes. The plug-ins and the tempo keep their settings, and with the
    // name cleared the button reads "Presets" again.
    UserPresetStore::deleteUserPreset(*currentPresetName);
    currentPresetName.reset();
    rebuildPresetMenu();
}

// One index serves three lists: the factory entries and each plug-in's own factory presets, which
// must therefore be in the same order. Each list is checked for length by itself, so a shorter one
// just leaves that plug-in unchanged.
void HostViewController::applyFactoryPreset(QAction* item) {
    bool isNumber = false;
    const int index = item != nullptr ? item->data().toInt(&isNumber) : -1;
    const auto& factory = presets::WendlethornFactory::entries();
    if (!isNumber || index < 0 || static_cast<std::size_t>(index) >= factory.size())
        return;
    const auto position = static_cast<std::size_t>(index);
    if (audioUnit) {
        const auto presets = audioUnit->factoryPresets();
        if (position < presets.size())
            audioUnit->setCurrentPreset(presets[position]);
    }
    if (instrumentUnit) {
        const auto presets = instrumentUnit->factoryPresets();
        if (position < presets.size())
            instrumentUnit->setCurrentPreset(presets[position]);
    }
    const presets::Entry& entry = factory[position];
    setTempo(entry.tempo);
    currentPresetName = entry.name;
    rebuildPresetMenu();
}

// The name is looked up and the file loaded before anything is changed, so a preset that has
// vanished or can't be read leaves the plug-ins, tempo and title as they were.
void HostViewController::applyUserPreset(QAction* item) {
    if (item == nullptr || item->data().typeId() != QMetaType::QString)
        return;
    const std::string name = item->data().toString().toStdString();
    const auto file = UserPresetStore::fileForName(name);
    if (!file)
        return;
    const auto entry = UserPresetStore::loadUserPreset(*file);
    if (!entry)
        return;
    if (audioUnit)
        audioUnit->kernel->applyState(&entry->sequencerState);
    if (instrumentUnit)
        instrumentUnit->setFullState(entry->instrumentState);
    setTempo(entry->tempo);
    // The title takes the name stored in the loaded entry, which is also the one rebuildPresetMenu
    // compares with the saved names.
    currentPresetName = entry->name;
    rebuildPresetMenu();
}

void HostViewController::showSavePresetDialog() {
    const QString initial =
        currentPresetName ? QString::fromStdString(*currentPresetName) : QString();
    // A prompt supplied in the services replaces the dialog. Either way an empty optional means
    // cancelled and nothing is saved.
    const auto typed = services_.presetNamePrompt ? services_.presetNamePrompt(this, initial)
                                                  : askPresetName(this, initial);
    if (!typed)
        return;
    // A name is checked after trimming, so one made up only of blanks counts as empty and ends the
    // save.
    const std::string name = presets::trimPresetName(typed->toStdString());
    if (name.empty())
        return;
    presets::Entry entry;
    entry.name = name;
    entry.tempo = tempoBPM;
    // A plug-in that isn't there leaves its part of the entry at the default; the tempo and the
    // other plug-in are still saved.
    if (audioUnit)
        entry.sequencerState = presets::keepWendlethornKeys(audioUnit->fullState());
    if (instrumentUnit)
        entry.instrumentState = presets::keepWendlethornKeys(instrumentUnit->fullState());
    // The name becomes current only when the save succeeded; after a failure the title keeps
    // showing the previous preset.
    if (UserPresetStore::saveUserPreset(entry))
        currentPresetName = name;
    rebuildPresetMenu();
}

// Blocks in a modal event loop until the dialog closes. Cancel, Escape and closing the window all
// give nullopt; Save returns the text exactly as typed, even when empty, and leaves trimming and
// checking to the caller.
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
    // Makes Enter in the name field act as Save.
    save->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    field->setFocus();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text();
}

} // namespace wendlethorn::host
