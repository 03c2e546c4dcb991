// Both LV2 UI libraries in one host process without a Qt application of its own, embedded in X11
// windows as a DAW embeds them (run under Xvfb): in every order of opening, hiding, showing and
// closing one editor of each, every shown editor repaints and answers real pointer input (through
// the X server, sent with xdotool) while the host runs only the shown editors' idle calls, and the
// process ends normally.
#include "LilvTestHost.h"
#include "UILibraryHandle.h"
#include "extension/InstrumentLV2Description.h"
#include "extension/SequencerLV2Description.h"

#include <QApplication>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <gtest/gtest.h>

#include <lv2/atom/atom.h>
#include <lv2/ui/ui.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (None, True, False, Bool) that other headers use as names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace wendlethorn::test {
namespace {

using UILibrary = UILibraryHandle;

// What each editor is and how the test touches it.
struct EditorKind {
    const char* name;
    const char* libraryPath;
    const char* pluginURI;
    const char* bundle;
    QRect frame; // of the host's parent window on the screen
    bool drag;   // turn a knob; otherwise click a node of the grid
};

const std::array<EditorKind, 2> kKinds{{
    {"sequencer", WENDLETHORN_LV2_SEQUENCER_UI_LIBRARY, extension::kSequencerPluginURI,
     WENDLETHORN_LV2_SEQUENCER_BUNDLE "/", QRect(0, 0, 480, 360), false},
    {"instrument", WENDLETHORN_LV2_UI_LIBRARY, extension::kPluginURI, WENDLETHORN_LV2_BUNDLE "/",
     QRect(600, 0, 400, 220), true},
}};

// One editor in a parent window of the host's, recording every write to the plug-in.
class EmbeddedEditor {
public:
    EmbeddedEditor(Display* display, const UILibrary& library, const EditorKind& kind,
                   TestURIDMap& urids)
        : display_(display), descriptor_(library.descriptor), kind_(kind) {
        parent_ = XCreateSimpleWindow(display, DefaultRootWindow(display), kind.frame.x(),
                                      kind.frame.y(), static_cast<unsigned>(kind.frame.width()),
                                      static_cast<unsigned>(kind.frame.height()), 0, 0, 0);
        XMapWindow(display, parent_);
        XSync(display, False);
        parentFeature_ = {LV2_UI__parent, reinterpret_cast<void*>(parent_)};
        mapFeature_ = {LV2_URID__map, &urids.mapFeatureData};
        handle_ = descriptor_->instantiate(descriptor_, kind.pluginURI, kind.bundle, write, this,
                                           &widget_, features_.data());
    }
    ~EmbeddedEditor() {
        if (handle_ != nullptr) {
            descriptor_->cleanup(handle_);
        }
        XDestroyWindow(display_, parent_);
        XSync(display_, False);
    }
    EmbeddedEditor(const EmbeddedEditor&) = delete;
    EmbeddedEditor& operator=(const EmbeddedEditor&) = delete;

    [[nodiscard]] bool ok() const { return handle_ != nullptr; }
    [[nodiscard]] const EditorKind& kind() const { return kind_; }
    [[nodiscard]] bool shown() const { return shown_; }
    [[nodiscard]] std::size_t writes() const { return writes_; }

    // The host hides its window and stops calling this editor's idle, as Ardour does.
    void hide() {
        XUnmapWindow(display_, parent_);
        XSync(display_, False);
        shown_ = false;
    }
    void show() {
        XMapWindow(display_, parent_);
        XSync(display_, False);
        shown_ = true;
    }
    void idle() const {
        const auto* idle = static_cast<const LV2UI_Idle_Interface*>(
            descriptor_->extension_data(LV2_UI__idleInterface));
        if (idle != nullptr) {
            (void)idle->idle(handle_);
        }
    }

