/*
 * Checks the character's pictures and the program's icon as they come out of the built-in
 * resources. The picture tests go through one table of names and permitted areas, reading a
 * resource either as raw bytes or through Character::loadResourcePicture, with the result turned
 * into RGB32 so that pixels compare directly. Magenta stands for transparent, and MICFULL is the
 * base under the mouths and eyes, so an overlay is judged both alone and against that base. The
 * resources have to be registered before the first read, which the suite's set-up does once.
 */
#include "monitor/Character.h"
#include "resources.h"

#include <QFile>
#include <QImage>
#include <QRect>
#include <QtEndian>

#include <gtest/gtest.h>

namespace talvira::test {
namespace {

struct Area {
    const char* name;
    int left, right, top, bottom; // both ends included
};

// The limits are outer bounds: a drawing may fill less but not reach past them. A mouth added here
// also changes the count of 12 that MouthOverlaysAreDifferentShapes asserts.
const Area kAreas[] = {
    {"MICFULL", 28, 88, 17, 127},     {"MIC2", 35, 87, 56, 99},
    {"MIC3", 34, 82, 58, 94},         {"MIC4", 33, 82, 59, 93},
    {"MIC5", 34, 81, 58, 95},         {"MIC6", 35, 80, 58, 93},
    {"MIC7", 34, 85, 60, 93},         {"MIC8", 33, 80, 59, 96},
    {"MIC9", 34, 87, 65, 94},         {"MIC10", 33, 79, 62, 96},
    {"MIC11", 33, 86, 60, 96},        {"MIC12", 34, 87, 63, 97},
    {"MIC13", 33, 87, 62, 100},       {"MICEYECLOSED", 36, 79, 33, 47},
    {"MICEYENARROW", 36, 77, 33, 49},
};

// The alpha byte is full because pixel() reports RGB32 pixels as opaque; without it no comparison
// would match.
constexpr QRgb kMagenta = 0xFFFF00FF;

// Reads little-endian whatever the host's byte order. Like the two readers below it checks no
// bounds, so the caller has to make sure that the bytes are there.
quint32 u32(const QByteArray& b, int at) {
    return qFromLittleEndian<quint32>(b.constData() + at);
}
qint32 i32(const QByteArray& b, int at) {
    return qFromLittleEndian<qint32>(b.constData() + at);
}
quint16 u16(const QByteArray& b, int at) {
    return qFromLittleEndian<quint16>(b.constData() + at);
}

class BitmapsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { talviraInitResources(); }
    static QImage picture(const char* name) {
        return Character::loadResourcePicture(QString::fromLatin1(name))
            .convertToFormat(QImage::Format_RGB32);
    }
};

TEST_F(BitmapsTest, ReadDirectlyAsTheImageReaderReadsThem) {
    for (const Area& a : kAreas) {
        SCOPED_TRACE(a.name);
        const QString path = QStringLiteral(":/bitmaps/") + QString::fromLatin1(a.name);
        // Qt's own BMP reader serves as the reference for the loader; both results are brought to
        // the same format before they are compared.
        const QImage reader = QImage(path, "BMP").convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(reader.isNull());
        EXPECT_EQ(picture(a.name), reader);
    }
}

TEST_F(BitmapsTest, AreUncompressedBottomUp24BitWithTheShortHeader) {
    for (const Area& a : kAreas) {
        SCOPED_TRACE(a.name);
        QFile file(QStringLiteral(":/bitmaps/") + QString::fromLatin1(a.name));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray b = file.readAll();
        // Stops here on a short file, since the reads below go to fixed offsets within these 54
        // bytes.
        ASSERT_GE(b.size(), 54);
        EXPECT_EQ(b.left(2), QByteArray("BM"));
        EXPECT_EQ(u32(b, 2), quint32(b.size()));
        EXPECT_EQ(u32(b, 10), 54u); // pixels right after the headers
        EXPECT_EQ(u32(b, 14), 40u); // the 40-byte info header
        EXPECT_EQ(i32(b, 18), 128);
        EXPECT_EQ(i32(b, 22), 128); // positive: rows bottom-up
        EXPECT_EQ(u16(b, 26), 1);
        EXPECT_EQ(u16(b, 28), 24);
        EXPECT_EQ(u32(b, 30), 0u); // no compression
        // A row of 128 pixels takes 384 bytes, already a multiple of 4, so there is no row padding
        // to add and the file is 49206 bytes long.
        EXPECT_EQ(b.size(), 54 + 128 * 128 * 3);
    }
}

TEST_F(BitmapsTest, EachLiesInsideItsAreaOverTheWholeCharacterWithCrispEdges) {
    const QImage full = picture("MICFULL");
    for (const Area& a : kAreas) {
        SCOPED_TRACE(a.name);
        const QImage img = picture(a.name);
        ASSERT_EQ(img.size(), QSize(128, 128));
        QRect drawn;
        int outsideFull = 0, nearMagenta = 0;
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x) {
                const QRgb p = img.pixel(x, y);
                if (p == kMagenta)
                    continue;
                // Grows from an empty rectangle to the bounds of the drawn pixels. QRect's right
                // and bottom are the last pixel inside, which matches the table's inclusive ends.
                drawn |= QRect(x, y, 1, 1);
                if (full.pixel(x, y) == kMagenta)
                    ++outsideFull;
                // Finds edges blended into the mask: a pixel of 230, 40, 230 is not exactly
                // magenta, so it would be drawn as a pink fringe instead of being left out.
                if (qRed(p) > 200 && qGreen(p) < 60 && qBlue(p) > 200)
                    ++nearMagenta;
            }
        // A picture that is magenta throughout leaves the rectangle empty, and its bounds would
        // then say nothing.
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_GE(drawn.left(), a.left);
        EXPECT_LE(drawn.right(), a.right);
        EXPECT_GE(drawn.top(), a.top);
        EXPECT_LE(drawn.bottom(), a.bottom);
        EXPECT_EQ(outsideFull, 0);
        EXPECT_EQ(nearMagenta, 0);
    }
}

