#pragma once

#include "platform/widgets/MessageBoxes.h"

#include <QString>
#include <vector>

namespace talvira::test {

// Message boxes that are recorded instead of shown. Header-only: only tests that link the
// widgets library include it.
class RecordingBoxes final : public MessageBoxes {
public:
    struct Box {
        QString text, title;
        Icon icon;
    };
    void show(const QString& text, const QString& title, Icon icon) override {
        shown.push_back({text, title, icon});
    }
    std::vector<Box> shown;
};

} // namespace talvira::test
