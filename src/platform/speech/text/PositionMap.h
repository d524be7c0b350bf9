#pragma once

#include <cstddef>
#include <vector>

namespace talvira {

// A non-decreasing list of offsets kept as runs of equal steps: text maps one code point to
// one or two UTF-16 units and markup many code points to one offset, so a book-length text
// needs a handful of runs where one entry per character would take megabytes.
class PositionMap {
public:
    void push_back(int offset);
    // push_back(first), push_back(first + 1) ... count entries, in constant time once the
    // last run steps by one.
    void pushConsecutive(int first, std::size_t count);
    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    int operator[](std::size_t i) const;
    int back() const { return (*this)[m_size - 1]; }
    std::vector<int> toVector() const;
    std::size_t runCount() const { return m_runs.size(); }

private:
    struct Run {
        std::size_t first; // the index of the run's first entry
        int offset;        // its value
        int step;          // what each later entry of the run adds
    };
    std::vector<Run> m_runs;
    std::size_t m_size = 0;
};

} // namespace talvira
