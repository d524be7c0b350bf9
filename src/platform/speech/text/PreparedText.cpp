/*
 * Looks up engine positions in the offset map, bringing out-of-range ones to its ends.
 */
#include "platform/speech/text/PreparedText.h"

#include <algorithm>
#include <cstddef>

namespace talvira {

int PreparedText::callerOffset(int enginePosition) const {
    if (utf16Offset.empty())
        return 0;
    // Position 1 reads entry 0; position 0 reads it too, and anything past the map reads the end
    // entry.
    const long index = std::clamp<long>(static_cast<long>(enginePosition) - 1, 0,
                                        static_cast<long>(utf16Offset.size()) - 1);
    return utf16Offset[static_cast<std::size_t>(index)];
}

} // namespace talvira
