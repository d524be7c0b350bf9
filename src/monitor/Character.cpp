#include "monitor/Character.h"

#include "monitor/ActivityLog.h"
#include "platform/speech/base/SpeechError.h"
#include "platform/widgets/MessageBoxes.h"

#include <QCheckBox>
#include <QFile>
#include <QHash>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QThread>

#include <array>
#include <cstdint>
#include <mutex>

namespace talvira {
namespace {

struct PictureEntry {
    const char* resource;
    const char* key;
};

// The 24 entries in the order they are added; entry n draws the mouth of viseme n.
constexpr std::array<PictureEntry, 24> kEntries{{
    {"MICFULL", "MICFULL"},
    {"MIC11", nullptr},
    {"MIC11", nullptr},
    {"MIC11", nullptr},
    {"MIC10", nullptr},
    {"MIC11", nullptr},
    {"MIC9", nullptr},
    {"MIC2", nullptr},
    {"MIC13", nullptr},
    {"MIC9", nullptr},
    {"MIC12", nullptr},
    {"MIC11", nullptr},
    {"MIC9", nullptr},
    {"MIC3", nullptr},
    {"MIC6", nullptr},
    {"MIC7", nullptr},
    {"MIC8", nullptr},
    {"MIC5", nullptr},
    {"MIC4", nullptr},
    {"MIC7", nullptr},
    {"MIC9", nullptr},
    {"MIC11", nullptr},
    {"MICEYECLOSED", "MICEYECLOSED"},
    {"MICEYENARROW", "MICEYENARROW"},
}};

const QString kLoadFailureTitle = QStringLiteral("Расмларни юклашда хато булди");
const QString kRangeFailure =
    QStringLiteral("Гапиришга жуда куп нарса бердингиз. Чакагим огриб кетади-ку.");

// The text handed to Speak has CR LF between the box's paragraphs, where the document counts
// one separator: a spoken position is the document position plus the number of paragraph
// breaks before it. Blocks are found by number, so this stays logarithmic in the text's size.
int spokenStartOfBlock(const QTextBlock& block) {
    return block.position() + block.blockNumber();
}

// The document position of a spoken position; -1 when it lies outside the text. A position
// between the CR and the LF of a break maps to the end of the paragraph.
int documentPosition(const QTextDocument* doc, qint64 spoken) {
    if (spoken < 0)
        return -1;
    int lo = 0;
    int hi = doc->blockCount() - 1;
    while (lo < hi) {
        const int mid = lo + (hi - lo + 1) / 2;
        if (spokenStartOfBlock(doc->findBlockByNumber(mid)) <= spoken)
            lo = mid;
        else
            hi = mid - 1;
    }
    const QTextBlock block = doc->findBlockByNumber(lo);
    const qint64 offset = spoken - spokenStartOfBlock(block);
    const int textLength = block.length() - 1;
    const bool last = !block.next().isValid();
    if (offset <= textLength)
        return block.position() + static_cast<int>(offset);
    if (!last)
        return block.position() + textLength;
    return -1;
}

std::uint32_t little32(const QByteArray& b, int at) {
    const auto* p = reinterpret_cast<const unsigned char*>(b.constData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
           std::uint32_t(p[3]) << 24;
}

// The character's own bitmaps are uncompressed 24-bit bottom-up ones with the 40-byte header;
// read directly they cost microseconds where the image reader's plugin probing costs a
// fifth of a millisecond each, twenty-four times at start-up. Anything else: a null image.
QImage decodePlainBitmap(const QByteArray& bytes) {
    if (bytes.size() < 54 || bytes[0] != 'B' || bytes[1] != 'M' || little32(bytes, 14) != 40)
        return {};
    const auto width = static_cast<std::int32_t>(little32(bytes, 18));
    const auto height = static_cast<std::int32_t>(little32(bytes, 22));
    const std::uint32_t planesAndDepth = little32(bytes, 26);
    if (width <= 0 || width > 4096 || height <= 0 || height > 4096 ||
        planesAndDepth != (1u | 24u << 16) || little32(bytes, 30) != 0)
        return {};
    const qint64 offset = little32(bytes, 10);
    const qint64 stride = (qint64(width) * 3 + 3) & ~qint64(3);
    if (offset < 54 || offset + stride * height > bytes.size())
        return {};
    QImage image(width, height, QImage::Format_RGB32);
    const auto* pixels = reinterpret_cast<const unsigned char*>(bytes.constData()) + offset;
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = pixels + stride * (height - 1 - y);
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            line[x] = qRgb(row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    }
    return image;
}

} // namespace

Character::Character(QLabel* mouthPicture, QPlainTextEdit* mainTextBox,
                     QCheckBox* isFileNameCheckBox, ActivityLog& log, MessageBoxes& boxes)
    : m_picture(mouthPicture), m_text(mainTextBox), m_isFilename(isFileNameCheckBox), m_log(log),
      m_boxes(boxes), m_loader(&Character::loadResourcePicture) {
    // The picture is shown from its top-left corner and clipped by the box.
    m_picture->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_picture->setScaledContents(false);
}

QImage Character::loadResourcePicture(const QString& resource) {
    // The resources never change while the program runs: a bitmap used by several entries
    // is decoded once and shared, as a copy of the picture would be.
    static std::mutex mutex;
    static QHash<QString, QImage> decoded;
    const std::lock_guard lock(mutex);
    if (const auto known = decoded.constFind(resource); known != decoded.cend())
        return *known;
    const QString path = QStringLiteral(":/bitmaps/") + resource;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        const QImage plain = decodePlainBitmap(file.readAll());
        if (!plain.isNull())
            return decoded.insert(resource, plain).value();
    }
    QImage image(path, "BMP");
    if (image.isNull())
        throw SpeechError(
            kResourceNotFound,
            QStringLiteral("The picture resource \"%1\" cannot be loaded").arg(resource));
    return image;
}

void Character::prepareResourcePictures() {
    for (const PictureEntry& e : kEntries) {
        try {
            (void)loadResourcePicture(QString::fromLatin1(e.resource));
        } catch (const SpeechError&) {
            // LoadMouthPictures meets it again and reports it.
        }
    }
}

void Character::setPictureLoader(PictureLoader loader) {
    m_loader = std::move(loader);
}

void Character::LoadMouthPictures() {
    try {
        for (const PictureEntry& e : kEntries) {
            const QImage image = m_loader(QString::fromLatin1(e.resource));
            m_images.add(image, e.key ? QString::fromLatin1(e.key) : QString());
        }
    } catch (const SpeechError& error) {
        m_boxes.show(error.description() + QLatin1Char(':') + QString::number(error.number()),
                     kLoadFailureTitle, MessageBoxes::Icon::None);
    } catch (const std::exception& error) {
        m_boxes.show(QString::fromUtf8(error.what()) + QLatin1Char(':') +
                         QString::number(SpeechError::kGeneric),
                     kLoadFailureTitle, MessageBoxes::Icon::None);
    }
}

ImageList& Character::MouthImgList() {
    return m_images;
}

void Character::ShowRestingPicture() {
    showPicture(m_images.Overlay("MICFULL", "MICFULL"));
}

void Character::showPicture(const QImage& picture) {
    // Bounded by the few dozen pairs; stale keys pile up only when the colours change.
    if (m_pixmaps.size() > 256)
        m_pixmaps.clear();
    auto [at, isNew] = m_pixmaps.try_emplace(picture.cacheKey());
    if (isNew)
        at->second = QPixmap::fromImage(picture);
    if (m_holds > 0)
        m_heldPicture = at->second;
    else
        m_picture->setPixmap(at->second); // QLabel skips a pixmap it already shows
}

void Character::holdUpdates() {
    ++m_holds;
}

void Character::releaseUpdates() {
    if (m_holds == 0 || --m_holds > 0)
        return;
    if (m_heldPicture)
        m_picture->setPixmap(*m_heldPicture);
    m_heldPicture.reset();
    if (m_heldSelection)
        applySelection(*m_heldSelection);
    m_heldSelection.reset();
}

void Character::ShowVisemePicture(int visemeId) {
    Q_ASSERT(QThread::currentThread() == m_picture->thread());
    const int v = visemeId == 0 ? 1 : visemeId;
    QImage picture = m_images.Overlay("MICFULL", v);
    const int r = v % 6;
    if (r == 2)
        picture = m_images.Overlay("MICFULL", "MICEYECLOSED");
    else if (r == 5)
        picture = m_images.Overlay("MICFULL", "MICEYENARROW");
    showPicture(picture);
}

int Character::spokenTextLength(const QPlainTextEdit* box) {
    if (!box)
        return 0;
    const QTextDocument* doc = box->document();
    // characterCount includes the final paragraph separator the document always has.
    return doc->characterCount() - 1 + (doc->blockCount() - 1);
}

void Character::SelectSpokenRange(int start, int length) {
    Q_ASSERT(QThread::currentThread() == m_text->thread());
    if (m_isFilename->checkState() != Qt::Unchecked)
        return;
    const QTextDocument* doc = m_text->document();
    const qint64 total = spokenTextLength(m_text);
    const int from = start <= total ? documentPosition(doc, start) : -1;
    if (from < 0) {
        m_log.AppendLogLine(kRangeFailure, QString());
        return;
    }
    const qint64 end = static_cast<qint64>(start) + length;
    const int to = (length >= 0 && end <= total) ? documentPosition(doc, end) : -1;
    // A bad end leaves the caret at the start, as far as the selection got.
    if (to < 0)
        m_log.AppendLogLine(kRangeFailure, QString());
    if (m_holds > 0)
        m_heldSelection = Selection{from, to};
    else
        applySelection(Selection{from, to});
}

void Character::applySelection(const Selection& selection) {
    QTextCursor cursor(m_text->document());
    cursor.setPosition(selection.from);
    const int block = cursor.blockNumber();
    if (selection.to >= 0)
        cursor.setPosition(selection.to, QTextCursor::KeepAnchor);
    m_text->setTextCursor(cursor);
    // After the move: moving the selection measures the old one to repaint it, which shapes
    // the block it leaves again.
    releaseSpokenBlockBehind(block);
}

void Character::releaseSpokenBlockBehind(int currentBlock) {
    if (m_spokenBlock >= 0 && m_spokenBlock != currentBlock) {
        QTextDocument* doc = m_text->document();
        const QTextBlock behind = doc->findBlockByNumber(m_spokenBlock);
        // A paragraph whose layout the box keeps (a very long one) would be laid out whole
        // again at once, which is what the box keeps it to avoid.
        if (behind.isValid() && behind.layout() && !behind.layout()->cacheEnabled()) {
            // Laid out again without its glyph cache, which frees its shaped text; painted
            // again on demand. One character: the plain text layout takes a dirty range as as
            // many characters removed and added, twice its length, and a range reaching into
            // the next block only clears the lines and keeps the shaped text (a book's save
            // kept some 5 MB of it from one save to the next).
            behind.layout()->setCacheEnabled(false);
            if (behind.length() > 1)
                doc->markContentsDirty(behind.position(), 1);
        }
    }
    m_spokenBlock = currentBlock;
}

} // namespace talvira
