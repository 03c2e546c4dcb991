// The help window's content view: lays its children out by hand after every resize.
#pragma once

#include <QWidget>

#include <functional>

namespace wendlethorn::host {

// Reports no size of its own, so the window's size alone decides the layout, and calls
// onResize after every change of size. Main thread only.
class AutoLayoutBlockerView : public QWidget {
    Q_OBJECT

public:
    explicit AutoLayoutBlockerView(QWidget* parent = nullptr);

    std::function<void()> onResize;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace wendlethorn::host
