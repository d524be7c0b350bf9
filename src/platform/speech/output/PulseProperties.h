#pragma once

#include <memory>

struct pa_proplist;

namespace talvira {

struct PulseProplistFree {
    void operator()(pa_proplist* list) const noexcept;
};
using PulseProplist = std::unique_ptr<pa_proplist, PulseProplistFree>;

// What a mixer and the desktop's policies read to tell our client and its stream apart from
// others: the program's id, icon and version on the client, and the stream's role. Null when
// PulseAudio cannot allocate one (the connection then goes on without them).
PulseProplist pulseClientProperties();
PulseProplist pulseStreamProperties();

} // namespace talvira
