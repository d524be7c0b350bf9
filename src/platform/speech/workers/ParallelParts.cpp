#include "platform/speech/workers/ParallelParts.h"

#include "platform/speech/workers/WorkerHang.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace talvira {

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxWorkers = 8;
constexpr int kPollMs = 50; // how often a busy worker's thread looks for the end
// Pieces of some 40 to 100 words: at 22 kHz a piece of 600 code points is about 1.5 MB of
// audio, so the few that wait for the writer stay small, and a few of them per worker keep
// every core busy to the last one.
constexpr int kMinPiece = 250;
constexpr int kMaxPiece = 600;
constexpr int kPiecesPerWorker = 4;
// The smallest piece, about a sentence: the first, and the last ones.
constexpr int kSmallestPiece = 80;
// A text of no more pieces than this many windows of pieces that may start (some 3,000 words)
// may start a piece of one long sentence anywhere in it.
constexpr std::size_t kShortTextWindows = 4;
// Answers handed to the reader at once: what one read of the worker's pipe brings.
constexpr std::size_t kBatch = 128;
// The audio of finished pieces that may wait for the reader before the workers start none but
// the next ones: some eight pieces of the largest size. Only a reader slower than the workers
// (a machine's busy cores, a slow disk) or a piece far slower than the rest gets there; a
// book's audio then no longer piles up behind it.
constexpr std::size_t kFinishedBytes = 12 * 1024 * 1024;

// The size of the pieces past the first ones and before the last ones.
int targetSize(int length, int workers) {
    return std::clamp(length / (workers * kPiecesPerWorker), kMinPiece, kMaxPiece);
}

std::size_t audioBytes(const std::vector<WorkerMessage>& messages) {
    std::size_t bytes = 0;
    for (const WorkerMessage& m : messages)
        if (const auto* audio = m.as<WorkerMessage::Audio>())
            bytes += audio->pcm.size() * sizeof(std::int16_t);
    return bytes;
}

} // namespace

ParallelParts::ParallelParts(std::vector<enginetext::Piece> pieces, bool ssml,
                             SynthSettings settings, int workers, WorkerFactory factory,
                             WorkerReturn giveBack)
    : m_pieces(std::move(pieces)), m_ssml(ssml), m_settings(std::move(settings)),
      m_ahead(2 * static_cast<std::size_t>(std::max(1, workers))),
      m_workers(static_cast<std::size_t>(std::max(1, workers))), m_factory(std::move(factory)),
      m_giveBack(std::move(giveBack)), m_answers(m_pieces.size()), m_finished(m_pieces.size()),
      m_started(m_pieces.size()),
      m_longPiece(targetSize(m_pieces.empty() ? 0 : m_pieces.back().to, kCutWorkers) * 3 / 2) {
    const int n = std::clamp(workers, 1, static_cast<int>(std::max<std::size_t>(1, count())));
    m_threads.reserve(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
        m_threads.emplace_back([this] { work(); });
}

ParallelParts::~ParallelParts() {
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_pieceFree.notify_all();
    m_answered.notify_all();
    for (std::thread& t : m_threads)
        t.join();
}

int ParallelParts::workersFor(std::size_t sentences) {
    int n = static_cast<int>(std::thread::hardware_concurrency());
    if (const char* env = std::getenv("TALVIRA_SAVE_WORKERS"); env && *env)
        n = std::min(n > 0 ? n : kMaxWorkers, std::atoi(env));
    n = std::clamp(n, 1, kMaxWorkers);
    return sentences < 2 ? 1 : n;
}

std::vector<int> ParallelParts::cutsFor(const std::vector<int>& sentenceStarts, int length,
                                        int workers) {
    workers = std::max(1, workers);
    const int target = targetSize(length, workers);
    std::vector<int> cuts;
    int last = 0;
    int before = 0; // the last place passed over since `last`, 0 for none
    for (int start : sentenceStarts) {
        if (length - start < kSmallestPiece)
            break;
        int size = pieceSize(cuts.size(), length - last, target, workers);
        // Where sentences are long the next place can be far past the size wanted: the place
        // before it is taken when it is nearer, or one piece of a long stretch outlasts all the
        // others.
        if (start - last > kMaxPiece && before > last && before - last >= kSmallestPiece &&
            size - (before - last) < start - last - size) {
            cuts.push_back(before);
            last = before;
            size = pieceSize(cuts.size(), length - last, target, workers);
        }
        if (start - last >= size) {
            cuts.push_back(start);
            last = start;
        }
        before = start;
    }
    return cuts;
}

// The pieces are read in text order. Were the first ones all as long, they would end together
// while the reader is still on the first: the workers would wait for it to pass them, and so
// on from wave to wave. Growing from a small first piece to the target, they end one after
// another. And a worker that takes a whole piece when little is left outlasts the others:
// the last pieces shrink with what is left, so that the workers run out of text together.
int ParallelParts::pieceSize(std::size_t piece, int left, int target, int workers) {
    const auto n = static_cast<std::size_t>(workers);
    if (piece < n)
        return std::max(kSmallestPiece, target * static_cast<int>(piece + 1) / workers);
    return std::clamp(left / workers, kSmallestPiece, target);
}

void ParallelParts::failWith(const std::string& description) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_failure.empty())
            m_failure = description;
    }
    m_pieceFree.notify_all();
    m_answered.notify_all();
}

