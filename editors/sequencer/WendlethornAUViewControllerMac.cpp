// The sequencer editor: building and laying out its views, the engine connection, the tick and
// the strip buttons.
#include "editors/sequencer/WendlethornAUViewControllerMac.h"

#include "editors/sequencer/EditorColors.h"
#include "editors/sequencer/StripIcons.h"

#include <QHideEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScreen>
#include <QShowEvent>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace wendlethorn::editors {

namespace {

struct StripButton {
    StripIcon icon;
    const char* description;
};

// In strip order: the lasso first.
constexpr std::array<StripButton, 5> kStripButtons{{
    {StripIcon::lasso, "Select nodes by pattern"},
    {StripIcon::sliders, "Node editor"},
    {StripIcon::musicNote, "Fill notes by scale"},
    {StripIcon::gear, "Sequencer settings"},
    {StripIcon::xmarkCircle, "Dismiss all panels"},
}};

// Rounds the edges instead of the size, so that neighbours sharing an edge neither overlap nor
// leave a gap. With cells of 40.4, the first spans 0 to 40 and the second 40 to 81, one pixel
// wider.
QRect roundedEdges(const QRectF& r) {
    const auto left = static_cast<int>(std::lround(r.left()));
    const auto top = static_cast<int>(std::lround(r.top()));
    const auto right = static_cast<int>(std::lround(r.left() + r.width()));
    const auto bottom = static_cast<int>(std::lround(r.top() + r.height()));
    return {left, top, std::max(right - left, 0), std::max(bottom - top, 0)};
}

} // namespace

WendlethornAUViewControllerMac::WendlethornAUViewControllerMac(QWidget* parent)
    : QWidget(parent), patternView_(new PatternView(this)), auxStripView_(new QWidget(this)) {
    using Action = void (WendlethornAUViewControllerMac::*)();
    // Matched by index with kStripButtons and buttons_, so all three must keep the same order.
    const std::array<Action, 5> actions{
        &WendlethornAUViewControllerMac::selectTapped,
        &WendlethornAUViewControllerMac::nodeButtonTapped,
        &WendlethornAUViewControllerMac::scaleFillTapped,
        &WendlethornAUViewControllerMac::settingsTapped,
        &WendlethornAUViewControllerMac::dismissTapped,
    };
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        auto* button = new QToolButton(auxStripView_);
        button->setAutoRaise(true);
        button->setToolButtonStyle(Qt::ToolButtonIconOnly);
        // Clicking a strip button leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::NoFocus);
        button->setAccessibleName(QString::fromLatin1(kStripButtons[i].description));
        connect(button, &QToolButton::clicked, this, actions[i]);
        buttons_[i] = button;
    }
    connectPatternView();
}

WendlethornAUViewControllerMac::~WendlethornAUViewControllerMac() = default;

// Engine and factory.
void WendlethornAUViewControllerMac::setKernel(sequencer::WendlethornSequencerKernel* kernel) {
    // Lets go of the plug-in, so audioUnit() is null while a bare engine is edited.
    audioUnit_.reset();
    connectKernel(kernel);
}

void WendlethornAUViewControllerMac::connectKernel(sequencer::WendlethornSequencerKernel* kernel) {
    // Connecting the same engine again keeps the history and any open bracket.
    if (kernel != kernel_) {
        // The steps are states of the engine that was edited, not of this one.
        sliderGesture_ = false;
        // The end of a bracket opened on the old engine now finds depth 0 and does nothing,
        // instead of comparing states of two engines.
        editDepth_ = 0;
        history_.clear();
        emit historyChanged();
    }
    kernel_ = kernel;
    if (kernel_ == nullptr) {
        // The grid view must not keep reading an engine that may be going away.
        patternView_->cells.reset();
        patternView_->cursorNodes.reset();
        patternView_->cursorEdges.reset();
        patternView_->cursorPhases.reset();
        patternView_->cursorWraps.reset();
        patternView_->update();
        return;
    }
    connectPatternView();
}

void WendlethornAUViewControllerMac::setAudioUnit(
    std::shared_ptr<sequencer::WendlethornSequencerAudioUnit> unit) {
    // kernel_ is a plain pointer to the plug-in's engine; holding the plug-in here keeps it alive
    // for as long as the editor uses that engine.
    audioUnit_ = std::move(unit);
    connectKernel(audioUnit_ ? audioUnit_->kernel.get() : nullptr);
}

