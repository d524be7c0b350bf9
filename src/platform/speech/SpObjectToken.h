#pragma once

#include "platform/speech/SpeechError.h"

#include <QString>
#include <memory>
#include <vector>

namespace talvira {

// A voice or an audio output as the platform lists it. Immutable; shared freely between threads.
class SpObjectToken {
public:
    enum class Kind { Voice, AudioOutput };

    SpObjectToken(Kind kind, QString id, QString description)
        : m_kind(kind), m_id(std::move(id)), m_description(std::move(description)) {}

    Kind kind() const { return m_kind; }
    // The espeak-ng voice identifier, or the PulseAudio sink name.
    const QString& Id() const { return m_id; }
    // The display text; the locale argument is accepted for the callers' sake and ignored.
    QString GetDescription(int locale = 0) const {
        (void)locale;
        return m_description;
    }

private:
    Kind m_kind;
    QString m_id;
    QString m_description;
};

using SpObjectTokenPtr = std::shared_ptr<const SpObjectToken>;

// An ordered collection of tokens, as GetVoices and GetAudioOutputs return it.
class SpObjectTokens {
public:
    SpObjectTokens() = default;
    explicit SpObjectTokens(std::vector<SpObjectTokenPtr> items) : m_items(std::move(items)) {}

    int Count() const { return static_cast<int>(m_items.size()); }
    SpObjectTokenPtr Item(int index) const {
        if (index < 0 || index >= Count())
            throw SpeechError(SpeechError::kNotFound,
                              QStringLiteral("There is no item %1 in a collection of %2")
                                  .arg(index)
                                  .arg(Count()));
        return m_items[static_cast<size_t>(index)];
    }
    auto begin() const { return m_items.begin(); }
    auto end() const { return m_items.end(); }

private:
    std::vector<SpObjectTokenPtr> m_items;
};

} // namespace talvira
