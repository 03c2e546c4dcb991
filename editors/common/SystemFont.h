// The application's font at a pixel size and weight, as the program's windows set their text.
#pragma once

#include <QFont>
#include <QGuiApplication>

namespace wendlethorn::editors {

[[nodiscard]] inline QFont systemFont(int pixels, QFont::Weight weight = QFont::Normal) {
    QFont font = QGuiApplication::font();
    font.setPixelSize(pixels);
    font.setWeight(weight);
    return font;
}

} // namespace wendlethorn::editors
