#pragma once

#include <QString>

class QWidget;

namespace talvira {

// The seam in front of modal message boxes; tests replace it with a recorder.
// Window thread only.
class MessageBoxes {
public:
    enum class Icon { None, Information };
    virtual ~MessageBoxes() = default;
    // Shows a modal box with an OK button only and waits until the user closes it.
    virtual void show(const QString& text, const QString& title, Icon icon) = 0;
};

// The real boxes, QMessageBox with the given parent.
class QtMessageBoxes final : public MessageBoxes {
public:
    explicit QtMessageBoxes(QWidget* parent = nullptr) : m_parent(parent) {}
    void show(const QString& text, const QString& title, Icon icon) override;

private:
    QWidget* m_parent;
};

} // namespace talvira