void ParallelParts::work() {
    std::unique_ptr<WorkerClient> worker;
    try {
        worker = m_factory();
    } catch (const SpeechError& err) {
        failWith(err.what());
        return;
    }
    // A worker whose last piece ran to its end has nothing left in its pipe: it may serve
    // another text. One whose piece was cut short first sends that piece's tail.
    Spoken last = Spoken::Done;
    std::size_t lastPiece = 0;
    for (;;) {
        std::size_t i = 0;
        {
            std::unique_lock lock(m_mutex);
            m_pieceFree.wait(lock, [this] {
                return m_stop || !m_failure.empty() || m_nextPiece >= count() ||
                       pieceToTake() < count();
            });
            if (m_stop || !m_failure.empty() || m_nextPiece >= count()) {
                // Ending (the text is done with, or failed). The tail of a piece cut short is
                // not waited for here, where the stream's end would wait for it or, ending
                // first, would cost the worker: it goes back with the tail's id, to be read
                // to its end before the worker serves another text.
                const bool reusable = m_failure.empty() && last != Spoken::Failed;
                lock.unlock();
                if (reusable && m_giveBack && worker->alive()) {
                    std::optional<std::uint32_t> tail;
                    if (last == Spoken::Passed)
                        tail = static_cast<std::uint32_t>(lastPiece + 1);
                    m_giveBack(std::move(worker), tail);
                }
                return;
            }
            i = pieceToTake();
            m_started[i] = true;
            while (m_nextPiece < count() && m_started[m_nextPiece])
                ++m_nextPiece;
        }
        lastPiece = i;
        last = speak(*worker, i);
        if (last == Spoken::Failed)
            return;
    }
}

std::size_t ParallelParts::pieceToTake() const {
    const auto mayStart = [&](std::size_t i) {
        return i <= m_reading + m_workers || m_finishedBytes < kFinishedBytes;
    };
    const auto size = [&](std::size_t i) { return m_pieces[i].to - m_pieces[i].from; };
    if (m_nextPiece > m_reading) {
        // A piece of a sentence far longer than the pieces around it would end long after
        // them, and the last piece after every other: it is started early, once the piece
        // being read has its worker. Within the window, as any other; in a short text
        // anywhere, since its long pieces are few (in a book they would take the audio that
        // may wait for the reader from the pieces next to be read).
        const std::size_t end = count() <= kShortTextWindows * m_ahead
                                    ? count()
                                    : std::min(count(), m_reading + m_ahead + 1);
        for (std::size_t i = m_nextPiece; i < end; ++i)
            if (!m_started[i] && size(i) > m_longPiece && mayStart(i))
                return i;
        // The text's last pieces, no more than the workers: the longest first, so that the
        // workers run out of text together.
        if (end == count() && count() - m_nextPiece <= m_workers) {
            std::size_t longest = count();
            for (std::size_t i = m_nextPiece; i < count(); ++i)
                if (!m_started[i] && mayStart(i) && (longest == count() || size(i) > size(longest)))
                    longest = i;
            if (longest < count())
                return longest;
        }
    }
    return m_nextPiece <= m_reading + m_ahead && mayStart(m_nextPiece) ? m_nextPiece : count();
}

void ParallelParts::takeOut(std::size_t i, std::vector<WorkerMessage>& into) {
    if (m_finished[i])
        m_finishedBytes -= audioBytes(m_answers[i]);
    into.swap(m_answers[i]);
}

