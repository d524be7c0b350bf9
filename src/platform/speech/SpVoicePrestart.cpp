#include "AudioOutput.h"
#include "SpVoice.h"
#include "WorkerClient.h"

namespace talvira {

void SpVoice::prestartEngine() {
    WorkerClient::prestart();
    prefetchPulseSinks();
}

} // namespace talvira
