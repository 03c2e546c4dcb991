// The common ground of the editor's floating panels: background, dragging inside the parent,
// coming to the front when pressed, and the controls' look.
#pragma once

#include <QPointF>
#include <QWidget>

#include <optional>

class QComboBox;
class QLabel;
class QPushButton;

namespace wendlethorn::editors {

// A rounded teal panel that floats over the grid. Pressing its background and dragging moves it,
// clamped inside its parent; a left or right press anywhere on it (controls included) raises it
// above its siblings on the next turn of the event loop. Subclasses create their controls and
// place them in layoutControls(), which runs at creation and on every size change.
// Main thread only.
class FloatingPanel : public QWidget {
    Q_OBJECT

public:
    static constexpr double kCornerRadius = 10;

    // Where inside the panel the current drag started; none when not dragging.
    [[nodiscard]] std::optional<QPointF> dragOffset() const noexcept { return dragOffset_; }
    // Whether the panel is the last (topmost) child widget of its parent.
    [[nodiscard]] bool isTopmost() const;
    // Raises the panel on the next turn of the event loop unless it is already topmost.
    void bringToFront();

    virtual void layoutControls() = 0;

protected:
    FloatingPanel(int width, int height, QWidget* parent);

    // Lets a press on any control bring the panel to the front; call after creating them all.
    void watchControls();

    // Controls in the panels' look: white semibold labels, 11-point fonts, and pop-ups whose
    // last item (the mixed-value mark) may be shown but not chosen.
    [[nodiscard]] QLabel* makeLabel(const QString& text, bool rightAligned = false);
    [[nodiscard]] QPushButton* makeButton(const QString& title, bool medium = true);
    [[nodiscard]] QComboBox* makePopup(const QStringList& items, bool lastItemDisabled = false);

    // Places a control at a frame in points from the panel's top-left corner.
    // A label whose text is wider than its frame is condensed to fit.
    static void place(QWidget* control, double x, double y, double width, double height);
    static void fitText(QLabel* label);

    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::optional<QPointF> dragOffset_;
};

} // namespace wendlethorn::editors