ParallelParts::Spoken ParallelParts::speak(WorkerClient& worker, std::size_t i) {
    const auto requestId = static_cast<std::uint32_t>(i + 1);
    try {
        SynthSettings settings = m_settings;
        if (!m_pieces[i].voiceId.empty())
            settings.voiceId = m_pieces[i].voiceId;
        worker.speakText(requestId, m_pieces[i].text, m_ssml, settings);
        auto last = Clock::now();
        for (;;) {
            bool passed = false;
            {
                const std::lock_guard lock(m_mutex);
                passed = i < m_reading;
                // Ended with the text: a busy worker is not waited for. One whose piece the
                // reader had passed (a busy machine may end the text before the worker looks)
                // is cut short and kept, as it would have been a moment before.
                if (!m_failure.empty() || (m_stop && !passed)) {
                    worker.terminate();
                    return Spoken::Failed;
                }
            }
            // The reader has all it wanted of this piece (it ends where the next one's first
            // word begins): the rest is not synthesised; its tail is dropped by its id.
            if (passed) {
                worker.cancel(requestId);
                return Spoken::Passed;
            }
            std::optional<WorkerMessage> message = worker.next(kPollMs);
            if (!message) {
                if (Clock::now() - last > workerHangTimeout()) {
                    worker.terminate();
                    failWith("The speech engine stopped responding and was ended");
                    return Spoken::Failed;
                }
                continue;
            }
            last = Clock::now();
            // What the pipe holds already goes to the reader in one batch: a save's hundreds of
            // thousands of answers would otherwise cost a lock and a wake-up each.
            std::vector<WorkerMessage> batch;
            bool ends = false;
            for (;;) {
                if (const auto* died = message->as<WorkerMessage::Died>()) {
                    failWith(died->text);
                    return Spoken::Failed;
                }
                if (message->requestId == requestId) {
                    ends = message->endsRequest();
                    batch.push_back(std::move(*message));
                }
                if (ends || batch.size() >= kBatch || !(message = worker.next(0)))
                    break;
            }
            answer(i, batch);
            if (ends)
                return Spoken::Done;
        }
    } catch (const SpeechError& err) {
        failWith(err.what());
        return Spoken::Failed;
    }
}

void ParallelParts::answer(std::size_t i, std::vector<WorkerMessage>& batch) {
    if (batch.empty())
        return;
    bool wake = false;
    {
        // What comes after the reader has moved past the piece is not kept.
        const std::lock_guard lock(m_mutex);
        if (i < m_reading)
            return;
        std::vector<WorkerMessage>& messages = m_answers[i];
        for (WorkerMessage& m : batch)
            messages.push_back(std::move(m));
        if (messages.back().endsRequest()) {
            m_finished[i] = true;
            m_finishedBytes += audioBytes(messages);
        }
        wake = m_readerWaits && i == m_reading;
    }
    if (wake)
        m_answered.notify_one();
}

std::optional<WorkerMessage> ParallelParts::next(std::size_t i, int timeoutMs) {
    if (m_reading == i && m_takenAt < m_taken.size())
        return std::move(m_taken[m_takenAt++]);
    std::unique_lock lock(m_mutex);
    if (m_reading != i) {
        // Let go of with their memory, which a cleared vector would keep to the text's end.
        for (std::size_t done = m_reading; done < i; ++done) {
            std::vector<WorkerMessage> passed;
            takeOut(done, passed);
        }
        m_reading = i;
        m_pieceFree.notify_all();
    }
    m_taken.clear();
    m_takenAt = 0;
    std::vector<WorkerMessage>& messages = m_answers[i];
    m_readerWaits = true;
    m_answered.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [&] { return !messages.empty() || !m_failure.empty(); });
    m_readerWaits = false;
    if (!m_failure.empty())
        throw SpeechError(QString::fromStdString(m_failure));
    if (messages.empty())
        return std::nullopt;
    const bool heldOff = m_finishedBytes >= kFinishedBytes;
    takeOut(i, m_taken);
    // A worker holding off for the memory may go on.
    const bool freed = heldOff && m_finishedBytes < kFinishedBytes;
    lock.unlock();
    if (freed)
        m_pieceFree.notify_all();
    return std::move(m_taken[m_takenAt++]);
}

} // namespace talvira
