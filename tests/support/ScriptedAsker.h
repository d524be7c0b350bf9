#pragma once

#include "platform/widgets/CommonDialog.h"

#include <QString>
#include <deque>
#include <optional>
#include <vector>

namespace talvira::test {

// The asking part of the file dialog, answering with scripted choices and keeping every
// request it was given. Header-only: only tests that link the widgets library include it.
class ScriptedAsker final : public FileDialogAsker {
public:
    std::deque<std::optional<FileDialogAnswer>> answers;
    std::vector<FileDialogRequest> requests;

    std::optional<FileDialogAnswer> ask(const FileDialogRequest& request) override {
        requests.push_back(request);
        // Swapped out rather than copied: GCC misreads a copied optional<QString> as
        // uninitialised.
        std::optional<FileDialogAnswer> answer;
        if (!answers.empty()) {
            answer.swap(answers.front());
            answers.pop_front();
        }
        return answer;
    }
    void choose(const QString& path, int filterIndex = 0) {
        answers.push_back(FileDialogAnswer{path, filterIndex});
    }
    void cancel() { answers.push_back(std::nullopt); }
};

} // namespace talvira::test
