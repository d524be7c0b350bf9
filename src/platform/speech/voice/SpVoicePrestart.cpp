/*
 * Spawns the workers, then prefetches the sinks, with no SpVoice object needed yet.
 */
#include "platform/speech/output/PulseSinks.h"
#include "platform/speech/voice/SpVoice.h"
#include "platform/speech/workers/WorkerClient.h"

namespace talvira {

void SpVoice::prestartEngine() {
    WorkerClient::prestart();
    prefetchPulseSinks();
}

} // namespace talvira
