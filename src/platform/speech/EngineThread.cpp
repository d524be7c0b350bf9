#include "platform/speech/EngineState.h"

#include "platform/speech/LocaleText.h"
#include "platform/speech/RateMap.h"
#include "platform/speech/SpVoice.h"

#include <QFile>

#include <algorithm>
#include <limits>

namespace talvira {

using engine::Clock;
using engine::Segment;
using engine::Stream;

namespace {

constexpr int kWorkerPollMs = 4;   // how long one read from the worker may wait
constexpr int kIdlePollMs = 2;     // re-check of the play clock while audio drains
constexpr int kChunkMs = 4;        // one device write; the event clock is read between
constexpr int kDrainMs = 30;       // the tail left to the server's drain
constexpr int kLookaheadMs = 250;  // converted audio kept ready ahead of the device
constexpr int kClockPollUs = 1000; // how often the event clock reads the device clock
constexpr auto kWorkerHang = std::chrono::seconds(5);

} // namespace

// ---- engine thread -------------------------------------------------------------------------

void VoiceEngine::run() {
    State& s = *m_state;
    s.clockThread = std::thread([&s] { s.clockLoop(); });
    for (;;) {
        if (s.output)
            s.output->clearInterrupt();
        std::deque<std::shared_ptr<EngineCommand>> commands;
        {
            std::lock_guard lock(m_mutex);
            if (m_quit)
                break;
            commands.swap(m_commands);
        }
        for (const auto& command : commands) {
            s.handle(*command);
            s.finishCommand(*command);
        }
        s.step();
    }
    if (s.active && s.worker && !s.active->segment.done) {
        try {
            s.worker->cancel(s.active->segment.requestId);
        } catch (const SpeechError&) {
            // The worker is ended just below whether or not it took the cancel.
        }
    }
    {
        std::lock_guard lock(s.clockMutex);
        s.clockQuit = true;
    }
    s.clockWake.notify_all();
    s.clockThread.join();
    s.active.reset();
    s.queue.clear();
    // Closing the device drops what it holds; a flush first would wait on the server.
    s.closeOutput();
    s.worker.reset();
    {
        std::lock_guard lock(m_mutex);
        m_openStreams.clear();
        m_workerPid = 0;
    }
    m_progress.notify_all();
}

// The event clock: while a device plays, releases each event as soon as the device's clock has
// passed its frame, also while the engine thread is blocked handing audio to the device.
// PulseAudio's clock is read under its mainloop lock, so reading it here is safe.
void VoiceEngine::State::clockLoop() {
    std::unique_lock lock(clockMutex);
    while (!clockQuit) {
        if (!output || !output->isDevice() || scheduler.empty()) {
            clockWake.wait(lock);
            continue;
        }
        try {
            for (auto& entry : scheduler.takeDue(std::min(output->playedBytes(), releaseLimit)))
                releaseEntry(entry);
        } catch (const SpeechError&) {
            // the engine thread meets the same failure and ends the stream
        }
        clockWake.wait_for(lock, std::chrono::microseconds(kClockPollUs));
    }
}

void VoiceEngine::State::schedule(std::int64_t position, EngineEvent ev, int textIndex) {
    {
        std::lock_guard lock(clockMutex);
        scheduler.add(position, std::move(ev), textIndex);
    }
    clockWake.notify_all();
}

void VoiceEngine::State::dropUnplayed() {
    std::lock_guard lock(clockMutex);
    scheduler.dropUnplayed();
}

void VoiceEngine::State::finishCommand(EngineCommand& command) {
    {
        std::lock_guard lock(e.m_mutex);
        command.done = true;
    }
    e.m_progress.notify_all();
}

void VoiceEngine::State::streamClosed(int streamNum) {
    {
        std::lock_guard lock(e.m_mutex);
        auto& open = e.m_openStreams;
        open.erase(std::remove(open.begin(), open.end(), streamNum), open.end());
    }
    e.m_progress.notify_all();
}

void VoiceEngine::State::waitForWork(int ms) {
    std::unique_lock lock(e.m_mutex);
    auto ready = [&] { return !e.m_commands.empty() || e.m_quit; };
    if (ms < 0)
        e.m_wake.wait(lock, ready);
    else
        e.m_wake.wait_for(lock, std::chrono::milliseconds(ms), ready);
}

void VoiceEngine::State::handle(EngineCommand& command) {
    try {
        switch (command.kind) {
        case EngineCommand::Kind::Speak: {
            if (command.purge)
                purge();
            SpeakRequest& request = command.request;
            if (!request.prepared && request.text.isEmpty())
                return;
            // With nothing else to play, open the output now so that a missing device fails
            // the Speak call itself.
            if (!active && queue.empty() && (!output || !(outputSpec == request.output))) {
                try {
                    openOutput(request.output);
                } catch (const SpeechError& err) {
                    command.error = err.what();
                    streamClosed(request.streamNum);
                    return;
                }
            }
            queue.push_back(std::move(request));
            return;
        }
        case EngineCommand::Kind::Pause:
            paused = true;
            if (output)
                output->setPaused(true);
            return;
        case EngineCommand::Kind::Resume:
            paused = false;
            lastWorkerMessage = Clock::now();
            if (output)
                output->setPaused(false);
            return;
        case EngineCommand::Kind::Skip:
            command.result = skip(command.value);
            return;
        case EngineCommand::Kind::Rate:
            if (command.value == rate)
                return;
            rate = command.value;
            // Heard within a fraction of a second: synthesis restarts at the word being heard.
            if (active && active->hasText && !active->segment.decoding && !active->segment.done)
                restartAt(heard.load());
            return;
        case EngineCommand::Kind::Volume:
            volume = command.value;
            if (active && active->segment.converter)
                active->segment.converter->setGain(volume / 100.0);
            return;
        case EngineCommand::Kind::OutputChanged:
            if (!active && queue.empty() && output && !output->isDevice())
                closeOutput();
            return;
        }
    } catch (const SpeechError& err) {
        fail(err.what());
        closeOutput();
    }
}

void VoiceEngine::State::openOutput(const OutputSpec& spec) {
    closeOutput();
    std::unique_ptr<AudioOutput> out =
        spec.file ? openFileOutput(spec.file) : openPulseOutput(spec.sinkName, spec.format, 20);
    if (paused)
        out->setPaused(true);
    {
        std::lock_guard clock(clockMutex);
        output = std::move(out);
    }
    outputSpec = spec;
    std::lock_guard lock(e.m_mutex);
    e.m_interrupt = [out = output.get()] { out->interrupt(); };
}

void VoiceEngine::State::closeOutput() {
    flushOwed = false;
    {
        std::lock_guard lock(e.m_mutex);
        e.m_interrupt = nullptr;
    }
    {
        std::lock_guard clock(clockMutex);
        output.reset();
    }
    outputSpec = {};
}

std::int64_t VoiceEngine::State::played() {
    return output ? output->playedBytes() : 0;
}

EngineEvent VoiceEngine::State::event(std::int64_t streamPos, EngineEvent::Payload payload) const {
    return EngineEvent{active ? active->request.streamNum : 0, streamPos, std::move(payload)};
}

std::int64_t VoiceEngine::State::streamBytes() const {
    if (!active || !output)
        return 0;
    return std::max<std::int64_t>(0, output->writtenBytes() - active->outBase);
}

std::int64_t VoiceEngine::State::positionOf(std::int64_t sample) const {
    const Segment& seg = active->segment;
    if (!seg.converter || !output)
        return seg.baseBytes;
    return seg.baseBytes + seg.converter->outputFrameFor(sample) * output->format().bytesPerFrame();
}

// The device still holds the audio of a stream that was ended. Done after the commands that
// ended it have been answered, and given up for a while when another command comes, so the
// window never waits on the sound server for it.
void VoiceEngine::State::flushEnded() {
    if (!output) {
        flushOwed = false;
        return;
    }
    try {
        if (output->tryFlush())
            flushOwed = false;
    } catch (const SpeechError& err) {
        fail(err.what());
        closeOutput();
    }
}

void VoiceEngine::State::step() {
    if (flushOwed) {
        flushEnded();
        return;
    }
    if (!active) {
        if (!queue.empty() && !paused) {
            startStream();
            return;
        }
        // A file is finished with once its streams are done; the device stays open.
        if (queue.empty() && output && !output->isDevice())
            closeOutput();
        waitForWork(-1);
        return;
    }
    try {
        releaseDue();
        if (paused) {
            waitForWork(5);
            return;
        }
        // Keep a short stretch of audio (and so its events) ahead of what the device has
        // taken, reading from the worker only while that stretch is short.
        const std::size_t unwritten = active->pending.size() - active->pendingAt;
        if (!active->segment.done &&
            (unwritten < lookaheadBytes() || !output->isDevice() || phonemeWaitsNearby())) {
            if (readWorker(unwritten > 0 ? 0 : kWorkerPollMs) || unwritten == 0)
                return;
        }
        if (unwritten > 0) {
            writeSome();
            return;
        }
        if (!active->segment.done)
            return;
        const std::int64_t unplayed = output->writtenBytes() - played();
        if (unplayed <= 0) {
            finishStream();
            return;
        }
        // The last few milliseconds: let the server say when they have played, since an
        // interpolated clock may stop short of the end once the stream runs dry.
        const PcmFormat format = output->format();
        if (unplayed <= std::int64_t(format.bytesPerFrame()) * format.rate * kDrainMs / 1000) {
            output->drain();
            std::unique_lock lock(e.m_mutex);
            if (e.m_commands.empty() && !e.m_quit) {
                lock.unlock();
                finishStream();
            }
            return;
        }
        waitForWork(kIdlePollMs);
    } catch (const SpeechError& err) {
        // The output failed (device gone, file not writable); it is opened anew next time.
        fail(err.what());
        closeOutput();
    }
}

void VoiceEngine::State::releaseEntry(EventScheduler::Entry& entry) {
    if (entry.event.is<EngineEvent::Word>() && entry.textIndex >= 0)
        heard.store(entry.textIndex);
    post(std::move(entry.event));
}

void VoiceEngine::State::releaseDue() {
    std::lock_guard lock(clockMutex);
    if (scheduler.empty())
        return;
    for (auto& entry : scheduler.takeDue(std::min(played(), releaseLimit)))
        releaseEntry(entry);
}

// Events reach the window in stream-position order only if none can still come before them.
// The worker sends each event before the audio it stands in, so what can still come is the
// level of the block under way and a phoneme waiting for the next one (for its duration).
void VoiceEngine::State::updateReleaseLimit() {
    std::int64_t limit = std::numeric_limits<std::int64_t>::max();
    if (active && !active->segment.done) {
        const Segment& seg = active->segment;
        std::int64_t frame = seg.levelStart;
        if (seg.heldPhoneme)
            frame = std::min(frame, seg.heldPhoneme->sample);
        limit = active->outBase + positionOf(frame);
    }
    std::lock_guard lock(clockMutex);
    releaseLimit = limit;
}

void VoiceEngine::State::startStream() {
    auto stream = std::make_unique<Stream>();
    stream->request = std::move(queue.front());
    queue.pop_front();
    const int streamNum = stream->request.streamNum;
    if (!output || !(outputSpec == stream->request.output)) {
        try {
            openOutput(stream->request.output);
        } catch (const SpeechError& err) {
            post({streamNum, 0, EngineEvent::StartStream{}});
            post({streamNum, 0, EngineEvent::EndStream{}});
            post({streamNum, 0, EngineEvent::Failed{QString::fromUtf8(err.what())}});
            streamClosed(streamNum);
            return;
        }
    }
    stream->outBase = output->writtenBytes();
    stream->voice = stream->request.voiceToken;
    active = std::move(stream);
    Stream& st = *active;
    schedule(st.outBase, event(0, EngineEvent::StartStream{}));
    if (st.request.voiceId != lastVoiceId && st.voice)
        schedule(st.outBase, event(0, EngineEvent::VoiceChange{st.voice}));
    lastVoiceId = st.request.voiceId;
    if (st.request.prepared) {
        st.prepared = std::move(*st.request.prepared);
        st.request.prepared.reset();
        st.text = st.request.text;
        setText();
    } else {
        startSegment(0, true);
    }
}

void VoiceEngine::State::setText() {
    Stream& st = *active;
    st.hasText = true;
    st.sentences = enginetext::sentenceStarts(st.prepared.utf8, st.prepared.ssml);
    if (st.prepared.ssml)
        st.switches = enginetext::voiceSwitches(st.prepared.utf8);
    if (st.prepared.utf8.empty()) {
        st.segment = Segment{};
        st.segment.done = true;
        updateReleaseLimit();
        return;
    }
    startSegment(0, false);
}

bool VoiceEngine::State::ensureWorker() {
    if (worker && worker->alive())
        return true;
    worker.reset();
    try {
        worker = WorkerClient::start();
    } catch (const SpeechError& err) {
        fail(err.what());
        return false;
    }
    std::lock_guard lock(e.m_mutex);
    e.m_workerPid = worker->pid();
    return true;
}

void VoiceEngine::State::startSegment(int fromIndex, bool decoding) {
    Stream& st = *active;
    st.segment = Segment{};
    Segment& seg = st.segment;
    seg.requestId = nextRequest++;
    seg.decoding = decoding;
    seg.startIndex = fromIndex;
    seg.baseBytes = streamBytes();
    heard.store(fromIndex);
    updateReleaseLimit();
    if (!ensureWorker())
        return;
    lastWorkerMessage = Clock::now();
    try {
        if (decoding) {
            worker->decodeFile(seg.requestId, QFile::encodeName(st.request.text).toStdString());
            return;
        }
        seg.inRate = worker->sampleRate();
        seg.converter = std::make_unique<Converter>(seg.inRate, 1, output->format());
        seg.converter->setGain(volume / 100.0);
        const RateSetting r = rateSetting(rate);
        SynthSettings settings;
        settings.voiceId = st.request.voiceId;
        settings.wordsPerMinute = r.wordsPerMinute;
        settings.wordGap10ms = r.wordGap10ms;
        settings.punctuation = st.request.flags & SpVoice::kNLPSpeakPunc;
        if (fromIndex == 0) {
            worker->speakText(seg.requestId, st.prepared.utf8, st.prepared.ssml, settings);
        } else {
            const std::string text =
                enginetext::textFrom(st.prepared.utf8, st.prepared.ssml, fromIndex, seg.prefix);
            worker->speakText(seg.requestId, text, st.prepared.ssml, settings);
        }
    } catch (const SpeechError& err) {
        workerFailed(err.what());
    }
}

// A phoneme is raised once the next one tells its duration. A long one (the pause at a sentence
// end) would outlast the look-ahead and be raised late: read on until it is complete, before
// its frame is written.
bool VoiceEngine::State::phonemeWaitsNearby() const {
    const Segment& seg = active->segment;
    return seg.heldPhoneme &&
           active->outBase + positionOf(seg.heldPhoneme->sample) <
               output->writtenBytes() + static_cast<std::int64_t>(lookaheadBytes());
}

std::size_t VoiceEngine::State::lookaheadBytes() const {
    const PcmFormat format = output->format();
    return static_cast<std::size_t>(format.bytesPerFrame()) *
           static_cast<std::size_t>(format.rate * kLookaheadMs / 1000);
}

bool VoiceEngine::State::readWorker(int timeoutMs) {
    std::optional<WorkerMessage> message;
    try {
        message = worker->next(timeoutMs);
    } catch (const SpeechError& err) {
        workerFailed(err.what());
        return true;
    }
    if (!message) {
        if (Clock::now() - lastWorkerMessage > kWorkerHang) {
            workerFailed("The speech engine stopped responding and was ended");
            return true;
        }
        return false;
    }
    lastWorkerMessage = Clock::now();
    if (message->kind == WorkerMessage::Kind::Died) {
        workerFailed(message->error);
        return true;
    }
    if (message->requestId != active->segment.requestId)
        return true; // the tail of a cancelled request
    switch (message->kind) {
    case WorkerMessage::Kind::Audio:
        onAudio(*message);
        break;
    case WorkerMessage::Kind::Event:
        onEvent(message->event);
        break;
    case WorkerMessage::Kind::Done:
        onDone();
        break;
    case WorkerMessage::Kind::Error:
        if (active->segment.decoding &&
            message->errorKind == WorkerMessage::ErrorKind::NotSoundFile)
            onFileNotSound();
        else
            fail(message->error);
        break;
    case WorkerMessage::Kind::Died:
        break;
    }
    if (active)
        updateReleaseLimit();
    return true;
}

void VoiceEngine::State::onDone() {
    Stream& st = *active;
    Segment& seg = st.segment;
    if (seg.heldPhoneme) {
        emitPhoneme(*seg.heldPhoneme, seg.inFrames, std::string());
        seg.heldPhoneme.reset();
    }
    // Marks after the last word (or that espeak-ng dropped) stand where the audio ends.
    if (st.hasText)
        raiseMarksBefore(std::numeric_limits<int>::max(), positionOf(seg.inFrames));
    if (seg.converter) {
        flushLevel();
        compactPending();
        seg.converter->finish(st.pending);
    }
    seg.done = true;
}

void VoiceEngine::State::onFileNotSound() {
    Stream& st = *active;
    QFile file(st.request.text);
    if (!file.open(QIODevice::ReadOnly)) {
        fail(QStringLiteral("Cannot open %1: %2")
                 .arg(st.request.text, file.errorString())
                 .toStdString());
        return;
    }
    const QString text = decodeLocaleBytes(file.readAll());
    const bool xml = SpVoice::readsAsXml(text, st.request.flags);
    try {
        st.prepared = xml ? prepareXmlText(text, st.request.startState) : preparePlainText(text);
    } catch (const SpeechError& err) {
        fail(err.what());
        return;
    }
    st.text = text;
    setText();
}

void VoiceEngine::State::compactPending() {
    Stream& st = *active;
    if (st.pendingAt == 0)
        return;
    if (st.pendingAt >= st.pending.size()) {
        st.pending.clear();
    } else {
        st.pending.erase(st.pending.begin(),
                         st.pending.begin() + static_cast<std::ptrdiff_t>(st.pendingAt));
    }
    st.pendingAt = 0;
}

void VoiceEngine::State::writeSome() {
    Stream& st = *active;
    const std::size_t left = st.pending.size() - st.pendingAt;
    std::size_t bytes = left;
    if (output->isDevice()) {
        const PcmFormat format = output->format();
        const std::size_t chunk =
            static_cast<std::size_t>(format.bytesPerFrame()) *
            static_cast<std::size_t>(std::max(1, format.rate * kChunkMs / 1000));
        bytes = std::min(left, chunk);
    }
    st.pendingAt += output->write(st.pending.data() + st.pendingAt, bytes);
    if (st.pendingAt >= st.pending.size()) {
        st.pending.clear();
        st.pendingAt = 0;
    }
    lastWorkerMessage = Clock::now();
}

void VoiceEngine::State::finishStream() {
    std::lock_guard lock(clockMutex);
    for (auto& entry : scheduler.takeAll())
        releaseEntry(entry);
    const int streamNum = active->request.streamNum;
    post(event(streamBytes(), EngineEvent::EndStream{}));
    active.reset();
    streamClosed(streamNum);
}

void VoiceEngine::State::endStreamNow() {
    Stream& st = *active;
    if (worker && !st.segment.done) {
        try {
            worker->cancel(st.segment.requestId);
        } catch (const SpeechError&) {
            // A worker that cannot take the cancel is gone; the next read reports its death.
        }
    }
    flushOwed = output != nullptr;
    st.pending.clear();
    st.pendingAt = 0;
    dropUnplayed();
    finishStream();
}

void VoiceEngine::State::fail(const std::string& description) {
    // Posted before the stream ends: ending it wakes WaitUntilDone, and a caller that then
    // handles what is queued (the save) must find the failure there, or it keeps a cut file.
    post({0, 0, EngineEvent::Failed{QString::fromStdString(description)}});
    if (active)
        endStreamNow();
}

void VoiceEngine::State::workerFailed(const std::string& description) {
    worker.reset();
    {
        std::lock_guard lock(e.m_mutex);
        e.m_workerPid = 0;
    }
    fail(description);
}

void VoiceEngine::State::purge() {
    if (active)
        endStreamNow();
    for (const SpeakRequest& request : queue)
        streamClosed(request.streamNum);
    queue.clear();
}

void VoiceEngine::State::restartAt(int index) {
    Stream& st = *active;
    if (worker && !st.segment.done) {
        try {
            worker->cancel(st.segment.requestId);
        } catch (const SpeechError&) {
            // A worker that cannot take the cancel is gone; the next read reports its death.
        }
    }
    output->flush();
    st.pending.clear();
    st.pendingAt = 0;
    dropUnplayed();
    st.lastWordPos = -1;
    const auto& marks = st.prepared.bookmarks;
    st.nextMark = static_cast<std::size_t>(
        std::lower_bound(marks.begin(), marks.end(), index,
                         [](const PreparedText::Bookmark& m, int i) { return m.index < i; }) -
        marks.begin());
    st.nextSwitch = 0;
    while (st.nextSwitch < st.switches.size() && st.switches[st.nextSwitch].index <= index)
        ++st.nextSwitch;
    startSegment(index, false);
}

int VoiceEngine::State::skip(int count) {
    if (!active || !active->hasText || active->segment.decoding)
        return 0;
    Stream& st = *active;
    const auto& starts = st.sentences;
    const int current =
        std::max(0, static_cast<int>(std::upper_bound(starts.begin(), starts.end(), heard.load()) -
                                     starts.begin()) -
                        1);
    const int size = static_cast<int>(starts.size());
    int target = std::max(0, current + count);
    if (target >= size) {
        endStreamNow();
        return size - current;
    }
    restartAt(starts[static_cast<std::size_t>(target)]);
    return target - current;
}

} // namespace talvira
