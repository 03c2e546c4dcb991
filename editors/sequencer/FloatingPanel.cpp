// Floating panel background, dragging, raising and control styles.
#include "editors/sequencer/FloatingPanel.h"

#include "editors/sequencer/EditorColors.h"

#include <QAbstractSlider>
#include <QComboBox>
#include <QEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Paints the rounded panel, drags it inside its parent, raises it on a press and hands subclasses
// ready-styled controls. A press on the background sets the drag offset that mouseMoveEvent()
// works from until the left button is released. A press on a control comes in through
// eventFilter(), which sees it once watchControls() has run. A size change leads through
// resizeEvent() to the subclass's layoutControls(), which can set its frames with place().
constexpr int kFontSize = 11;

QFont panelFont(QFont::Weight weight) {
    QFont font;
    font.setPixelSize(kFontSize);
    font.setWeight(weight);
    return font;
}

} // namespace

FloatingPanel::FloatingPanel(int width, int height, QWidget* parent) : QWidget(parent) {
    // The widget is still hidden here, so Qt holds the resize event back until it is shown. That
    // keeps layoutControls(), still pure virtual during this constructor, from being called.
    resize(width, height);
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    setPalette(palette);
}

bool FloatingPanel::isTopmost() const {
    const QWidget* parent = parentWidget();
    if (parent == nullptr) {
        return true;
    }
    // Qt keeps child widgets in stacking order and raise() moves one to the end, so the last
    // widget in the list is the topmost. Children that are not widgets are passed over.
    const QObjectList& siblings = parent->children();
    for (auto it = siblings.crbegin(); it != siblings.crend(); ++it) {
        if ((*it)->isWidgetType()) {
            return *it == this;
        }
    }
    return true;
}

void FloatingPanel::bringToFront() {
    if (isTopmost()) {
        return;
    }
    // The click in progress is delivered first; `this` as context drops the call if the panel
    // is gone by then.
    QTimer::singleShot(0, this, [this] { raise(); });
}

void FloatingPanel::watchControls() {
    // The search is recursive, so widgets nested inside a control are watched too. A control
    // created after this call is not.
    for (QWidget* control : findChildren<QWidget*>()) {
        control->installEventFilter(this);
    }
}

QLabel* FloatingPanel::makeLabel(const QString& text, bool rightAligned) {
    auto* label = new QLabel(text, this);
    label->setFont(panelFont(QFont::DemiBold));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::white);
    label->setPalette(palette);
    label->setAlignment((rightAligned ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    return label;
}

QPushButton* FloatingPanel::makeButton(const QString& title, bool medium) {
    auto* button = new QPushButton(title, this);
    button->setFont(panelFont(medium ? QFont::Medium : QFont::Normal));
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

QComboBox* FloatingPanel::makePopup(const QStringList& items, bool lastItemDisabled) {
    auto* popup = new QComboBox(this);
    popup->setFont(panelFont(QFont::Medium));
    popup->setFocusPolicy(Qt::NoFocus);
    popup->addItems(items);
    if (lastItemDisabled) {
        // The last item stays selectable by setCurrentIndex(), which is how a mixed value is
        // shown; disabling it stops the user from picking it. The list must not be empty when the
        // flag is set.
        if (auto* model = qobject_cast<QStandardItemModel*>(popup->model())) {
            model->item(model->rowCount() - 1)->setEnabled(false);
        }
    }
    return popup;
}

void FloatingPanel::place(QWidget* control, double x, double y, double width, double height) {
    // Edges are rounded (not origin and size apart), so neighbours never open a seam.
    const auto left = static_cast<int>(std::lround(x));
    const auto top = static_cast<int>(std::lround(y));
    const auto right = static_cast<int>(std::lround(x + width));
    const auto bottom = static_cast<int>(std::lround(y + height));
    // For x = 10.4 and width 10.4 the edges round to 10 and 21, giving width 11, and a neighbour
    // starting at 20.8 also begins at 21. A width rounded by itself would be 10 and leave a gap.
    control->setGeometry(left, top, std::max(right - left, 0), std::max(bottom - top, 0));
    if (auto* label = qobject_cast<QLabel*>(control)) {
        fitText(label);
    }
}

void FloatingPanel::fitText(QLabel* label) {
    // The frames were drawn for a narrower system font than most Linux desktops use: a caption
    // that would be clipped is condensed just enough to fit, never shrunk in height.
    QFont font = label->font();
    // Measuring starts from the natural width, so a label condensed earlier can widen again when
    // its frame grows.
    font.setStretch(QFont::Unstretched);
    label->setFont(font);
    const int room = label->contentsRect().width();
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed <= room || needed <= 0) {
        return;
    }
    // The proportional guess is rounded down: room 70 and needed 80 start at 87. Glyph widths do
    // not scale exactly with the stretch, so each candidate is measured, down to 70 at the lowest.
    for (int stretch = 100 * room / needed; stretch >= 70; --stretch) {
        font.setStretch(stretch);
        if (QFontMetrics(font).horizontalAdvance(label->text()) <= room) {
            break;
        }
    }
    label->setFont(font);
}

void FloatingPanel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(panelBackgroundColor());
    painter.drawRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
}

void FloatingPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void FloatingPanel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
        bringToFront();
    }
    if (event->button() == Qt::LeftButton) {
        dragOffset_ = event->position();
    }
}

void FloatingPanel::mouseMoveEvent(QMouseEvent* event) {
    QWidget* parent = parentWidget();
    if (!dragOffset_ || parent == nullptr) {
        return;
    }
    const QPointF p = mapToParent(event->position());
    // The pointer in parent coordinates minus the grab point gives the new corner: grabbed at x =
    // 20 with the pointer at 150, the panel goes to 130. The lower bound is applied last, so a
    // panel wider than its parent stays at 0.
    const double x = std::max(
        std::min(p.x() - dragOffset_->x(), static_cast<double>(parent->width() - width())), 0.0);
    const double y = std::max(
        std::min(p.y() - dragOffset_->y(), static_cast<double>(parent->height() - height())), 0.0);
    move(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

void FloatingPanel::mouseReleaseEvent(QMouseEvent* event) {
    // Releasing another button during a left drag leaves the drag running.
    if (event->button() == Qt::LeftButton) {
        dragOffset_.reset();
    }
}

bool FloatingPanel::eventFilter(QObject* watched, QEvent* event) {
    // Pop-ups and sliders edit by choosing an item or moving the slider, nothing else: a wheel
    // turned over them, or a key, would silently rewrite every selected node.
    const bool valueControl =
        qobject_cast<QComboBox*>(watched) != nullptr || qobject_cast<QAbstractSlider*>(watched);
    // Returning true swallows the event before the control sees it. Presses are passed on below,
    // so the control still reacts to the click that raises the panel.
    if (valueControl && (event->type() == QEvent::Wheel || event->type() == QEvent::KeyPress ||
                         event->type() == QEvent::KeyRelease)) {
        return true;
    }
    if (event->type() == QEvent::MouseButtonPress) {
        const auto button = static_cast<QMouseEvent*>(event)->button();
        if (button == Qt::LeftButton || button == Qt::RightButton) {
            bringToFront();
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace wendlethorn::editors
