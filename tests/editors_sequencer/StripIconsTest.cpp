// The strip's icons: drawn in white from the shipped SVG files or, without them, as stand-ins.
#include "EditorTestSupport.h"

#include "editors/sequencer/StripIcons.h"

#include <QPixmap>

#include <gtest/gtest.h>

namespace wendlethorn::editors::test {
namespace {

TEST(StripIcons, EveryIconIsWhiteOnTransparentAtTheAskedSize) {
    for (StripIcon icon : {StripIcon::lasso, StripIcon::sliders, StripIcon::musicNote,
                           StripIcon::gear, StripIcon::xmarkCircle}) {
        // The logical size is 24 and the device pixel ratio 2, so the pixmap must come back with
        // 24 * 2 = 48 pixels a side, which is the size checked below.
        const QImage image = stripIcon(icon, 24, 2.0)
                                 .pixmap(QSize(24, 24), 2.0)
                                 .toImage()
                                 .convertToFormat(QImage::Format_ARGB32);
        SCOPED_TRACE(static_cast<int>(icon));
        EXPECT_EQ(image.size(), QSize(48, 48));
        int opaque = 0;
        int transparent = 0;
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor c = image.pixelColor(x, y);
                // Pixels with an alpha from 1 to 200 are the soft edges of a shape. They count for
                // neither side and their colour is not checked.
                if (c.alpha() == 0) {
                    ++transparent;
                } else if (c.alpha() > 200) {
                    ++opaque;
                    EXPECT_TRUE(near(c, QColor(255, 255, 255), 2)) << x << "," << y;
                }
            }
        }
        // Of the 48 * 48 = 2304 pixels more than 40 must be solid and more than 400 empty, so a
        // blank image and a filled square both fail.
        EXPECT_GT(opaque, 40) << "something is drawn";
        EXPECT_GT(transparent, 400) << "around a transparent background";
    }
}

} // namespace
} // namespace wendlethorn::editors::test
