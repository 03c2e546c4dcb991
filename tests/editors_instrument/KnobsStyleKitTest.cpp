// Knob artwork: lookup order, aspect-fit sizing, missing images and the drawn radio images.
#include "editors/instrument/KnobsStyleKit.h"

#include "editors/common/ResourceFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

using wendlethorn::editors::KnobsStyleKit;
using wendlethorn::editors::ResourceFiles;

namespace {

// A resource folder of its own with images/ in it; it stops being a candidate once it is gone.
struct ScratchResources {
    // The folder is deleted together with this object. Nothing here takes it back out of
    // ResourceFiles, so a scratch folder has to live as long as the lookups that depend on it.
    QTemporaryDir dir;

    // QFile and QImage do not create missing folders, so images/ has to exist before addSvg or
    // addPng runs. The folder is registered while still empty; artwork written afterwards must be
    // found all the same.
    ScratchResources() {
        QDir(dir.path()).mkpath(QStringLiteral("images"));
        ResourceFiles::addFolder(dir.path());
    }

    // A failed ASSERT leaves this helper and not the calling test, which then goes on without the
    // file. The QFile destructor closes and flushes, so the artwork is complete on disk once this
    // returns.
    void addSvg(const QString& name, int w, int h) const {
        QFile file(dir.path() + QStringLiteral("/images/") + name + QStringLiteral(".svg"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // QString::arg replaces every occurrence of the lowest-numbered marker, so two calls fill
        // all the places. For 200 and 100 the viewBox becomes 0 0 200 100 and the red rectangle
        // covers it completely.
        file.write(QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' width='%1' "
                                  "height='%2' viewBox='0 0 %1 %2'><rect width='%1' "
                                  "height='%2' fill='#ff0000'/></svg>")
                       .arg(w)
                       .arg(h)
                       .toUtf8());
    }

    // The one colour fills the whole image, so a test can tell which file was loaded from a single
    // pixel. The .png suffix selects the format that QImage::save writes.
    void addPng(const QString& name, int w, int h, QColor colour) const {
        QImage image(w, h, QImage::Format_ARGB32);
        image.fill(colour);
        ASSERT_TRUE(
            image.save(dir.path() + QStringLiteral("/images/") + name + QStringLiteral(".png")));
    }
};

// Stops at the first pixel with any alpha. A null image has no pixels to visit and counts as
// transparent, so a test that cares about the size has to check it separately.
bool fullyTransparent(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (qAlpha(image.pixel(x, y)) != 0) {
                return false;
            }
        }
    }
    return true;
}

// Counts pixels with alpha of 129 or more, which leaves out the fainter half of antialiased edges.
// The count is in device pixels, not points.
int opaquePixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            count += qAlpha(image.pixel(x, y)) > 128 ? 1 : 0;
        }
    }
    return count;
}

} // namespace

TEST(KnobsStyleKit, NamedImagesKeepTheirAspectRatioInsideTheRequestedSize) {
    ScratchResources scratch;
    scratch.addSvg(QStringLiteral("TestSquareSvg"), 200, 200);
    scratch.addPng(QStringLiteral("TestSquarePng"), 200, 200, Qt::red);
    scratch.addSvg(QStringLiteral("TestWideSvg"), 200, 100);

    // The expected size uses the smaller of the two scale factors. For 200 x 100 in 100 x 20 they
    // are 0.5 and 0.2, so 0.2 wins and gives 40 x 20; for 200 x 200 in 100 x 50 it is 0.25, giving
    // 50 x 50.
    const struct {
        const char* name;
        QSizeF request;
        QSize expected;
    } cases[] = {
        {"TestSquareSvg", {100, 50}, {50, 50}}, {"TestSquarePng", {100, 50}, {50, 50}},
        {"TestSquareSvg", {40, 40}, {40, 40}},  {"TestSquarePng", {30, 300}, {30, 30}},
        {"TestWideSvg", {100, 100}, {100, 50}}, {"TestWideSvg", {100, 20}, {40, 20}},
    };
    for (const auto& c : cases) {
        const QImage image = KnobsStyleKit::namedImage(QString::fromLatin1(c.name),
                                                       c.request.width(), c.request.height());
        EXPECT_EQ(image.deviceIndependentSize().toSize(), c.expected) << c.name;
        // The middle is taken from the image's own width and height in device pixels, so the check
        // does not depend on the device pixel ratio. Red there shows that the artwork was really
        // drawn, not just sized.
        EXPECT_EQ(image.pixelColor(image.width() / 2, image.height() / 2), QColor(Qt::red))
            << c.name;
    }
}

TEST(KnobsStyleKit, AnImageWithoutASizeOfItsOwnFillsTheRequest) {
    // With a zero width or height there is no aspect ratio to keep, so the whole request comes
    // back. The last line is the ordinary case for contrast.
    EXPECT_EQ(KnobsStyleKit::aspectFitSize(QSizeF(0, 120), QSizeF(64, 48)), QSizeF(64, 48));
    EXPECT_EQ(KnobsStyleKit::aspectFitSize(QSizeF(120, 0), QSizeF(64, 48)), QSizeF(64, 48));
    EXPECT_EQ(KnobsStyleKit::aspectFitSize(QSizeF(200, 200), QSizeF(100, 50)), QSizeF(50, 50));
}

