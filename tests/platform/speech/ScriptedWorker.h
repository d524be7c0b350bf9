/*
 * Plays the part of a speech worker from a list of steps, with no second process. A request is
 * recorded in the shared script, answered with steps there, and queued in the worker under the
 * request's id; next() then works off the front of the queue by sending, waiting, dying or
 * hanging. The script's mutex guards what the workers share and each worker's own mutex guards its
 * queue. The two are taken one after the other and not together, so they cannot block each other.
 */
#pragma once

#include "platform/speech/workers/WorkerClient.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace talvira::test {

// An engine worker in this process that answers as the test tells it: messages, delays, a death
// or a hang, so the engine thread's handling of each can be checked in milliseconds. The script
// is shared by the test and every worker made from it (the engine owns the workers). Any thread:
// everything under the script's mutex.
class WorkerScript : public std::enable_shared_from_this<WorkerScript> {
public:
    static constexpr int kRate = 22050;
    static constexpr int kFramesPerWord = 2205; // 100 ms of audio for each word

    struct Request {
        std::uint32_t id = 0;
        bool decoding = false;
        // The text to speak or, when decoding is set, the path of the file.
        std::string text;
        SynthSettings settings;
    };
    struct Step {
        enum class Kind { Send, Wait, Die, Hang };
        Kind kind = Kind::Send;
        WorkerMessage message;              // Send; its requestId is filled in
        std::chrono::milliseconds wait{0};  // Wait: nothing comes for this long
        std::string error = "The scripted worker died"; // Die
    };
    using Answer = std::function<std::vector<Step>(const Request&)>;

    // A Word event at the start of each space-separated word of a plain text, its 100 ms of
    // a loud tone, and Done.
    static std::vector<Step> speakWords(const Request& request) {
        // For "Hi all" the steps are a Word at sample 0, position 1, length 2; its audio; a Word
        // at sample 2205, position 4, length 3; its audio; and Done. Lengths are counted in bytes,
        // which are code points in ASCII text.
        std::vector<Step> steps;
        std::int64_t sample = 0;
        int position = 1; // 1-based code points
        std::size_t at = 0;
        const std::string& text = request.text;
        while (at < text.size()) {
            while (at < text.size() && text[at] == ' ') {
                ++at;
                ++position;
            }
            // Trailing spaces end the loop without a word. An empty text gives Done alone.
            if (at >= text.size())
                break;
            std::size_t end = text.find(' ', at);
            if (end == std::string::npos)
                end = text.size();
            // The event goes ahead of its word's audio, and sample counts only the audio of the
            // words before it.
            steps.push_back(
                send(event(SynthEvent::Type::Word, sample, position, static_cast<int>(end - at))));
            steps.push_back(send(audio(kFramesPerWord)));
            sample += kFramesPerWord;
            position += static_cast<int>(end - at);
            at = end;
        }
        steps.push_back(send(done()));
        return steps;
    }

    // The message keeps id 0 until the worker's queue() stamps it.
    static Step send(WorkerMessage message) { return Step{Step::Kind::Send, std::move(message)}; }
    static Step wait(std::chrono::milliseconds ms) {
        Step step;
        step.kind = Step::Kind::Wait;
        step.wait = ms;
        return step;
    }
    static Step die(std::string error = "The scripted worker died") {
        Step step;
        step.kind = Step::Kind::Die;
        step.error = std::move(error);
        return step;
    }
    static Step hang() {
        Step step;
        step.kind = Step::Kind::Hang;
        return step;
    }
    static WorkerMessage audio(int frames, std::int16_t level = 16000) {
        WorkerMessage::Audio a;
        a.sampleRate = kRate;
        a.pcm.resize(static_cast<std::size_t>(frames));
        // A square wave: 25 samples at -level, then 25 at +level, so 50 to a period, or 441 Hz at
        // kRate.
        for (std::size_t i = 0; i < a.pcm.size(); ++i)
            a.pcm[i] = (i / 25) % 2 ? level : static_cast<std::int16_t>(-level);
        return WorkerMessage{0, std::move(a)};
    }
    static WorkerMessage event(SynthEvent::Type type, std::int64_t sample, int position = 0,
                               int length = 0, std::string name = {}) {
        return WorkerMessage{0, SynthEvent{type, sample, position, length, std::move(name)}};
    }
    static WorkerMessage done() { return WorkerMessage{0, WorkerMessage::Done{}}; }