plugin::Result<std::shared_ptr<sequencer::WendlethornSequencerAudioUnit>>
WendlethornAUViewControllerMac::createAudioUnitWithComponentDescription(
    const plugin::AudioComponentDescription& description) {
    const SequencerUnitMaker make = audioUnitMaker ? audioUnitMaker : defaultSequencerUnitMaker();
    auto made = make(description);
    if (!made.ok()) {
        return made;
    }
    // A maker that reports success with a null pointer is turned into an error, so a successful
    // result always carries a plug-in.
    if (!made.value()) {
        return plugin::Error{plugin::ErrorCode::instantiationFailed,
                             "the sequencer plug-in was not created"};
    }
    setAudioUnit(made.value());
    // Queued once more for hosts that load the view only after creating the plug-in; `this` as
    // the context drops the call if the editor is gone by then.
    QMetaObject::invokeMethod(this, &WendlethornAUViewControllerMac::connectPatternView,
                              Qt::QueuedConnection);
    return made;
}

void WendlethornAUViewControllerMac::connectPatternView() {
    if (kernel_ == nullptr) {
        return;
    }
    PatternView& view = *patternView_;
    // Each emplace replaces the previous reader with one bound to the current engine, and the
    // callbacks below are simply assigned again, so this can run repeatedly.
    view.cells.emplace(*kernel_);
    view.cursorNodes.emplace(*kernel_, SweepBlock::Kind::node);
    view.cursorEdges.emplace(*kernel_, SweepBlock::Kind::edge);
    view.cursorPhases.emplace(*kernel_, SweepBlock::Kind::phase);
    view.cursorWraps.emplace(*kernel_, SweepBlock::Kind::wrap);

    // The callbacks are stored in the grid view, so they hold a guarded pointer that turns null
    // when the editor is destroyed.
    const QPointer<WendlethornAUViewControllerMac> self(this);
    view.onToggle = [self](std::int64_t row, std::int64_t col) {
        // The callbacks stay installed when the engine is disconnected, hence the test on every
        // click. Capturing by reference is fine inside, as recordGridEdit() runs the edit before
        // it returns.
        if (self && self->kernel_ != nullptr) {
            self->recordGridEdit([&] { self->kernel_->toggleNode(row, col); });
        }
    };
    view.onEnterEditRequest = [self](std::int64_t row, std::int64_t col) {
        if (!self) {
            return;
        }
        self->openNodeEditor(row, col, false);
        self->patternView_->selectOnly(row, col);
    };
    view.onSelectionChange = [self](const std::vector<NodeCoord>& /*nodes*/) {
        if (!self) {
            return;
        }
        self->refreshNodeEditor();
        self->updateApplySelectedButton();
    };
    view.onCellsChanged = [self] {
        if (self) {
            self->refreshNodeEditor();
        }
    };
}

// Tick.
// One timer for the editor's life: the tick changes its interval from inside its own timeout,
// which a timer survives, while deleting and replacing it there would not be safe.
void WendlethornAUViewControllerMac::startTick(double seconds) {
    if (tickTimer_ == nullptr) {
        tickTimer_ = new QTimer(this);
        tickTimer_->setTimerType(Qt::PreciseTimer);
        connect(tickTimer_, &QTimer::timeout, this, &WendlethornAUViewControllerMac::tick);
    }
    // The timer takes whole milliseconds: 1/60 s becomes 17, and the floor of 1 keeps a tiny
    // interval from turning into a zero-delay timer.
    tickTimer_->setInterval(std::max(1, static_cast<int>(std::lround(seconds * 1000))));
    tickTimer_->start();
    // Keeps the unrounded seconds, because tick() compares them exactly with the interval it
    // wants; storing 0.017 would restart the timer on every tick.
    tickInterval_ = seconds;
}

double WendlethornAUViewControllerMac::playingTickSeconds() const {
    // One sync per frame the display shows: a slower display gets fewer.
    const QScreen* shown = screen();
    const double rate = shown != nullptr ? shown->refreshRate() : 0;
    // A 50 Hz display gives 0.02 s, while 144 Hz stays at 1/60 s. A missing screen or a rate below
    // 1 also falls back to 1/60 s, which avoids dividing by zero.
    return rate >= 1 && rate < 1 / kPlayingTickSeconds ? 1 / rate : kPlayingTickSeconds;
}

