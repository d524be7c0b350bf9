#pragma once

#include "platform/speech/text/EngineText.h"
#include "platform/speech/workers/WorkerClient.h"

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvira {

// The pieces of one text synthesised at once by several workers, their answers handed out
// piece by piece in text order. Each worker has a thread of its own that owns it (its one
// caller) and takes the next piece not yet started, but never more than `ahead` pieces past
// the one being read, and past the next `workers` ones only while the finished pieces waiting
// for the reader hold less than some megabytes of audio, so what waits in memory stays
// bounded. A worker that dies, hangs or cannot start fails the whole text; the others are
// ended with it.
// Thread rule: made, read and destroyed on one thread (the engine's); the workers' threads
// meet it only under the mutex.
class ParallelParts {
public:
    using WorkerFactory = std::function<std::unique_ptr<WorkerClient>()>;
    // Takes a worker that is done with the text: idle with nothing of it left to read, or
    // with the tail of the cancelled request `tail` still to come.
    using WorkerReturn =
        std::function<void(std::unique_ptr<WorkerClient>, std::optional<std::uint32_t> tail)>;

    ParallelParts(std::vector<enginetext::Piece> pieces, bool ssml, SynthSettings settings,
                  int workers, WorkerFactory factory, WorkerReturn giveBack = {});
    ~ParallelParts(); // ends the workers, killing those still busy

    std::size_t count() const { return m_pieces.size(); }
    const enginetext::Piece& piece(std::size_t i) const { return m_pieces[i]; }

    // The next answer (Audio, Event, then Done or Error) for piece i, waiting up to timeoutMs;
    // nullopt on timeout. Asking for piece i lets the workers start those up to i + ahead.
    // Throws SpeechError with the reason once any worker has failed.
    std::optional<WorkerMessage> next(std::size_t i, int timeoutMs);

    // How many workers a text of `sentences` sentences is given: one per core, at most 8, and
    // no more than TALVIRA_SAVE_WORKERS when it is set (1: one worker speaks the pieces one
    // after another).
    static int workersFor(std::size_t sentences);
    // The workers a text is cut for, whatever number speak it: the pieces, and so the file,
    // are the same on every machine and with any setting.
    static constexpr int kCutWorkers = 8;
    // Where to cut a text with these sentence starts and code points for `workers` workers:
    // pieces small enough to share out evenly and to keep memory low, whole sentences each;
    // the first and the last ones smaller, so that the workers neither wait for the reader at
    // the start nor for each other at the end.
    static std::vector<int> cutsFor(const std::vector<int>& sentenceStarts, int length,
                                    int workers);

private:
    // The least size of the given piece, with `left` code points from its start to the end.
    static int pieceSize(std::size_t piece, int left, int target, int workers);
    void work();
    enum class Spoken { Done, Passed, Failed }; // Failed: the failure is set
    // Synthesises piece i on worker; Passed when the reader needed no more of it.
    Spoken speak(WorkerClient& worker, std::size_t i);
    // Adds piece i's answers that came, waking the reader if it waits for them.
    void answer(std::size_t i, std::vector<WorkerMessage>& batch);
    void failWith(const std::string& description);
    // The piece a worker may take now, count() for none: the first not taken, but a piece of
    // one long sentence before it, and at the text's end the longest left. Under the mutex, as
    // are the two below.
    std::size_t pieceToTake() const;
    // Moves piece i's answers into `into` (swapped: what `into` held goes to the piece).
    void takeOut(std::size_t i, std::vector<WorkerMessage>& into);

    const std::vector<enginetext::Piece> m_pieces;
    const bool m_ssml;
    const SynthSettings m_settings;
    // Twice the workers: a piece that a slower worker holds up keeps the reader waiting, and
    // meanwhile the others go on with the pieces after it instead of waiting too.
    const std::size_t m_ahead;
    const std::size_t m_workers;
    const WorkerFactory m_factory;
    const WorkerReturn m_giveBack;

    std::mutex m_mutex;
    // The workers' threads wait for a piece they may take, the reader for answers: each side
    // is woken only for what it waits for.
    std::condition_variable m_pieceFree;
    std::condition_variable m_answered;
    // One for each piece: a vector, which holds nothing until it is filled and gives all of
    // it back when swapped out, where each of thousands of deques kept a block and its map.
    std::vector<std::vector<WorkerMessage>> m_answers;
    std::vector<bool> m_finished;    // each piece's last answer has come
    std::size_t m_finishedBytes = 0; // the audio of finished pieces in m_answers
    std::vector<bool> m_started;     // each piece has been taken by a worker
    const int m_longPiece;           // a piece longer than this is started early
    std::size_t m_nextPiece = 0;     // the first piece no worker has taken
    std::size_t m_reading = 0;       // the piece being read
    bool m_readerWaits = false;
    std::string m_failure;
    bool m_stop = false;
    // The reader's own: the answers of piece m_reading taken out from under the mutex at once,
    // and the first of them not yet handed out.
    std::vector<WorkerMessage> m_taken;
    std::size_t m_takenAt = 0;
    std::vector<std::thread> m_threads;
};

} // namespace talvira