    // The voices the script's next workers have (by default two of one engine at kRate).
    void setVoices(std::vector<VoiceInfo> voices) {
        std::lock_guard lock(m_mutex);
        m_voices = std::move(voices);
    }
    void answerWith(Answer answer) {
        std::lock_guard lock(m_mutex);
        // Read afresh for each request, so it also changes workers already made. An empty function
        // brings speakWords back.
        m_answer = std::move(answer);
    }
    std::vector<Request> requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    std::vector<std::uint32_t> cancels() const {
        std::lock_guard lock(m_mutex);
        return m_cancels;
    }
    int workersMade() const {
        std::lock_guard lock(m_mutex);
        return m_made;
    }

    std::unique_ptr<WorkerClient> makeWorker();
    // For SynthesisRun and CommandLoop: each call makes the next worker.
    std::function<std::unique_ptr<WorkerClient>()> starter() {
        // The returned function shares ownership and keeps the script alive. The script must
        // itself be held by a shared_ptr, or shared_from_this throws.
        return [self = shared_from_this()] { return self->makeWorker(); };
    }

private:
    friend class ScriptedWorker;
    std::vector<Step> answerFor(const Request& request) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        // The answer runs with the script's mutex held, so it must not call requests(), cancels()
        // or any other method that locks the script; that would deadlock. The request is already
        // recorded by then.
        return m_answer ? m_answer(request) : speakWords(request);
    }
    void cancelled(std::uint32_t id) {
        std::lock_guard lock(m_mutex);
        m_cancels.push_back(id);
    }

    mutable std::mutex m_mutex;
    std::vector<VoiceInfo> m_voices = {
        {"test/one", "Scripted One", "en", "scripted", kRate},
        {"test/two", "Scripted Two", "en", "scripted", kRate}};
    Answer m_answer;
    std::vector<Request> m_requests;
    std::vector<std::uint32_t> m_cancels;
    int m_made = 0;
};

// One worker of a script. One caller at a time (the engine thread, or a save's piece thread).
class ScriptedWorker final : public WorkerClient {
public:
    ScriptedWorker(std::shared_ptr<WorkerScript> script, pid_t pid)
        : m_script(std::move(script)), m_pid(pid) {
        // Goes through m_script because the parameter has been moved from. The voices are copied
        // once, so setVoices does not reach this worker and voices() can return a reference
        // without a lock.
        std::lock_guard lock(m_script->m_mutex);
        m_voices = m_script->m_voices;
    }

    const std::vector<VoiceInfo>& voices() const override { return m_voices; }
    int sampleRate(const std::string& voiceId) const override {
        for (const VoiceInfo& v : m_voices)
            if (v.id == voiceId && v.sampleRate > 0)
                return v.sampleRate;
        // An unknown voice, or one without a positive rate, gets the default.
        return WorkerScript::kRate;
    }

    void speakText(std::uint32_t requestId, const std::string& utf8, bool,
                   const SynthSettings& settings) override {
        queue({requestId, false, utf8, settings});
    }
    void decodeFile(std::uint32_t requestId, const std::string& path) override {
        queue({requestId, true, path, {}});
    }
    void cancel(std::uint32_t requestId) override {
        // Recorded even when the worker is dead or hanging, so a test can see that the cancel was
        // sent.
        m_script->cancelled(requestId);
        std::lock_guard lock(m_mutex);
        if (m_dead || m_hanging)
            return;
        // As a real worker, it stops the request at once: what the request had still to do goes.
        if (!m_steps.empty() && m_steps.front().message.requestId == requestId)
            m_waitUntil.reset();
        // Every step carries its request's id, so pending waits, deaths and hangs go as well as
        // messages. A wait already running was reset just above, while the front step still showed
        // whose it was; otherwise its end time would pass to the next Wait.
        std::erase_if(m_steps, [&](const WorkerScript::Step& s) {
            return s.message.requestId == requestId;
        });
        WorkerScript::Step done = WorkerScript::send(WorkerScript::done());
        done.message.requestId = requestId;
        // The Done goes behind any steps of other requests, and it is sent even if this request
        // had nothing left.
        m_steps.push_back(std::move(done));
        m_wake.notify_all();
    }

