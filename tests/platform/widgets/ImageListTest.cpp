/*
 * Checks how ImageList composes two of its pictures into a new one. Overlay() takes two entries,
 * each named by its number counted from 1 or by its key, and draws the second over the first.
 * Pixels in the mask colour count as transparent, and where both pictures are transparent the
 * background colour shows.
 */
#include "platform/widgets/ImageList.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <stdexcept>

namespace talvira {
namespace {

// The colours are 0xAARRGGBB with full alpha, which is also what pixel() gives for an RGB32 image,
// so they can be compared directly.
constexpr QRgb kMagenta = 0xFFFF00FF;
constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGreen = 0xFF00FF00;
constexpr QRgb kBlue = 0xFF0000FF;
constexpr QRgb kGrey = 0xFF808080;

// A 2 by 2 picture, pixels in reading order.
QImage picture(std::initializer_list<QRgb> pixels) {
    QImage image(2, 2, QImage::Format_RGB32);
    int i = 0;
    for (QRgb p : pixels) {
        // The remainder is the column and the quotient the row: the third pixel, i = 2, lands at x
        // = 0, y = 1.
        image.setPixel(i % 2, i / 2, p);
        ++i;
    }
    return image;
}

std::vector<QRgb> pixels(const QImage& image) {
    std::vector<QRgb> out;
    // Rows outside, columns inside: the same reading order that picture() fills in.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            out.push_back(image.pixel(x, y));
    return out;
}

TEST(ImageList, OverlayDrawsTopOverBaseWithMaskAndBackground) {
    ImageList list;
    list.add(picture({kMagenta, kRed, kMagenta, kBlue}), QStringLiteral("BASE"));
    list.add(picture({kMagenta, kMagenta, kGreen, kMagenta}));
    list.setMaskColor(kMagenta);
    list.setBackColor(kGrey);

    // Pixel by pixel: both transparent gives grey, red shows through from the base, the top's
    // green covers a transparent base, and blue shows through.
    EXPECT_EQ(pixels(list.Overlay("BASE", 2)), (std::vector<QRgb>{kGrey, kRed, kGreen, kBlue}));
    // A picture over itself: its transparent pixels show the background.
    EXPECT_EQ(pixels(list.Overlay(1, "BASE")), (std::vector<QRgb>{kGrey, kRed, kGrey, kBlue}));
    // The result is a new picture; the entries are unchanged.
    EXPECT_EQ(pixels(list.image(1)), (std::vector<QRgb>{kMagenta, kRed, kMagenta, kBlue}));
}

TEST(ImageList, MaskColourInForceWhenComposingApplies) {
    ImageList list;
    list.add(picture({kBlue, kRed, kBlue, kRed}));
    list.add(picture({kRed, kGreen, kGreen, kRed}));
    list.setBackColor(kGrey);

    list.setMaskColor(kRed);
    EXPECT_EQ(pixels(list.Overlay(1, 2)), (std::vector<QRgb>{kBlue, kGreen, kGreen, kGrey}));
    list.setMaskColor(kBlue);
    // With blue as the mask the top has no transparent pixel left, so it covers the base
    // completely. The same two entries gave another result under red, so the mask cannot have been
    // applied when they were added.
    EXPECT_EQ(pixels(list.Overlay(1, 2)), (std::vector<QRgb>{kRed, kGreen, kGreen, kRed}));
    // A later background colour applies to the next composition as well.
    list.setMaskColor(kRed);
    list.setBackColor(kMagenta);
    EXPECT_EQ(pixels(list.Overlay(1, 2))[3], kMagenta);
}

TEST(ImageList, MissingEntriesThrowWithADescription) {
    ImageList list;
    list.add(picture({kRed, kRed, kRed, kRed}), QStringLiteral("MICFULL"));
    list.add(picture({kRed, kRed, kRed, kRed}));
    // With two entries, 0, 3 and -1 lie outside the valid numbers 1 and 2, and "micfull" shows
    // that keys are case-sensitive. Each reference is tried in both positions.
    for (const ImageList::Ref& ref :
         {ImageList::Ref(0), ImageList::Ref(3), ImageList::Ref(-1), ImageList::Ref("micfull"),
          ImageList::Ref(""), ImageList::Ref("MICEYECLOSED")}) {
        SCOPED_TRACE(ref.describe().toStdString());
        EXPECT_THROW(list.Overlay(ref, 1), std::out_of_range);
        EXPECT_THROW(list.Overlay(1, ref), std::out_of_range);
    }
    try {
        list.Overlay(1, 7);
        FAIL();
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "The image list has no entry 7 (it holds 2)");
    }
    EXPECT_NO_THROW(list.Overlay("MICFULL", 2));
}

} // namespace
} // namespace talvira
