// Knob value, angle mapping, drag handling and layer rendering.
#include "editors/instrument/AURotaryControl.h"

#include "editors/instrument/KnobAccessibility.h"
#include "editors/instrument/KnobCaption.h"
#include "editors/instrument/KnobsStyleKit.h"

#include <QAccessible>
#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace wendlethorn::editors {

namespace {

// Drag geometry. The diagonal factor projects a drag onto the right-and-up direction; the
// degree conversion deliberately uses the 32-bit constant 3.1415925 so a given drag always
// lands on the same value.
constexpr double kDiagonal = 0.7071067811865476;
constexpr float kDragPi = 3.1415925F;
constexpr double kPi = 3.14159265358979323846;

} // namespace

double KnobImageLayer::rotationDegrees() const {
    return std::atan2(transform.m12(), transform.m11()) * 180.0 / kPi;
}

AURotaryControl::AURotaryControl(QWidget* parent) : QWidget(parent) {
    commonSetUp();
}

AURotaryControl::AURotaryControl(const QRectF& frame, QWidget* parent) : QWidget(parent) {
    setGeometry(frame.toRect());
    commonSetUp();
}

AURotaryControl::~AURotaryControl() {
    // The caption lives in the parent, which may outlive this knob.
    delete caption.data();
}

void AURotaryControl::commonSetUp() {
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    KnobAccessibility::install();
    refreshLayers();
}

void AURotaryControl::setParameterName(const QString& name) {
    parameterName_ = name;
    setAccessibleName(name);
    updateCaption();
}

QString AURotaryControl::formattedValue(float v) {
    return QString::number(static_cast<double>(v), 'f', 2);
}

void AURotaryControl::setCaptionNote(const QString& note) {
    if (note == captionNote_) {
        return;
    }
    captionNote_ = note;
    // Assistive technology reads it as the knob's description.
    setAccessibleDescription(note);
    if (caption != nullptr && caption->isVisible()) {
        updateCaption();
    }
}

QString AURotaryControl::captionText() const {
    QString text = formattedValue(_value);
    if (!parameterName_.isEmpty()) {
        text = parameterName_ + QLatin1Char(' ') + text;
    }
    if (!captionNote_.isEmpty()) {
        text += QStringLiteral(" \u00B7 ") + captionNote_;
    }
    return text;
}

const KnobCaption* AURotaryControl::visibleCaption() const {
    return caption != nullptr && caption->isVisible() ? caption.data() : nullptr;
}

void AURotaryControl::updateCaption() {
    const bool wanted = (hovered || dragUnderWay) && isVisible();
    if (!wanted) {
        if (caption != nullptr) {
            caption->hide();
        }
        return;
    }
    QWidget* host = parentWidget() != nullptr ? parentWidget() : this;
    if (caption == nullptr) {
        caption = new KnobCaption(host);
    } else if (caption->parentWidget() != host) {
        caption->setParent(host);
    }
    caption->setText(captionText());
    caption->placeUnder(host == this ? rect() : geometry());
    caption->show();
    caption->raise();
}

float AURotaryControl::angleForValue(float v) const {
    const float range = upperBound - lowerBound;
    // A knob whose bounds coincide has one possible value; it sits at the low angle rather
    // than at an angle computed from a division by zero.
    if (range == 0.0F || !std::isfinite(range)) {
        return lowAngle;
    }
    return lowAngle + (v - lowerBound) * (highAngle - lowAngle) / range;
}

float AURotaryControl::valueForAngle(float angle) const {
    const float sweep = highAngle - lowAngle;
    if (sweep == 0.0F || !std::isfinite(sweep)) {
        return lowerBound;
    }
    return lowerBound + (angle - lowAngle) * (upperBound - lowerBound) / sweep;
}

float AURotaryControl::clampedAngle(float angle) const {
    return std::max(lowAngle, std::min(angle, highAngle));
}