    // The parent window's pixels as the X server holds them.
    [[nodiscard]] std::vector<char> pixels() const {
        XSync(display_, False);
        XImage* image =
            XGetImage(display_, parent_, 0, 0, static_cast<unsigned>(kind_.frame.width()),
                      static_cast<unsigned>(kind_.frame.height()), AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {};
        }
        std::vector<char> bytes(image->data,
                                image->data + static_cast<std::ptrdiff_t>(image->bytes_per_line) *
                                                  image->height);
        XDestroyImage(image);
        return bytes;
    }

    // Where the gesture goes, in the parent window's pixels.
    [[nodiscard]] std::vector<QPoint> targets() const {
        if (kind_.drag) {
            return {QPoint(355, 133)}; // the Water knob
        }
        // Points over the grid's nodes: the pattern view is the editor's widget of that class.
        QWidget* editor = QWidget::find(reinterpret_cast<WId>(widget_));
        std::vector<QPoint> points;
        if (editor == nullptr) {
            return points;
        }
        for (QWidget* child : editor->findChildren<QWidget*>()) {
            if (std::strcmp(child->metaObject()->className(),
                            "wendlethorn::editors::PatternView") != 0) {
                continue;
            }
            const QRect view(child->mapTo(editor, QPoint(0, 0)), child->size());
            const int side = std::min(view.width(), view.height());
            const QPoint corner = view.center() - QPoint(side / 2, side / 2);
            for (int row = 0; row < 8; ++row) {
                for (int col = 0; col < 8; ++col) {
                    points.push_back(corner +
                                     QPoint((2 * col + 1) * side / 16, (2 * row + 1) * side / 16));
                }
            }
        }
        return points;
    }

