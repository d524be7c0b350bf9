#pragma once

#include <cstdio>
#include <cstdlib>

namespace talvira::fuzz {

// An invariant the code under test must keep; breaking it is a finding like any crash.
inline void require(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

} // namespace talvira::fuzz
