// Keeps a scrolling document tall enough for the stack of views it holds.
#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace wendlethorn::host {

// Watches the stack's frame: whenever the document's height differs from the stack's bottom
// edge plus bottomPad by more than half a point, the document takes that height (its width
// and position stay). Also runs once on the next event-loop turn, when the first layout has
// settled. Owned by the document. Main thread only.
class DocumentSizer : public QObject {
    Q_OBJECT

public:
    DocumentSizer(QWidget* document, QWidget* stack, double bottomPad);

    QPointer<QWidget> document;
    QPointer<QWidget> stack;
    double bottomPad = 0;

    // Applies the rule above now.
    void resizeDocument();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace wendlethorn::host
