#pragma once

#include <QImage>
#include <QString>
#include <map>
#include <utility>
#include <variant>
#include <vector>

namespace talvira {

// A list of same-sized pictures numbered from 1, some also picked by a key, composed by
// Overlay: the top's mask-colour pixels are transparent, and where the base also has the mask
// colour the background colour shows. The mask colour in force when composing applies.
// Window thread only.
class ImageList {
public:
    // An entry picked by its number (from 1) or by its key.
    class Ref {
    public:
        Ref(int index) : m_ref(index) {}
        Ref(const QString& key) : m_ref(key) {}
        Ref(const char* key) : m_ref(QString::fromUtf8(key)) {}
        QString describe() const;

    private:
        friend class ImageList;
        std::variant<int, QString> m_ref;
    };

    // Adds an entry at the end (its number is count()); key may be empty.
    void add(const QImage& image, const QString& key = {});
    int count() const;
    void clear();
    // The image of an entry; throws std::out_of_range when there is none.
    const QImage& image(const Ref& ref) const;

    QRgb maskColor() const { return m_mask; }
    void setMaskColor(QRgb color);
    QRgb backColor() const { return m_back; }
    void setBackColor(QRgb color);
    // The list's image size, set by the first picture added (128 by 128 before that).
    QSize imageSize() const;

    // A new picture: base with top drawn over it. Throws std::out_of_range for a missing entry.
    // Each pair is composed once while the entries and colours stay as they are: a viseme
    // event asks for one of a few dozen pictures, thousands of times in a long text.
    QImage Overlay(const Ref& base, const Ref& top) const;

private:
    struct Entry {
        QImage image;
        QString key;
    };
    int indexOf(const Ref& ref) const;
    QImage compose(const QImage& base, const QImage& top) const;

    std::vector<Entry> m_entries;
    mutable std::map<std::pair<int, int>, QImage> m_composed;
    QRgb m_mask = 0xFFFF00FF;
    QRgb m_back = 0xFFC0C0C0;
};

} // namespace talvira