TEST(KnobsStyleKit, MissingOrUnreadableArtworkGivesATransparentImageOfTheRequestedSize) {
    ScratchResources scratch;
    // This file is found by name but cannot be decoded, a different path from a name that matches
    // no file.
    QFile broken(scratch.dir.path() + QStringLiteral("/images/TestBroken.png"));
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not an image");
    // Closing flushes the bytes, so the lookup below reads the finished file and not an empty one.
    broken.close();

    for (const char* name : {"TestNoSuchImage", "TestBroken", ""}) {
        const QImage image = KnobsStyleKit::namedImage(QString::fromLatin1(name), 100, 50);
        EXPECT_EQ(image.deviceIndependentSize().toSize(), QSize(100, 50)) << name;
        EXPECT_TRUE(fullyTransparent(image)) << name;
    }
    // A negative width cannot give an image of the requested size, so the result is a null image
    // instead of a transparent one.
    EXPECT_TRUE(KnobsStyleKit::namedImage(QStringLiteral("TestNoSuchImage"), -5, 40).isNull());
}

TEST(KnobsStyleKit, TheFirstFolderWinsAndAddedFoldersComeAfterTheShippedArtwork) {
    // Taken before this test adds its own folders, as the reference for the comparison further
    // down.
    const QImage shipped = KnobsStyleKit::imageOfEarth(QRectF(0, 0, 64, 64));
    {
        // Construction order is registration order, so swapping these two declarations would make
        // magenta the expected colour.
        ScratchResources first;
        ScratchResources second;
        first.addPng(QStringLiteral("TestTwiceShipped"), 10, 10, Qt::green);
        second.addPng(QStringLiteral("TestTwiceShipped"), 10, 10, Qt::magenta);
        const QImage image = KnobsStyleKit::namedImage(QStringLiteral("TestTwiceShipped"), 64, 64);
        EXPECT_EQ(image.pixelColor(32, 32), QColor(Qt::green));

        // A test binary runs from the build tree, whose source resources come before any
        // folder a host adds.
        first.addPng(QStringLiteral("EarthUnderlay"), 10, 10, Qt::green);
        // Compares the whole image: had the green EarthUnderlay been picked up, the result would
        // differ from the reference.
        EXPECT_EQ(KnobsStyleKit::imageOfEarth(QRectF(0, 0, 64, 64)), shipped);
    }
    // Once the scratch folders are gone their artwork is no longer found.
    EXPECT_TRUE(
        fullyTransparent(KnobsStyleKit::namedImage(QStringLiteral("TestTwiceShipped"), 64, 64)));
}

TEST(KnobsStyleKit, EveryKnobAndTheSplashHaveArtworkThatReadsAtSmallAndLargeSizes) {
    using ImageFunction = std::function<QImage(const QRectF&)>;
    const struct {
        const char* name;
        ImageFunction function;
    } images[] = {
        {"overlay", KnobsStyleKit::imageOfOverlay},
        {"earth", KnobsStyleKit::imageOfEarth},
        {"air", KnobsStyleKit::imageOfAir},
        {"fire", KnobsStyleKit::imageOfFire},
        {"water", KnobsStyleKit::imageOfWater},
        {"alacrity", KnobsStyleKit::imageOfAlacrity},
        {"bravado", KnobsStyleKit::imageOfBravado},
        {"chemistry", KnobsStyleKit::imageOfChemistry},
        {"dispersion", KnobsStyleKit::imageOfDispersion},
        {"splash", KnobsStyleKit::imageOfSplash},
    };
    for (const auto& entry : images) {
        for (const double side : {40.0, 200.0}) {
            const QImage image = entry.function(QRectF(0, 0, side, side));
            EXPECT_EQ(image.deviceIndependentSize(), QSizeF(side, side)) << entry.name;
            // The overlay is only a pointer; the underlays cover most of their square.
            const double share = opaquePixels(image) / (side * side);
            EXPECT_GT(share, 0.01) << entry.name << " at " << side;
            // The string_view makes this compare the text; two plain char pointers would be
            // compared by address.
            if (std::string_view(entry.name) != "overlay") {
                EXPECT_GT(share, 0.6) << entry.name << " at " << side;
            }
        }
    }
}

TEST(KnobsStyleKit, RadioImagesAreAWhiteRingWithADotWhenOn) {
    const QRectF frame(0, 0, 100, 60); // m = 60: ring diameter 54, line 4.8, dot diameter 30
    const QImage off = KnobsStyleKit::imageOfRadioOff(frame);
    const QImage on = KnobsStyleKit::imageOfRadioOn(frame);
    // The points below are raw pixel positions, which match the frame's coordinates just when the
    // image is exactly 100 x 60. A failure here ends the test before those pixels are read.
    ASSERT_EQ(off.size(), QSize(100, 60));
    ASSERT_EQ(on.size(), QSize(100, 60));

    const QPoint centre(50, 30);
    const QPoint onRing(50 + 27, 30);
    // The dot ends 15 from the centre and the ring's inner edge lies at 27 - 2.4 = 24.6, so a
    // point 20 out falls in the gap.
    const QPoint betweenDotAndRing(50 + 20, 30);
    const QPoint outside(5, 5);
    EXPECT_EQ(off.pixelColor(onRing), QColor(Qt::white));
    EXPECT_EQ(qAlpha(off.pixel(centre)), 0);
    EXPECT_EQ(qAlpha(off.pixel(outside)), 0);
    EXPECT_EQ(on.pixelColor(onRing), QColor(Qt::white));
    EXPECT_EQ(on.pixelColor(centre), QColor(Qt::white));
    // 13 from the centre is still inside the dot's radius of 15, so this checks the dot's extent
    // and not just its middle.
    EXPECT_EQ(on.pixelColor(centre + QPoint(13, 0)), QColor(Qt::white));
    EXPECT_EQ(qAlpha(on.pixel(betweenDotAndRing)), 0);
    EXPECT_EQ(qAlpha(on.pixel(outside)), 0);
}