void WendlethornAUViewControllerMac::tick() {
    // The signal goes out without an engine too, so work that shares the tick keeps running.
    if (kernel_ == nullptr) {
        emit ticked();
        return;
    }
    const bool playing = engineRendering && kernel_->playingSnapshot() > 0.5;
    const double wanted = playing ? playingTickSeconds() : kStoppedTickSeconds;
    // Only a changed interval touches the timer, since starting it again restarts its countdown.
    if (wanted != tickInterval_) {
        startTick(wanted);
    }
    const sequencer::GridSettings settings = kernel_->settings();
    // Walls are repainted only when the mode differs from what the grid shows, whether a panel, an
    // undo or something else changed it.
    if (patternView_->bypassWalls != settings.bypassWall) {
        patternView_->bypassWalls = settings.bypassWall;
        patternView_->update();
    }
    patternView_->syncFromEngine(playing);
    // The guarded pointer is null once the panel is deleted; a panel that is merely hidden is not
    // refreshed.
    if (settingsPanel_ && !settingsPanel_->isHidden()) {
        settingsPanel_->updateSettings(settings.cursorLimit, settings.spawnSteal,
                                       settings.spawnLimit, settings.bypassWall);
    }
    emit ticked();
}

void WendlethornAUViewControllerMac::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Starts at the playing rate without asking the engine; the first tick slows it down if
    // nothing plays.
    if (tickTimer_ == nullptr || !tickTimer_->isActive()) {
        startTick(playingTickSeconds());
    }
}

void WendlethornAUViewControllerMac::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // A hidden editor does not tick, so ticked() pauses as well until it is shown again.
    if (tickTimer_ != nullptr) {
        tickTimer_->stop();
    }
}

// Layout.
void WendlethornAUViewControllerMac::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), hostBackgroundColor());
}

void WendlethornAUViewControllerMac::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Each axis is raised on its own: a resize to 400 x 500 makes the size hint 432 x 500, and
    // updateGeometry() tells the parent layout to read it again. The current size is still laid
    // out below.
    if (width() < kMinimumContentSize.width() || height() < kMinimumContentSize.height()) {
        preferredContentSize_ = QSize(std::max(width(), kMinimumContentSize.width()),
                                      std::max(height(), kMinimumContentSize.height()));
        updateGeometry();
    }
    layoutEditor();
}

void WendlethornAUViewControllerMac::layoutEditor() {
    const double w = width();
    const double h = height();
    if (!(w > 0 && h > 0)) {
        return;
    }
    // The margin is 3% of the shorter side in whole points: 480 x 360 gives 10, leaving 460 x 340
    // for the content.
    const double m = std::floor(std::min(w, h) * 0.03);
    layoutContent(QRectF(m, m, w - 2 * m, h - 2 * m));
    patternView_->update();
    // The editor may have shrunk, so open panels are pulled back inside.
    clampInside(nodeEditor_);
    clampInside(scaleFillPanel_);
    clampInside(settingsPanel_);
}

void WendlethornAUViewControllerMac::layoutContent(const QRectF& content) {
    const double x = content.x();
    const double y = content.y();
    const double w = content.width();
    const double h = content.height();
    // The strip is one cell thick, an eighth of the grid's side, so grid and strip together need
    // 9/8 of that side along one axis. The placement with the larger grid wins, and a tie goes to
    // the left. For 460 x 340, a is 340 and b about 302, so the strip goes on the left with cells
    // of 42.5.
    const double a = std::min(w * 8 / 9, h); // grid side with the strip on the left
    const double b = std::min(h * 8 / 9, w); // grid side with the strip on top
    stripOnLeft_ = b <= a;
    cell_ = (stripOnLeft_ ? a : b) * 0.125;
    patternView_->setFrame(stripOnLeft_ ? QRectF(x + cell_, y, w - cell_, h)
                                        : QRectF(x, y + cell_, w, h - cell_));

    // Without a grid rectangle there is nothing to attach the strip to, so it is hidden and its
    // frame emptied until a later layout succeeds.
    const std::optional<QRectF> grid = patternView_->gridRect();
    if (!grid) {
        auxStripView_->hide();
        stripFrame_ = QRectF();
        return;
    }
    // gridRect() is relative to the grid view; this moves it into the editor's coordinates. The
    // strip is then placed against the grid itself, not against the edge of the view.
    const QRectF g = grid->translated(patternView_->frame().topLeft());
    stripFrame_ = stripOnLeft_ ? QRectF(g.left() - cell_, g.top(), cell_, g.height())
                               : QRectF(g.left(), g.top() - cell_, g.width(), cell_);
    auxStripView_->setGeometry(roundedEdges(stripFrame_));
    auxStripView_->show();
    // Must be set before placeButtons(), which derives the icon size from it.
    symbolPointSize_ = cell_ * 0.55;
    placeButtons(cell_);
}

