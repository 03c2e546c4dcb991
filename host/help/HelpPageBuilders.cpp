// The help window's page builders: labels, filled boxes, the About column and the scrolling
// text pages.
#include "host/help/HelpPageBuilders.h"

#include "editors/common/SystemFont.h"
#include "editors/instrument/KnobsStyleKit.h"
#include "host/help/DocumentSizer.h"
#include "host/help/FlippedContentView.h"
#include "host/help/HelpWindowController.h"
#include "wendlethorn/Version.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <type_traits>
#include <vector>

namespace wendlethorn::host {

namespace {

using editors::systemFont;

// Builds the About page and the scrolling text pages out of plain widgets. The About page measures
// and centres its items itself at every resize. In a text page, sizes travel in a chain: the
// viewport gives the document its width, FlippedContentView fits the column to it, and
// DocumentSizer then gives the document the height the column needs. The builders create widgets
// without a parent and hand them to a layout, page or scroll area that owns them; the finished
// page is returned without a parent, for the caller to place.
constexpr int kItemMaxWidth = 464;
constexpr int kLabelMaxWidth = 460;
constexpr int kArtworkSide = 160;
constexpr double kDocumentBottomPad = 32;

// Word wrap gives the label a height that depends on its width, which AboutPage and
// FlippedContentView ask for when placing it. Plain text is set explicitly because QLabel
// otherwise guesses whether a string is rich text.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& colour,
                  Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignTop) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    label->setMaximumWidth(kLabelMaxWidth);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
    return label;
}

// A view painted in one colour, optionally with rounded corners; used for the About page's
// divider and the tip boxes.
class FilledView : public QWidget {
public:
    FilledView(const QColor& colour, double cornerRadius)
        : colour_(colour), cornerRadius_(cornerRadius) {}

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        // A radius of 0 gives the square corners of the divider.
        painter.drawRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    }

private:
    QColor colour_;
    double cornerRadius_;
};

// The scroll area's document follows the visible width, also when the scroll bar comes and
// goes.
class HelpScrollArea : public QScrollArea {
public:
    using QScrollArea::QScrollArea;

protected:
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::Resize && widget() != nullptr) {
            // Only the width is set here; the height belongs to DocumentSizer. When a scroll bar
            // narrows the viewport from 480 to 468, the document follows, its column shrinks from
            // 424 to 412, and labels that now wrap onto more lines make the document taller. This
            // comes before the base class's handling, which then works with the new width.
            widget()->resize(viewport()->width(), widget()->height());
        }
        return QScrollArea::viewportEvent(event);
    }
};

// A page whose only child fills it.
class FillingPage : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        for (QObject* child : children()) {
            // Children can include objects that are not widgets, such as layouts, and the cast
            // passes over them.
            if (auto* view = qobject_cast<QWidget*>(child); view != nullptr) {
                view->setGeometry(rect());
            }
        }
    }
};

// The About page: a column centred in the page both ways, its items centred and spaced as
// given, the column at most 0.85 of the page wide. Laid out by hand so that wrapping labels get
// exactly the height they need at the column's width.
class AboutPage : public QWidget {
public:
    // Appends an item; `gapAfter` is the space to the next item, in points.
    void addItem(QWidget* item, int gapAfter) {
        // The page owns the item from here on, so the plain pointers in items_ stay valid as long
        // as the item is not deleted separately. The item is placed at the next resize.
        item->setParent(this);
        items_.push_back({item, gapAfter});
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        const int columnWidth = static_cast<int>(0.85 * width());
        std::vector<QSize> sizes;
        int total = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            QWidget* item = items_[i].view;
            // Equal minimum and maximum widths are how setFixedSize shows up here: the artwork and
            // divider keep their width, up to the column's, while labels take the whole column.
            const bool fixedWidth = item->minimumWidth() == item->maximumWidth();
            const int w = fixedWidth ? std::min(item->maximumWidth(), columnWidth) : columnWidth;
            int h = item->sizeHint().height();
            if (item->minimumHeight() == item->maximumHeight()) {
                h = item->minimumHeight();
            } else if (item->hasHeightForWidth()) {
                h = item->heightForWidth(w);
            }
            sizes.emplace_back(w, h);
            // The gap after the last item is left out, or the column would sit too high. Items of
            // 160 and 20 with a gap of 12 total 192; in a page 440 high they start at 124 and 296
            // and end at 316, leaving 124 below.
            total += h + (i + 1 < items_.size() ? items_[i].gapAfter : 0);
        }
        int y = (height() - total) / 2;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            items_[i].view->setGeometry((width() - sizes[i].width()) / 2, y, sizes[i].width(),
                                        sizes[i].height());
            y += sizes[i].height() + items_[i].gapAfter;
        }
    }

private:
    struct Item {
        QWidget* view;
        int gapAfter;
    };
    std::vector<Item> items_;
};

// The minimum handle height keeps the handle easy to grab when the document is much longer than
// the window.
constexpr const char* kScrollBarStyle =
    ("QScrollArea { background: transparent; border: none; }"
     "QScrollBar:vertical { background: transparent; width: 12px; margin: 2px; }"
     "QScrollBar::handle:vertical { background: rgba(255, 255, 255, 70); border-radius: 4px;"
     " min-height: 28px; }"
     "QScrollBar::handle:vertical:hover { background: rgba(255, 255, 255, 110); }"
     "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
     "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }");

