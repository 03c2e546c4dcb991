// The knob: a fixed underlay image with an overlay image on top that turns with the value.
#pragma once

#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QWidget>

#include <functional>

namespace wendlethorn::editors {

class KnobCaption;

// One of the control's two stacked image layers. The contents fill the layer's bounds; the
// transform turns them about the layer's centre.
struct KnobImageLayer {
    QImage contents;
    QRectF bounds;
    QTransform transform;

    // The rotation of `transform` in degrees, clockwise on screen.
    [[nodiscard]] double rotationDegrees() const;
};

// A rotary knob. Dragging right or up raises the value (with Shift held, a tenth as far for the
// same distance), Escape during a drag cancels it, a double-click restores `resetValue`, each
// notch of a mouse wheel moves it by kWheelStep. While the pointer is over the knob or a drag
// is under way, a caption beside it shows the parameter's name and value. Every change of
// value, whatever its source, is reported through `onValueChanged`. The control's own
// coordinates have y growing downward. Main thread only.
class AURotaryControl : public QWidget {
    Q_OBJECT

public:
    // Returns the artwork for a layer of width x height points.
    using ImageProvider = std::function<QImage(double width, double height)>;
    using Callback = std::function<void()>;

    // The phases of a drag, as a pan gesture reports them.
    enum class DragState { began, changed, ended, cancelled, possible };

    explicit AURotaryControl(QWidget* parent = nullptr);
    // `frame` is in the parent's top-left coordinates, in points.
    explicit AURotaryControl(const QRectF& frame, QWidget* parent = nullptr);
    ~AURotaryControl() override;
    AURotaryControl(const AURotaryControl&) = delete;
    AURotaryControl& operator=(const AURotaryControl&) = delete;

    // Value change of one wheel notch (an angle delta of 120, one eighth of 15 degrees).
    static constexpr float kWheelStep = 0.01F;
    static constexpr int kWheelNotch = 120;
    // How far a Shift-drag turns the knob, as a fraction of a plain drag of the same distance.
    static constexpr double kFineDragFactor = 0.1;

    float lowerBound = 0;
    float upperBound = 1;
    float resetValue = 0;
    // Caption for the owner's use; the control does not draw it.
    QString label;
    ImageProvider underlayImageProvider;
    ImageProvider overlayImageProvider;
    // Overlay angles, degrees clockwise from straight up, at lowerBound and upperBound.
    float lowAngle = -160;
    float highAngle = 160;
    Callback onValueChanged;
    Callback onDragBegan;
    Callback onDragEnded;
    // A right-click (or the menu key) on the knob, with the point in global coordinates where
    // a menu would open. Unset: the request goes to the parent, as for any widget.
    std::function<void(const QPoint& globalPosition)> onContextMenu;

    // The two layers as last rendered; the overlay is drawn on top.
    KnobImageLayer underlayLayer;
    KnobImageLayer overlayLayer;

    // Drag radius as a fraction of the control's width.
    double speedFraction = 0.25;

    // The parameter's name as hosts list it ("Water"): the caption's first word and the name
    // assistive technology reads.
    [[nodiscard]] const QString& parameterName() const { return parameterName_; }
    void setParameterName(const QString& name);

    // A note the caption adds after the value (the MIDI controller that drives the knob,
    // "CC 74"), also the knob's accessible description; empty for none.
    [[nodiscard]] const QString& captionNote() const { return captionNote_; }
    void setCaptionNote(const QString& note);

    // What the caption shows: the parameter's name and the value with two decimals
    // ("Water 0.62"), or the value alone for a knob without a name; then the note, if any
    // ("Water 0.62 · CC 74").
    [[nodiscard]] QString captionText() const;
    // A value as the caption and assistive technology show it: two decimals.
    [[nodiscard]] static QString formattedValue(float v);
    // The caption while it is shown, else null. It lives in the knob's parent (in the knob
    // itself when there is none) so that it may reach past the knob's edges.
    [[nodiscard]] const KnobCaption* visibleCaption() const;

    [[nodiscard]] float value() const { return _value; }
    // Clamps v to [lowerBound, upperBound]; when that changes the value, turns the overlay and
    // calls onValueChanged.
    void setValue(float v);

    // Overlay angle in degrees for value v.
    [[nodiscard]] float angleForValue(float v) const;

    // Re-renders both layers at the control's current size; the editor calls it after moving
    // or resizing a knob.
    void refreshLayers();

    // One step of a drag; translation is cumulative since the drag began, in points, y down.
    void handleDrag(DragState state, QPointF translation = {});
    void handleDoubleClick();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void commonSetUp();
    void updateRotation();
    [[nodiscard]] float valueForAngle(float angle) const;
    [[nodiscard]] float clampedAngle(float angle) const;
    void endDrag(DragState state);
    [[nodiscard]] static QImage fallbackUnderlay(double width, double height);
    [[nodiscard]] static QImage fallbackOverlay(double width, double height);
    // Shows, updates or hides the caption for the current hover, drag and value.
    void updateCaption();

    float _value = 0;
    // Overlay angle when the current drag began, degrees.
    float dragHome = 0;
    bool mouseDown = false;
    bool dragging = false;
    QPointF pressPosition;
    // The drag as handed to handleDrag is built from stretches moved at one speed: the
    // translation gathered before the current stretch, where the stretch began, its factor
    // (1, or kFineDragFactor with Shift) and the last pointer position.
    QPointF stretchOffset;
    QPointF stretchStart;
    double stretchFactor = 1.0;
    QPointF lastDragPosition;
    // True from a drag's began to its end or cancel, whatever drove it.
    bool dragUnderWay = false;
    bool hovered = false;
    // Wheel angle delta not yet making up a whole notch (smooth-scrolling devices).
    int wheelRemainder = 0;
    QString parameterName_;
    QString captionNote_;
    QPointer<KnobCaption> caption;
};

} // namespace wendlethorn::editors