    std::optional<WorkerMessage> next(int timeoutMs) override {
        using Clock = std::chrono::steady_clock;
        std::unique_lock lock(m_mutex);
        // A negative timeout means no deadline.
        const auto deadline = timeoutMs < 0 ? Clock::time_point::max()
                                            : Clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // Death comes before the queue: steps left over are not delivered, and every later
            // call reports Died again.
            if (m_dead) {
                return WorkerMessage{0, WorkerMessage::Died{m_deathReason}};
            }
            if (!m_hanging && !m_steps.empty()) {
                WorkerScript::Step& step = m_steps.front();
                switch (step.kind) {
                case WorkerScript::Step::Kind::Send: {
                    // Moved out before pop_front destroys the step.
                    WorkerMessage m = std::move(step.message);
                    m_steps.pop_front();
                    return m;
                }
                case WorkerScript::Step::Kind::Wait:
                    // The wait starts when it first reaches the front in next(), not when it is
                    // queued, and it carries over between calls. With a wait of 250 ms and calls
                    // of next(100) one after another, two come back empty and the third gets past
                    // it.
                    if (!m_waitUntil)
                        m_waitUntil = Clock::now() + step.wait;
                    if (Clock::now() >= *m_waitUntil) {
                        m_waitUntil.reset();
                        m_steps.pop_front();
                        continue;
                    }
                    break;
                case WorkerScript::Step::Kind::Die:
                    // The loop goes round once more and reports the death from the top.
                    m_dead = true;
                    m_deathReason = step.error;
                    continue;
                case WorkerScript::Step::Kind::Hang:
                    // The queue is not looked at again. From now on next() ends only by its
                    // timeout or by terminate().
                    m_hanging = true;
                    continue;
                }
            }
            // Sleeps until the caller's deadline or the end of the running wait, whichever is
            // sooner.
            auto until = deadline;
            if (!m_hanging && m_waitUntil && *m_waitUntil < until)
                until = *m_waitUntil;
            // Tested after the queue, so next(0) still delivers a message that is ready.
            if (Clock::now() >= deadline)
                return std::nullopt;
            m_wake.wait_until(lock, until);
        }
    }
    bool alive() const override {
        std::lock_guard lock(m_mutex);
        return !m_dead;
    }
    pid_t pid() const override { return m_pid; }
    // Wakes a next() blocked in another thread, which then reports Died. A worker already dead
    // keeps its first reason.
    void terminate() override {
        std::lock_guard lock(m_mutex);
        if (!m_dead)
            m_deathReason = "killed";
        m_dead = true;
        m_wake.notify_all();
    }

private:
    void queue(WorkerScript::Request request) {
        // Asked before this worker's own mutex is taken, since answerFor locks the script.
        std::vector<WorkerScript::Step> steps = m_script->answerFor(request);
        std::lock_guard lock(m_mutex);
        for (WorkerScript::Step& step : steps) {
            // Overwrites whatever id the answer gave, for all kinds of step, which is what
            // cancel() goes by.
            step.message.requestId = request.id;
            m_steps.push_back(std::move(step));
        }
        m_wake.notify_all();
    }

    const std::shared_ptr<WorkerScript> m_script;
    const pid_t m_pid;
    std::vector<VoiceInfo> m_voices;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<WorkerScript::Step> m_steps;
    // Set only while a Wait step is at the front and has begun.
    std::optional<std::chrono::steady_clock::time_point> m_waitUntil;
    bool m_dead = false;
    bool m_hanging = false;
    std::string m_deathReason;
};

// Defined down here because it needs the complete ScriptedWorker.
inline std::unique_ptr<WorkerClient> WorkerScript::makeWorker() {
    pid_t pid = 0;
    {
        // The lock ends with this block, because the worker's constructor takes the same mutex.
        // The first worker gets pid 70001, the next 70002.
        std::lock_guard lock(m_mutex);
        pid = 70000 + ++m_made;
    }
    return std::make_unique<ScriptedWorker>(shared_from_this(), pid);
}

} // namespace talvira::test