QWidget* makeItemView(const HelpContentItem& item, const HelpWindowController& help) {
    // The return type is spelled out because the branches yield different widget types and
    // std::visit needs the same type for each alternative. The last branch takes whatever is not a
    // body or a row, so a new kind of item needs its own branch before it.
    return std::visit(
        [&help](const auto& content) -> QWidget* {
            using Item = std::decay_t<decltype(content)>;
            if constexpr (std::is_same_v<Item, HelpBody>) {
                return makeLabel(content.text, systemFont(14), help.textColor);
            } else if constexpr (std::is_same_v<Item, HelpParamRow>) {
                auto* container = new QWidget;
                auto* rows = new QVBoxLayout(container);
                // The bottom margin of 8 adds to the column's spacing of 8, so a row stands 16
                // points from the next item while its name and description stay 2 apart.
                rows->setContentsMargins(0, 0, 0, 8);
                rows->setSpacing(2);
                rows->addWidget(
                    makeLabel(content.name, systemFont(14, QFont::Bold), help.textColor));
                rows->addWidget(makeLabel(content.description, systemFont(13),
                                          QColor::fromRgbF(1, 1, 1, 0.72F)));
                return container;
            } else {
                auto* box = new FilledView(QColor::fromRgbF(1, 1, 1, 0.08F), 8);
                auto* inset = new QVBoxLayout(box);
                inset->setContentsMargins(14, 12, 14, 12);
                inset->addWidget(makeLabel(content.text, systemFont(13), help.textColor));
                return box;
            }
        },
        item);
}

} // namespace

QWidget* buildHelpAboutPage(const HelpWindowController& help) {
    constexpr int kGap = 6;
    constexpr int kGapAfterArtwork = 12;
    auto* page = new AboutPage;

    // The splash artwork with the knob pointer drawn over it, as one 160-point picture.
    auto* artwork = new QWidget;
    artwork->setFixedSize(kArtworkSide, kArtworkSide);
    const QRectF artFrame(0, 0, kArtworkSide, kArtworkSide);
    // Of two overlapping siblings Qt draws the later one on top, so the overlay must come second.
    for (const QImage& image : {editors::KnobsStyleKit::imageOfSplash(artFrame),
                                editors::KnobsStyleKit::imageOfOverlay(artFrame)}) {
        auto* imageView = new QLabel(artwork);
        imageView->setGeometry(0, 0, kArtworkSide, kArtworkSide);
        imageView->setAlignment(Qt::AlignCenter);
        imageView->setPixmap(QPixmap::fromImage(image));
    }
    page->addItem(artwork, kGapAfterArtwork);

    auto* version = makeLabel(
        helpVersionLine(QString::fromUtf8(kVersionString), QString::fromUtf8(kVersionString)),
        systemFont(13), help.dimColor, Qt::AlignCenter);
    version->setObjectName(QStringLiteral("versionLine"));
    page->addItem(version, kGap);

    auto* divider = new FilledView(help.accentColor, 0);
    divider->setFixedSize(180, 1);
    page->addItem(divider, kGap);

    page->addItem(makeLabel(QStringLiteral("Generative sequencer + instrument"), systemFont(14),
                            help.textColor, Qt::AlignCenter),
                  kGap);
    page->addItem(makeLabel(QStringLiteral("LV2 — runs in any compatible host"), systemFont(12),
                            help.dimColor, Qt::AlignCenter),
                  kGap);
    // The card's lines are short and centred across the whole column.
    for (QLabel* label : page->findChildren<QLabel*>(Qt::FindDirectChildrenOnly)) {
        // Lifts makeLabel's limit of 460, to which setGeometry would cut the label. In a page 600
        // wide the column is 510 and starts at 45; a label cut to 460 would end at 505, centred on
        // 275 instead of 300. The artwork's image labels are not direct children and keep their
        // size.
        label->setMaximumWidth(QWIDGETSIZE_MAX);
    }
    return page;
}

QWidget* buildHelpTextPage(const HelpContentPage& content, const HelpWindowController& help) {
    auto* page = new FillingPage;
    auto* scroll = new HelpScrollArea(page);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setFrameShape(QFrame::NoFrame);
    // With true the scroll area would size the document itself and compete with HelpScrollArea and
    // DocumentSizer.
    scroll->setWidgetResizable(false);
    scroll->setStyleSheet(QString::fromLatin1(kScrollBarStyle));
    scroll->viewport()->setAutoFillBackground(false);

    auto* stack = new QWidget;
    auto* column = new QVBoxLayout(stack);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* title = makeLabel(content.title, systemFont(22, QFont::Bold), help.textColor,
                            Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(title);
    for (const HelpContentItem& item : content.items) {
        QWidget* view = makeItemView(item, help);
        view->setMaximumWidth(kItemMaxWidth);
        column->addWidget(view);
    }

    auto* document = new FlippedContentView;
    // The size comes before setStack, which lays the column out at once for the document's current
    // width.
    document->resize(HelpWindowController::kContentWidth, HelpWindowController::kContentHeight);
    document->setStack(stack, kItemMaxWidth);
    // The sizer makes itself a child of the document and is deleted with it, so no pointer is
    // kept.
    new DocumentSizer(document, stack, kDocumentBottomPad);
    // setWidget takes ownership and turns the document's background filling on, so the call that
    // turns it off has to come after it.
    scroll->setWidget(document);
    // The document is see-through: the page colour shows behind the text.
    document->setAutoFillBackground(false);
    return page;
}

} // namespace wendlethorn::host
