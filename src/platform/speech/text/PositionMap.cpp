#include "platform/speech/text/PositionMap.h"

#include <algorithm>

namespace talvira {

void PositionMap::push_back(int offset) {
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        const std::size_t length = m_size - last.first;
        if (length == 1) {
            last.step = offset - last.offset;
            ++m_size;
            return;
        }
        if (last.offset + static_cast<long long>(last.step) * static_cast<long long>(length) ==
            offset) {
            ++m_size;
            return;
        }
    }
    m_runs.push_back(Run{m_size, offset, 0});
    ++m_size;
}

int PositionMap::operator[](std::size_t i) const {
    auto run = std::upper_bound(m_runs.begin(), m_runs.end(), i,
                                [](std::size_t index, const Run& r) { return index < r.first; });
    --run;
    return run->offset + run->step * static_cast<int>(i - run->first);
}

std::vector<int> PositionMap::toVector() const {
    std::vector<int> out;
    out.reserve(m_size);
    for (std::size_t i = 0; i < m_size; ++i)
        out.push_back((*this)[i]);
    return out;
}

} // namespace talvira
