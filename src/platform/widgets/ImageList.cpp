/*
 * Stores pictures as RGB32 and composes pairs of them pixel by pixel, caching each result under
 * the pair's zero-based positions. A Ref is resolved by indexOf first, so image and Overlay share
 * its range checks and exceptions, and a pair named by number or by key reaches the same cache
 * entry. Adding, clearing or changing a colour drops the whole cache.
 */
#include "platform/widgets/ImageList.h"

#include <stdexcept>

namespace talvira {
namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

// The alpha byte is ignored: 0xFFFF00FF and 0x00FF00FF are the same colour.
bool sameColour(QRgb a, QRgb b) {
    return (a & kRgbMask) == (b & kRgbMask);
}

} // namespace

QString ImageList::Ref::describe() const {
    if (const int* index = std::get_if<int>(&m_ref))
        return QStringLiteral("entry %1").arg(*index);
    return QStringLiteral("key \"%1\"").arg(std::get<QString>(m_ref));
}

void ImageList::add(const QImage& image, const QString& key) {
    m_entries.push_back(Entry{image.convertToFormat(QImage::Format_RGB32), key});
    m_composed.clear(); // the first picture sets the size of every composition
}

int ImageList::count() const {
    return static_cast<int>(m_entries.size());
}

void ImageList::clear() {
    m_entries.clear();
    // Positions are used again after a clear, so a kept pair would return an old picture.
    m_composed.clear();
}

void ImageList::setMaskColor(QRgb color) {
    m_mask = color;
    m_composed.clear();
}

void ImageList::setBackColor(QRgb color) {
    m_back = color;
    m_composed.clear();
}

QSize ImageList::imageSize() const {
    constexpr int kEmptyListSide = 128; // what an image list holding nothing says its images are
    return m_entries.empty() ? QSize(kEmptyListSide, kEmptyListSide)
                             : m_entries.front().image.size();
}

int ImageList::indexOf(const Ref& ref) const {
    if (const int* index = std::get_if<int>(&ref.m_ref)) {
        // With three entries, 1 to 3 pass and become positions 0 to 2.
        if (*index < 1 || *index > count())
            throw std::out_of_range(QStringLiteral("The image list has no entry %1 (it holds %2)")
                                        .arg(*index)
                                        .arg(count())
                                        .toStdString());
        return *index - 1;
    }
    const QString& key = std::get<QString>(ref.m_ref);
    for (size_t i = 0; i < m_entries.size(); ++i) {
        // An empty key matches no entry, and of duplicate keys the first added wins.
        if (!m_entries[i].key.isEmpty() && m_entries[i].key == key)
            return static_cast<int>(i);
    }
    throw std::out_of_range(
        QStringLiteral("The image list has no entry with the key \"%1\"").arg(key).toStdString());
}

// The reference points into the vector, so the next add or clear may invalidate it.
const QImage& ImageList::image(const Ref& ref) const {
    return m_entries[static_cast<size_t>(indexOf(ref))].image;
}

QImage ImageList::Overlay(const Ref& base, const Ref& top) const {
    const int b = indexOf(base);
    const int t = indexOf(top);
    auto [at, isNew] = m_composed.try_emplace({b, t});
    if (isNew)
        at->second = compose(m_entries[static_cast<size_t>(b)].image,
                             m_entries[static_cast<size_t>(t)].image);
    return at->second;
}

QImage ImageList::compose(const QImage& base, const QImage& top) const {
    // The first entry sets the size, so larger pictures are cropped at the right and bottom.
    const QSize size = imageSize();
    QImage out(size, QImage::Format_RGB32);
    // Entries are stored as RGB32, so their lines are read as they are. Pixels outside a
    // smaller picture count as transparent.
    auto lineOf = [](const QImage& image, int y) {
        return y < image.height() ? reinterpret_cast<const QRgb*>(image.constScanLine(y)) : nullptr;
    };
    for (int y = 0; y < size.height(); ++y) {
        const QRgb* b = lineOf(base, y);
        const QRgb* t = lineOf(top, y);
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            // With the default colours, a top pixel 0xFFFF00FF over base 0xFF123456 gives
            // 0xFF123456; if the base pixel is 0xFFFF00FF too, the result is 0xFFC0C0C0.
            QRgb p = (t && x < top.width()) ? t[x] : m_mask;
            if (sameColour(p, m_mask)) {
                p = (b && x < base.width()) ? b[x] : m_mask;
                if (sameColour(p, m_mask))
                    p = m_back;
            }
            line[x] = 0xFF000000 | (p & kRgbMask);
        }
    }
    return out;
}

} // namespace talvira
