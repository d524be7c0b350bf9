#pragma once

#include "platform/speech/base/SpeechError.h"

#include <QString>
#include <memory>
#include <utility>
#include <vector>

namespace talvira {

// A voice or an audio output as the platform lists it. Immutable; shared freely between threads.
class SpObjectToken {
public:
    enum class Kind { Voice, AudioOutput };

    // A name and its value, as GetAttribute finds them: "Gender" and "Female".
    using Attributes = std::vector<std::pair<QString, QString>>;

    SpObjectToken(Kind kind, QString id, QString description, Attributes attributes = {})
        : m_kind(kind), m_id(std::move(id)), m_description(std::move(description)),
          m_attributes(std::move(attributes)) {}

    Kind kind() const { return m_kind; }
    // The espeak-ng voice identifier, or the PulseAudio sink name.
    const QString& Id() const { return m_id; }
    // The display text; the locale argument is accepted for the callers' sake and ignored.
    QString GetDescription(int locale = 0) const {
        (void)locale;
        return m_description;
    }
    // What the voice says of itself: "Language" ("en-us"), "Gender" ("Male", "Female"), "Age"
    // (in years), "Vendor" (its engine). Names are matched without regard to case; an
    // attribute the voice does not say is empty.
    QString GetAttribute(const QString& name) const {
        for (const auto& [key, value] : m_attributes)
            if (key.compare(name, Qt::CaseInsensitive) == 0)
                return value;
        return QString();
    }

private:
    Kind m_kind;
    QString m_id;
    QString m_description;
    Attributes m_attributes;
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