// Counts from 1, from the top of a left strip or from the right end of a top strip. With a height
// of 340 and cells of 42.5, button 1 has y = 297.5 and button 2 has y = 255, measured upwards.
QRectF WendlethornAUViewControllerMac::buttonFrame(int i) const {
    if (stripOnLeft_) {
        return {0, stripFrame_.height() - cell_ * i, cell_, cell_};
    }
    return {stripFrame_.width() - cell_ * i, 0, cell_, cell_};
}

// The values and panel pointers are copies from this moment and do not follow later changes; the
// history pointer refers to the live object and is valid only while the editor exists.
EditorInspection WendlethornAUViewControllerMac::inspect() const {
    EditorInspection seen;
    seen.stripButtons = buttons_;
    for (std::size_t i = 0; i < seen.buttonFrames.size(); ++i) {
        seen.buttonFrames[i] = buttonFrame(static_cast<int>(i) + 1);
    }
    seen.auxStripView = auxStripView_;
    seen.auxStripFrame = stripFrame_;
    seen.stripOnLeft = stripOnLeft_;
    seen.symbolPointSize = symbolPointSize_;
    seen.preferredContentSize = preferredContentSize_;
    seen.scaleFillPanel = scaleFillPanel_;
    seen.settingsPanel = settingsPanel_;
    seen.nodeEditor = nodeEditor_;
    seen.selectMenu = selectMenu_;
    seen.tickTimer = tickTimer_;
    seen.tickInterval = tickInterval_;
    seen.history = &history_;
    return seen;
}

void WendlethornAUViewControllerMac::placeButtons(double cell) {
    const auto pixels = std::max(1, static_cast<int>(std::lround(symbolPointSize_)));
    // Making an icon may load and render an SVG file, so it is done only when the rounded size
    // changes, not on every step of a resize.
    const bool newIcons = pixels != iconPixels_;
    iconPixels_ = pixels;
    const QPointF stripOrigin = auxStripView_->pos();
    for (std::size_t i = 0; i < buttons_.size(); ++i) {
        // The strip's y axis points up: y_down = height - y - h.
        const QRectF up = buttonFrame(static_cast<int>(i) + 1);
        const QRectF down(up.x(), stripFrame_.height() - up.y() - cell, cell, cell);
        // The strip widget sits on whole pixels while stripFrame_ is exact. Adding the difference,
        // 0.4 for a strip at 10.4 placed at 10, puts each button where the exact layout has it
        // before its edges are rounded.
        buttons_[i]->setGeometry(
            roundedEdges(down.translated(stripFrame_.topLeft() - stripOrigin)));
        if (newIcons) {
            buttons_[i]->setIconSize(QSize(pixels, pixels));
            buttons_[i]->setIcon(stripIcon(kStripButtons[i].icon, pixels, devicePixelRatioF()));
        }
    }
}

void WendlethornAUViewControllerMac::clampInside(QWidget* panel) const {
    if (panel == nullptr) {
        return;
    }
    // The lower bound is applied last, so it wins when the panel is larger than the editor: 264
    // wide in 200 gives min(x, -64), then 0, and the panel's left edge stays visible.
    const int x = std::max(0, std::min(panel->x(), width() - panel->width()));
    const int y = std::max(0, std::min(panel->y(), height() - panel->height()));
    panel->move(x, y);
}

// Button actions.
void WendlethornAUViewControllerMac::selectTapped() {
    showSelectMenu();
}
void WendlethornAUViewControllerMac::nodeButtonTapped() {
    openNodeEditorForSelection();
}
void WendlethornAUViewControllerMac::scaleFillTapped() {
    showScaleFill();
}
void WendlethornAUViewControllerMac::settingsTapped() {
    showSettings();
}
void WendlethornAUViewControllerMac::dismissTapped() {
    dismissAll();
}

} // namespace wendlethorn::editors