    // Sends the gesture at a point through the X server; toward larger values when up is true.
    void gesture(QPoint at, bool up) const {
        const std::string window = std::to_string(parent_);
        const auto move = [&](int dx, int dy) {
            return " mousemove --sync --window " + window + " " + std::to_string(at.x() + dx) +
                   " " + std::to_string(at.y() + dy);
        };
        // From a corner no editor covers: a synchronous move to where the pointer already is
        // would wait for a motion that never comes.
        std::string command = "xdotool mousemove 1270 890" + move(0, 0);
        if (kind_.drag) {
            const int sign = up ? 1 : -1;
            command += " mousedown 1";
            for (int step = 1; step <= 8; ++step) {
                command += move(sign * 5 * step, -sign * 5 * step);
            }
            command += " mouseup 1";
        } else {
            command += " click 1";
        }
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

private:
    static void write(LV2UI_Controller controller, std::uint32_t, std::uint32_t, std::uint32_t,
                      const void*) {
        ++static_cast<EmbeddedEditor*>(controller)->writes_;
    }

    Display* display_;
    const LV2UI_Descriptor* descriptor_;
    const EditorKind& kind_;
    Window parent_ = 0;
    LV2_Feature parentFeature_{};
    LV2_Feature mapFeature_{};
    std::array<const LV2_Feature*, 3> features_{&parentFeature_, &mapFeature_, nullptr};
    LV2UI_Handle handle_ = nullptr;
    LV2UI_Widget widget_ = nullptr;
    bool shown_ = true;
    std::size_t writes_ = 0;
};

// The host's UI loop: the idle call of every shown editor, until `done` or `limit` has passed.
template <typename Done>
bool runShownEditorsUntil(const std::array<std::unique_ptr<EmbeddedEditor>, 2>& editors, Done done,
                          std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        for (const auto& e : editors) {
            if (e && e->shown()) {
                e->idle();
            }
        }
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

enum class Step { open, hide, show, close };
struct LifeStep {
    Step step;
    const char* name;
};
constexpr std::array<LifeStep, 4> kLife{
    {{Step::open, "open"}, {Step::hide, "hide"}, {Step::show, "show"}, {Step::close, "close"}}};

// Every interleaving of the two editors' lives: which editor takes each of the eight steps.
std::vector<std::array<int, 8>> interleavings() {
    std::vector<std::array<int, 8>> orders;
    for (unsigned mask = 0; mask < 256; ++mask) {
        if (__builtin_popcount(mask) != 4) {
            continue;
        }
        std::array<int, 8> order{};
        for (int i = 0; i < 8; ++i) {
            order[static_cast<std::size_t>(i)] = (mask >> i) & 1U;
        }
        orders.push_back(order);
    }
    return orders;
}

TEST(SharedUIApplication, EveryOrderOfOpeningHidingShowingAndClosingBothEditorsKeepsThemAlive) {
    if (std::getenv("DISPLAY") == nullptr) {
        GTEST_SKIP() << "needs an X server (run under xvfb-run)";
    }
    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    // An X error (say, a window read while the server unmaps it) fails the check, not the run.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    UILibrary sequencerUI(kKinds[0].libraryPath);
    UILibrary instrumentUI(kKinds[1].libraryPath);
    ASSERT_NE(sequencerUI.descriptor, nullptr);
    ASSERT_NE(instrumentUI.descriptor, nullptr);
    const std::array<const UILibrary*, 2> libraries{&sequencerUI, &instrumentUI};
    TestURIDMap urids;

    const auto orders = interleavings();
    ASSERT_EQ(orders.size(), 70U);
    for (const auto& order : orders) {
        std::array<std::unique_ptr<EmbeddedEditor>, 2> editors;
        std::array<std::size_t, 2> next{};
        std::array<std::vector<QPoint>, 2> targets;
        std::array<bool, 2> up{true, true};
        std::string trace;
        for (const int who : order) {
            const auto w = static_cast<std::size_t>(who);
            const LifeStep& life = kLife[next[w]++];
            trace += std::string(trace.empty() ? "" : ", ") + kKinds[w].name + " " + life.name;
            SCOPED_TRACE(trace);
            switch (life.step) {
            case Step::open:
                editors[w] =
                    std::make_unique<EmbeddedEditor>(display, *libraries[w], kKinds[w], urids);
                ASSERT_TRUE(editors[w]->ok());
                break;
            case Step::hide:
                editors[w]->hide();
                break;
            case Step::show:
                editors[w]->show();
                break;
            case Step::close:
                editors[w].reset();
                break;
            }
            ASSERT_EQ(QCoreApplication::instance() != nullptr, editors[0] || editors[1])
                << "the application lives exactly as long as an editor does";
            // Every shown editor draws and answers the pointer.
            for (std::size_t e = 0; e < editors.size(); ++e) {
                if (!editors[e] || !editors[e]->shown()) {
                    continue;
                }
                SCOPED_TRACE(kKinds[e].name);
                EmbeddedEditor& editor = *editors[e];
                ASSERT_TRUE(
                    runShownEditorsUntil(editors, [&] { return !editor.pixels().empty(); }));
                if (targets[e].empty()) {
                    targets[e] = editor.targets();
                }
                ASSERT_FALSE(targets[e].empty());
                // The sequencer's first gesture looks for a point on a node; it keeps that one.
                bool answered = false;
                for (std::size_t t = 0; t < targets[e].size() && !answered; ++t) {
                    const std::vector<char> before = editor.pixels();
                    const std::size_t writes = editor.writes();
                    editor.gesture(targets[e][t], up[e]);
                    // A point still being searched for gets a short wait: most miss the nodes.
                    const bool searching = targets[e].size() > 1;
                    answered = runShownEditorsUntil(
                        editors,
                        [&] { return editor.writes() > writes && editor.pixels() != before; },
                        std::chrono::milliseconds(searching ? 400 : 5000));
                    if (answered) {
                        targets[e] = {targets[e][t]};
                        up[e] = !up[e];
                    }
                }
                EXPECT_TRUE(answered) << "no write or no repaint after the gesture";
            }
        }
        ASSERT_EQ(QCoreApplication::instance(), nullptr);
    }
    XCloseDisplay(display);
}

} // namespace
} // namespace wendlethorn::test
