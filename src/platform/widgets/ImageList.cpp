#include "ImageList.h"

#include <stdexcept>

namespace talvira {
namespace {

constexpr QRgb kRgbMask = 0x00FFFFFF;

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
}

int ImageList::count() const {
    return static_cast<int>(m_entries.size());
}

void ImageList::clear() {
    m_entries.clear();
}

void ImageList::setMaskColor(QRgb color) {
    m_mask = color;
}

void ImageList::setBackColor(QRgb color) {
    m_back = color;
}

QSize ImageList::imageSize() const {
    return m_entries.empty() ? QSize(128, 128) : m_entries.front().image.size();
}

const ImageList::Entry& ImageList::entry(const Ref& ref) const {
    if (const int* index = std::get_if<int>(&ref.m_ref)) {
        if (*index < 1 || *index > count())
            throw std::out_of_range(QStringLiteral("The image list has no entry %1 (it holds %2)")
                                        .arg(*index)
                                        .arg(count())
                                        .toStdString());
        return m_entries[static_cast<size_t>(*index - 1)];
    }
    const QString& key = std::get<QString>(ref.m_ref);
    for (const Entry& e : m_entries) {
        if (!e.key.isEmpty() && e.key == key)
            return e;
    }
    throw std::out_of_range(
        QStringLiteral("The image list has no entry with the key \"%1\"").arg(key).toStdString());
}

const QImage& ImageList::image(const Ref& ref) const {
    return entry(ref).image;
}

QImage ImageList::Overlay(const Ref& base, const Ref& top) const {
    const QImage& b = entry(base).image;
    const QImage& t = entry(top).image;
    const QSize size = imageSize();
    QImage out(size, QImage::Format_RGB32);
    // Pixels outside a smaller picture count as transparent.
    auto pixelOf = [this](const QImage& image, int x, int y) {
        return (x < image.width() && y < image.height()) ? image.pixel(x, y) : m_mask;
    };
    for (int y = 0; y < size.height(); ++y) {
        QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            QRgb p = pixelOf(t, x, y);
            if (sameColour(p, m_mask)) {
                p = pixelOf(b, x, y);
                if (sameColour(p, m_mask))
                    p = m_back;
            }
            line[x] = 0xFF000000 | (p & kRgbMask);
        }
    }
    return out;
}

} // namespace talvira
