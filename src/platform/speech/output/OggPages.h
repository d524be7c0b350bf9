#pragma once

// What both Ogg codecs' chunks build on: the stream their pages go into, their comment fields,
// and handing the bytes on.

#include "platform/speech/base/SpeechError.h"
#include "platform/speech/output/OggChunks.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <cstdint>
#include <ogg/ogg.h>
#include <vector>

namespace talvira::oggchunks {

inline SpeechError encoderError(const char* codec) {
    return SpeechError(SpeechError::kFile,
                       QStringLiteral("The %1 encoder failed").arg(QLatin1String(codec)));
}

// One logical Ogg stream, its pages appended to a byte buffer.
class OggPages {
public:
    OggPages() { ogg_stream_init(&m_stream, int(QRandomGenerator::global()->generate() >> 1)); }
    ~OggPages() { ogg_stream_clear(&m_stream); }
    OggPages(const OggPages&) = delete;
    OggPages& operator=(const OggPages&) = delete;

    // A header packet on pages of its own, as the headers must be.
    void header(const std::uint8_t* data, std::size_t bytes, std::vector<std::uint8_t>& out) {
        add(data, bytes, 0, false);
        flush(out);
    }
    // flushAfter: a page ends once its packets reach this many granules (0: as libogg fills).
    void packet(const std::vector<std::uint8_t>& data, std::int64_t granule, bool last,
                std::vector<std::uint8_t>& out, std::int64_t flushAfter = 0) {
        add(data.data(), data.size(), granule, last);
        if (last || (flushAfter > 0 && granule - m_pageGranule >= flushAfter)) {
            flush(out);
            m_pageGranule = granule;
            return;
        }
        ogg_page page;
        while (ogg_stream_pageout(&m_stream, &page) > 0) {
            append(page, out);
            m_pageGranule = ogg_page_granulepos(&page);
        }
    }

private:
    void add(const std::uint8_t* data, std::size_t bytes, std::int64_t granule, bool last) {
        ogg_packet p{};
        p.packet = const_cast<unsigned char*>(data);
        p.bytes = long(bytes);
        p.b_o_s = m_packets == 0;
        p.e_o_s = last;
        p.granulepos = granule;
        p.packetno = m_packets++;
        ogg_stream_packetin(&m_stream, &p);
    }
    void flush(std::vector<std::uint8_t>& out) {
        ogg_page page;
        while (ogg_stream_flush(&m_stream, &page) > 0)
            append(page, out);
    }
    static void append(const ogg_page& page, std::vector<std::uint8_t>& out) {
        out.insert(out.end(), page.header, page.header + page.header_len);
        out.insert(out.end(), page.body, page.body + page.body_len);
    }

    ogg_stream_state m_stream{};
    std::int64_t m_packets = 0;
    std::int64_t m_pageGranule = 0;
};

inline void putLittle(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(std::uint8_t(v >> (8 * i)));
}

inline std::vector<QByteArray> commentFields(const CommentTags& tags) {
    std::vector<QByteArray> fields;
    for (const auto& [key, value] : tags)
        if (!value.isEmpty())
            fields.push_back(key.toUtf8() + '=' + value.toUtf8());
    return fields;
}

inline void writeOut(std::vector<std::uint8_t>& bytes, const ByteSink& out) {
    if (!bytes.empty())
        out(bytes.data(), bytes.size());
    bytes.clear();
}

} // namespace talvira::oggchunks