TEST_F(BitmapsTest, MouthOverlaysAreDifferentShapes) {
    std::vector<QImage> mouths;
    for (const Area& a : kAreas) {
        if (QByteArray(a.name).startsWith("MICEYE") || QByteArray(a.name) == "MICFULL")
            continue;
        mouths.push_back(picture(a.name));
    }
    // The table's 15 entries less MICFULL and the two eye pictures.
    ASSERT_EQ(mouths.size(), 12u);
    const QImage full = picture("MICFULL");
    for (size_t i = 0; i < mouths.size(); ++i) {
        for (size_t j = i + 1; j < mouths.size(); ++j)
            EXPECT_NE(mouths[i], mouths[j]) << i << " " << j;
        // Each redraws the mouth, so it differs from the resting face under it.
        int changed = 0;
        // Adds 1 for a pixel that is drawn and unlike the base; one drawn in the base's own colour
        // does not count.
        for (int y = 0; y < 128; ++y)
            for (int x = 0; x < 128; ++x)
                changed +=
                    mouths[i].pixel(x, y) != kMagenta && mouths[i].pixel(x, y) != full.pixel(x, y);
        EXPECT_GT(changed, 20) << i;
    }
}

TEST_F(BitmapsTest, IconIsA32PixelPaletteImageWithTransparency) {
    const QImage icon(QStringLiteral(":/icons/talvira.png"));
    ASSERT_FALSE(icon.isNull());
    EXPECT_EQ(icon.size(), QSize(32, 32));
    EXPECT_EQ(icon.format(), QImage::Format_Indexed8);
    EXPECT_LE(icon.colorCount(), 16);
    EXPECT_EQ(qAlpha(icon.pixel(0, 0)), 0);
    const QRgb centre = icon.pixel(16, 16);
    EXPECT_EQ(qRed(centre), qGreen(centre)); // grey inside
    const QRgb lip = icon.pixel(16, 7);
    // A red of 180 with a green of 60 passes, as 180 > 120, while a grey cannot, its red and green
    // being equal.
    EXPECT_GT(qRed(lip), 2 * qGreen(lip)); // red mouth
}

} // namespace
} // namespace talvira::test
