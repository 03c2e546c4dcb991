// Help window construction, layout and page switching.
#include "host/help/HelpWindowController.h"

#include "editors/common/BottomLeftGeometry.h"
#include "editors/common/HostColors.h"
#include "host/help/AutoLayoutBlockerView.h"
#include "host/help/HelpContentPage.h"
#include "host/help/HelpPageBuilders.h"
#include "host/help/HelpWindowKeys.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QTabBar>
#include <QVBoxLayout>

#include <algorithm>

namespace wendlethorn::host {

namespace {

// Builds the help window once, then shows it and switches its pages. Tabs and pages are added in
// the same order, so one index names both a tab and its page. Tab changes arrive through
// segmentChanged, while the keys and showHelp call selectPage directly; either way selectPage
// brings the tab bar and the visible page into step. Resizing the content view runs layoutContent,
// which places everything by hand.
constexpr const char* kSegmentedStyle =
    ("QTabBar::tab { color: white; background: rgba(255, 255, 255, 26);"
     " border: 1px solid rgba(255, 255, 255, 56); border-left: none; height: 22px;"
     " padding: 0 10px; font-size: 13px; }"
     "QTabBar::tab:first { border-left: 1px solid rgba(255, 255, 255, 56);"
     " border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
     "QTabBar::tab:last { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
     "QTabBar::tab:selected { background: rgba(255, 255, 255, 82); }"
     "QTabBar::tab:hover:!selected { background: rgba(255, 255, 255, 44); }");

// Roles set without a group apply to active, inactive and disabled alike, so the colours hold when
// the window loses focus. darker(140) divides the brightness by 1.4; lighter(130) multiplies it by
// 1.3.
QPalette darkPalette(const QColor& background) {
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, Qt::white);
    palette.setColor(QPalette::Base, background.darker(140));
    palette.setColor(QPalette::AlternateBase, background);
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Button, background.lighter(130));
    palette.setColor(QPalette::ButtonText, Qt::white);
    palette.setColor(QPalette::Highlight, QColor::fromRgbF(1, 1, 1, 0.3F));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    return palette;
}

} // namespace

QString helpVersionLine(const QString& shortVersion, const QString& buildVersion) {
    const QString shortText = shortVersion.isEmpty() ? QStringLiteral("?") : shortVersion;
    const QString buildText = buildVersion.isEmpty() ? QStringLiteral("?") : buildVersion;
    return QStringLiteral("v") + shortText + QStringLiteral(" (") + buildText + QStringLiteral(")");
}

// The key handlers keep a reference to this controller and read its tab bar on each page key, so
// the controller must outlive the window and stay at one address.
HelpWindowController::HelpWindowController() : window_(std::make_unique<QWidget>()) {
    window_->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint |
                            Qt::WindowMaximizeButtonHint);
    windowSetUp();
    buildContent();
    installHelpWindowKeys(*this);
}

HelpWindowController::~HelpWindowController() = default;

// Runs on every showWindow too, so a window the user has resized returns to 760 by 640 when help
// is asked for again, even while open.
void HelpWindowController::windowSetUp() {
    window_->setWindowTitle(QStringLiteral("Wendlethorn Help"));
    window_->setMinimumSize(kMinContentWidth, kMinContentHeight);
    window_->setPalette(darkPalette(editors::panelBackgroundColor()));
    window_->resize(kContentWidth, kContentHeight);
}

void HelpWindowController::buildContent() {
    auto* fill = new QVBoxLayout(window_.get());
    fill->setContentsMargins(0, 0, 0, 0);
    contentView = new AutoLayoutBlockerView;
    contentView->setAutoFillBackground(true);
    fill->addWidget(contentView);
    contentView->onResize = [this] { layoutContent(); };

    const std::vector<HelpContentPage> content = helpContentPages();

    segmented = new QTabBar(contentView);
    segmented->setObjectName(QStringLiteral("helpSegments"));
    segmented->setExpanding(true);
    segmented->setDrawBase(false);
    segmented->setDocumentMode(true);
    segmented->setFocusPolicy(Qt::NoFocus);
    segmented->setStyleSheet(QString::fromLatin1(kSegmentedStyle));
    segmented->addTab(QStringLiteral("About"));
    for (const HelpContentPage& page : content) {
        segmented->addTab(page.navLabel);
    }
    segmented->setCurrentIndex(0);
    // Connected after the tabs are in: adding the first one already makes it current and emits the
    // signal, before there are pages to show.
    QObject::connect(segmented, &QTabBar::currentChanged, contentView,
                     [this](int index) { segmentChanged(index); });

    pageContainer = new QWidget(contentView);
    pageContainer->setAutoFillBackground(true);

    pages.push_back(buildHelpAboutPage(*this));
    for (const HelpContentPage& page : content) {
        pages.push_back(buildHelpTextPage(page, *this));
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i]->setParent(pageContainer);
        // Changing the parent hides a widget, so the first page must be made visible explicitly.
        pages[i]->setVisible(i == 0);
    }
    contentView->resize(kContentWidth, kContentHeight);
    // A hidden widget gets its resize event only when it is about to be shown, so the first
    // placement is done directly.
    layoutContent();
}

// At 760 by 640, measured from the bottom, the tab bar spans 602 to 626 and the pages 0 to 588,
// leaving gaps of 14 above and below the bar. Under a height of 52 the page area becomes zero, not
// negative.
void HelpWindowController::layoutContent() {
    const double w = contentView->width();
    const double h = contentView->height();
    segmented->setGeometry(editors::widgetRectFromBottomLeft(QRectF(14, h - 38, w - 28, 24), h));
    pageContainer->setGeometry(
        editors::widgetRectFromBottomLeft(QRectF(0, 0, w, std::max(h - 52, 0.0)), h));
    for (QWidget* page : pages) {
        page->setGeometry(pageContainer->rect());
    }
}

void HelpWindowController::showWindow() {
    const bool wasVisible = window_->isVisible();
    windowSetUp();
    if (!wasVisible) {
        if (const QScreen* screen = QGuiApplication::primaryScreen(); screen != nullptr) {
            QRect frame = window_->frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            window_->move(frame.topLeft());
        }
    }
    window_->show();
}

// Changing the tab re-enters this method through segmentChanged; the nested call finds the index
// already current, so the recursion ends there and the outer call repeats the same result. The
// range check also stops Left on page 0, which asks for -1.
void HelpWindowController::selectPage(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= pages.size()) {
        return;
    }
    if (segmented->currentIndex() != index) {
        segmented->setCurrentIndex(index);
    }
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i]->setVisible(static_cast<int>(i) == index);
    }
    // The shown page takes the keyboard, so that Up and Down scroll what is shown.
    if (auto* scroll = pages[index]->findChild<QScrollArea*>(); scroll != nullptr) {
        scroll->setFocus();
    }
}

void HelpWindowController::segmentChanged(int index) {
    selectPage(index);
}

void showHelp(std::unique_ptr<HelpWindowController>& controller, int pageIndex) {
    if (!controller) {
        controller = std::make_unique<HelpWindowController>();
    }
    // An index outside the pages still opens the window, on the page last shown.
    controller->showWindow();
    controller->selectPage(pageIndex);
    controller->window()->raise();
    controller->window()->activateWindow();
}

} // namespace wendlethorn::host
