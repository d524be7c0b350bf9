/*
 * Keeps a growing list of int offsets as runs of evenly spaced values. Appending stretches the
 * last run or opens another, so runs stay in index order, which the binary search on reading
 * relies on.
 */
#include "platform/speech/text/PositionMap.h"

#include <algorithm>

namespace talvira {

void PositionMap::push_back(int offset) {
    if (!m_runs.empty()) {
        Run& last = m_runs.back();
        const std::size_t length = m_size - last.first;
        // A lone entry fits any step, so the second one fixes it: after 5, 9 the step is 4, then
        // 13 extends the run while 10 opens a new one.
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

void PositionMap::pushConsecutive(int first, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        // The entry pushed last is first + i - 1: a run of at least two that steps by one
        // takes every later entry as it stands.
        if (i > 0 && m_size - m_runs.back().first >= 2 && m_runs.back().step == 1) {
            m_size += count - i;
            return;
        }
        push_back(first + static_cast<int>(i));
    }
}

int PositionMap::operator[](std::size_t i) const {
    // The search gives the first run starting after i, so the one before it covers i; the map must
    // not be empty.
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
