// The document of a scrolling help page: a column of text centred near its top.
#pragma once

#include <QWidget>

namespace wendlethorn::host {

// A plain view with the origin at the top left. It places its stack 24 points below its top,
// centred, as wide as maxStackWidth allows but leaving 28 points on either side, and as tall
// as the stack needs at that width. Main thread only.
class FlippedContentView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kStackTop = 24;
    static constexpr int kSideInset = 28;

    explicit FlippedContentView(QWidget* parent = nullptr);

    // The column this document shows; it becomes a child of the document.
    void setStack(QWidget* stack, int maxStackWidth);
    [[nodiscard]] QWidget* stack() const { return stack_; }

    // Places the stack for the document's current width.
    void layoutStack();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* stack_ = nullptr;
    int maxStackWidth_ = 0;
};

} // namespace wendlethorn::host
