// The LV2 UI: Qt application handling, embedding and the port traffic of the instrument editor.
#include "extension/ui/InstrumentLV2UI.h"

#include "editors/common/ResourceFiles.h"
#include "editors/instrument/WendlethornInstrumentAUViewControllerMac.h"
#include "extension/LV2Features.h"
#include "extension/ui/UIApplication.h"

#include <QApplication>
#include <QWindow>

#include <cstring>

namespace wendlethorn::extension {

std::unique_ptr<InstrumentLV2UI> InstrumentLV2UI::create(const char* bundlePath,
                                                         LV2UI_Write_Function write,
                                                         LV2UI_Controller controller,
                                                         LV2UI_Widget* widget,
                                                         const LV2_Feature* const* features) {
    auto self = std::make_unique<InstrumentLV2UI>(Key{});
    self->ownsApplication_ = acquireUIApplication();

    // The knob artwork inside the bundle.
    if (bundlePath != nullptr && *bundlePath != '\0')
        editors::ResourceFiles::addFolder(QString::fromUtf8(bundlePath));

    self->access_ = std::make_shared<PortParameterAccess>(write, controller);
    self->editor_ = std::make_unique<editors::WendlethornInstrumentAUViewControllerMac>();
    self->editor_->resize(kWidth, kHeight);
    self->editor_->setAudioUnit(self->access_);

    const auto parent = reinterpret_cast<WId>(findFeature(features, LV2_UI__parent));
    if (parent != 0) {
        self->hostWindow_.reset(QWindow::fromWinId(parent));
        self->editor_->winId();
        self->editor_->windowHandle()->setParent(self->hostWindow_.get());
    }
    self->editor_->show();
    if (widget != nullptr)
        *widget = reinterpret_cast<LV2UI_Widget>(self->editor_->winId());

    if (const auto* hostResize =
            static_cast<const LV2UI_Resize*>(findFeature(features, LV2_UI__resize));
        hostResize != nullptr && hostResize->ui_resize != nullptr)
        hostResize->ui_resize(hostResize->handle, kWidth, kHeight);
    return self;
}

InstrumentLV2UI::InstrumentLV2UI(Key) {}

InstrumentLV2UI::~InstrumentLV2UI() {
    editor_.reset();
    hostWindow_.reset();
    access_.reset();
    if (ownsApplication_)
        releaseUIApplication();
}

void InstrumentLV2UI::portEvent(std::uint32_t port, std::uint32_t bufferSize, std::uint32_t format,
                                const void* buffer) {
    if (format != 0 || bufferSize != sizeof(float) || buffer == nullptr)
        return;
    float value = 0;
    std::memcpy(&value, buffer, sizeof value);
    access_->portChanged(port, value);
}

int InstrumentLV2UI::idle() {
    if (ownsApplication_)
        QApplication::processEvents();
    return 0;
}

int InstrumentLV2UI::resize(int width, int height) {
    if (width <= 0 || height <= 0)
        return 1;
    editor_->resize(width, height);
    return 0;
}

} // namespace wendlethorn::extension