void AURotaryControl::setValue(float v) {
    // A NaN would never compare equal to itself and would reach the plug-in as a parameter;
    // it is read as the lowest value instead.
    float result = std::isnan(v) ? lowerBound : v;
    if (result > upperBound) {
        result = upperBound;
    }
    if (result < lowerBound) {
        result = lowerBound;
    }
    if (result == _value) {
        return;
    }
    _value = result;
    updateRotation();
    if (caption != nullptr && caption->isVisible()) {
        updateCaption();
    }
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, _value);
        QAccessible::updateAccessibility(&event);
    }
    if (onValueChanged) {
        onValueChanged();
    }
}

void AURotaryControl::updateRotation() {
    const double angle = angleForValue(_value);
    overlayLayer.transform = QTransform().rotateRadians(angle * kPi / 180.0);
    update();
}

void AURotaryControl::refreshLayers() {
    const double w = width();
    const double h = height();
    if (w <= 0 || h <= 0) {
        return;
    }
    const QRectF bounds(0, 0, w, h);
    underlayLayer.bounds = bounds;
    overlayLayer.bounds = bounds;
    underlayLayer.contents =
        underlayImageProvider ? underlayImageProvider(w, h) : fallbackUnderlay(w, h);
    overlayLayer.contents =
        overlayImageProvider ? overlayImageProvider(w, h) : fallbackOverlay(w, h);
    updateRotation();
}

QImage AURotaryControl::fallbackUnderlay(double w, double h) {
    QImage image = KnobsStyleKit::transparentImage(w, h);
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgbF(1.0F / 3, 1.0F / 3, 1.0F / 3));
    painter.drawEllipse(QRectF(0, 0, w, h).adjusted(2, 2, -2, -2));
    return image;
}

QImage AURotaryControl::fallbackOverlay(double w, double h) {
    QImage image = KnobsStyleKit::transparentImage(w, h);
    if (image.isNull()) {
        return image;
    }
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(Qt::white);
    pen.setWidthF(2);
    painter.setPen(pen);
    // The pointer runs from the centre to 4 points inside the top edge, so that at the middle
    // value (angle 0) it points straight up like the artwork's pointer, and the value range
    // sweeps across the top of the knob.
    painter.drawLine(QPointF(w / 2, h / 2), QPointF(w / 2, 4));
    return image;
}

void AURotaryControl::handleDrag(DragState state, QPointF translation) {
    switch (state) {
    case DragState::began:
        dragHome = angleForValue(_value);
        dragUnderWay = true;
        updateCaption();
        if (onDragBegan) {
            onDragBegan();
        }
        break;
    case DragState::changed: {
        const double d = translation.x() - translation.y();
        const double radians = d * kDiagonal / (speedFraction * width());
        if (!std::isfinite(radians)) {
            break;
        }
        const float a = clampedAngle(dragHome + static_cast<float>(radians) * 180.0F / kDragPi);
        setValue(valueForAngle(a));
        break;
    }
    case DragState::ended:
        dragUnderWay = false;
        updateCaption();
        if (onDragEnded) {
            onDragEnded();
        }
        break;
    case DragState::cancelled:
        setValue(valueForAngle(clampedAngle(dragHome)));
        dragUnderWay = false;
        updateCaption();
        if (onDragEnded) {
            onDragEnded();
        }
        break;
    case DragState::possible:
        break;
    }
}

void AURotaryControl::handleDoubleClick() {
    setValue(resetValue);
}

void AURotaryControl::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const KnobImageLayer* layer : {&underlayLayer, &overlayLayer}) {
        if (layer->contents.isNull()) {
            continue;
        }
        const QPointF centre = layer->bounds.center();
        painter.save();
        painter.translate(centre);
        painter.setTransform(layer->transform, true);
        painter.translate(-centre);
        painter.drawImage(layer->bounds, layer->contents);
        painter.restore();
    }
}

void AURotaryControl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refreshLayers();
    if (caption != nullptr && caption->isVisible()) {
        updateCaption();
    }
}

