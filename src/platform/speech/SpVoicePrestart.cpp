/*
 * Sets off the worker client's prestart, then the prefetch of PulseAudio's sinks.
 */
#include "platform/speech/PulseSinks.h"
#include "platform/speech/SpVoice.h"
#include "platform/speech/WorkerClient.h"

namespace talvira {

void SpVoice::prestartEngine() {
    WorkerClient::prestart();
    prefetchPulseSinks();
}

} // namespace talvira
