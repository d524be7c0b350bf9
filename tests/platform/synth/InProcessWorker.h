#pragma once

// A worker core with an engine on a thread of the test, talking over real pipes.

#include "platform/synth/core/WorkerCore.h"
#include "platform/synth/protocol/SynthProtocol.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <future>
#include <optional>
#include <stdexcept>
#include <variant>
#include <vector>

namespace talvira::test {

// The answer as a T; nullptr when there is none or it is another.
template <typename T> const T* as(const std::optional<synthproto::Message>& m) {
    return m ? std::get_if<T>(&*m) : nullptr;
}

// A worker on a thread of the test, talking over real pipes.
template <typename Engine> class InProcessWorker {
public:
    InProcessWorker() {
        if (pipe(m_requests) != 0 || pipe(m_answers) != 0)
            throw std::runtime_error("pipe");
        m_result = std::async(std::launch::async, [this] {
            Engine engine;
            WorkerCore worker(m_requests[0], m_answers[1], engine);
            const int rc = worker.run();
            close(m_answers[1]);
            return rc;
        });
    }
    // The order matters: closing the request end tells the worker that nothing more will come, and
    // its own pipe ends are closed only once its thread has finished. After exitCode the future is
    // no longer valid and must not be waited on.
    ~InProcessWorker() {
        closeRequests();
        if (m_result.valid())
            m_result.wait();
        close(m_requests[0]);
        close(m_answers[0]);
    }

    void sendBytes(const std::string& bytes) {
        ASSERT_EQ(write(m_requests[1], bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
    }
    void send(const synthproto::Message& m) { sendBytes(synthproto::encodeFrame(m)); }
    void closeRequests() {
        if (m_requests[1] >= 0)
            close(m_requests[1]);
        // The -1 makes a second call harmless, as when the destructor follows a test's own call.
        m_requests[1] = -1;
    }
    // The next answer; nullopt when the worker closed its end.
    std::optional<synthproto::Message> next() {
        // One read can bring part of a frame or several frames, so it reads on until a whole
        // message is there and keeps the rest for later calls. A silence of 20 seconds also gives
        // nullopt.
        while (m_pending.empty()) {
            pollfd pfd{m_answers[0], POLLIN, 0};
            if (poll(&pfd, 1, 20000) <= 0)
                return std::nullopt;
            char buffer[65536];
            const ssize_t n = read(m_answers[0], buffer, sizeof buffer);
            if (n <= 0)
                return std::nullopt;
            std::vector<synthproto::Message> got;
            EXPECT_TRUE(m_reader.feed(std::string_view(buffer, static_cast<std::size_t>(n)), got));
            m_pending.insert(m_pending.end(), got.begin(), got.end());
        }
        synthproto::Message m = m_pending.front();
        m_pending.erase(m_pending.begin());
        return m;
    }
    // Blocks until the worker's run has returned, and can be called once because get empties the
    // future.
    int exitCode() { return m_result.get(); }

private:
    int m_requests[2] = {-1, -1};
    int m_answers[2] = {-1, -1};
    std::future<int> m_result;
    synthproto::FrameReader m_reader;
    std::vector<synthproto::Message> m_pending;
};

} // namespace talvira::test