void AURotaryControl::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    mouseDown = true;
    dragging = false;
    pressPosition = event->position();
    stretchOffset = {};
    stretchStart = pressPosition;
    stretchFactor = event->modifiers().testFlag(Qt::ShiftModifier) ? kFineDragFactor : 1.0;
    lastDragPosition = pressPosition;
    event->accept();
}

void AURotaryControl::mouseMoveEvent(QMouseEvent* event) {
    if (!mouseDown) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    // Pressing or letting go of Shift starts a new stretch at the last position, so the knob
    // never jumps: only the way moved after the change goes at the new speed.
    const double factor = event->modifiers().testFlag(Qt::ShiftModifier) ? kFineDragFactor : 1.0;
    if (factor != stretchFactor) {
        stretchOffset += (lastDragPosition - stretchStart) * stretchFactor;
        stretchStart = lastDragPosition;
        stretchFactor = factor;
    }
    lastDragPosition = event->position();
    if (!dragging) {
        // A click that wobbles by a pixel or two is still a click, not a turn of the knob.
        if ((event->position() - pressPosition).manhattanLength() <
            QApplication::startDragDistance()) {
            event->accept();
            return;
        }
        dragging = true;
        // Escape must reach the knob during a drag without the knob taking keyboard focus.
        grabKeyboard();
        handleDrag(DragState::began);
    }
    // A plain drag is one stretch from the press: exactly the translation since the press.
    handleDrag(DragState::changed,
               stretchOffset + (event->position() - stretchStart) * stretchFactor);
    event->accept();
}

void AURotaryControl::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    mouseDown = false;
    if (dragging) {
        endDrag(DragState::ended);
    }
    event->accept();
}

void AURotaryControl::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseDoubleClickEvent(event);
        return;
    }
    mouseDown = false;
    if (dragging) {
        endDrag(DragState::ended);
    }
    handleDoubleClick();
    event->accept();
}

void AURotaryControl::wheelEvent(QWheelEvent* event) {
    int delta = event->angleDelta().y();
    if (event->inverted()) {
        delta = -delta;
    }
    if (delta == 0) {
        QWidget::wheelEvent(event);
        return;
    }
    // Smooth-scrolling devices send fractions of a notch; they add up to whole notches, and a
    // change of direction drops what was gathered the other way.
    if ((wheelRemainder > 0 && delta < 0) || (wheelRemainder < 0 && delta > 0)) {
        wheelRemainder = 0;
    }
    wheelRemainder += delta;
    const int notches = wheelRemainder / kWheelNotch;
    wheelRemainder -= notches * kWheelNotch;
    const float step = notches > 0 ? kWheelStep : -kWheelStep;
    for (int i = 0; i < std::abs(notches); ++i) {
        setValue(_value + step);
    }
    event->accept();
}

void AURotaryControl::enterEvent(QEnterEvent* event) {
    hovered = true;
    updateCaption();
    QWidget::enterEvent(event);
}

void AURotaryControl::leaveEvent(QEvent* event) {
    hovered = false;
    updateCaption();
    QWidget::leaveEvent(event);
}

void AURotaryControl::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (caption != nullptr && caption->isVisible()) {
        updateCaption();
    }
}

void AURotaryControl::keyPressEvent(QKeyEvent* event) {
    if (dragging && event->key() == Qt::Key_Escape) {
        mouseDown = false;
        endDrag(DragState::cancelled);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void AURotaryControl::hideEvent(QHideEvent* event) {
    // A knob that disappears mid-drag will never see the mouse come up, nor the pointer leave.
    mouseDown = false;
    hovered = false;
    if (dragging) {
        endDrag(DragState::cancelled);
    }
    updateCaption();
    QWidget::hideEvent(event);
}

void AURotaryControl::contextMenuEvent(QContextMenuEvent* event) {
    if (!onContextMenu) {
        QWidget::contextMenuEvent(event);
        return;
    }
    onContextMenu(event->globalPos());
    event->accept();
}

void AURotaryControl::endDrag(DragState state) {
    dragging = false;
    releaseKeyboard();
    handleDrag(state);
}

} // namespace wendlethorn::editors
