#pragma once

#include <QString>
#include <QStringList>

namespace talvira {

// One voice as the command line names it: its description ("English (Great Britain)") and its
// engine's identifier.
struct VoiceName {
    QString description;
    QString id;
};

struct VoiceLookup {
    int index = -1;         // the voice found, or -1
    QList<int> candidates;  // when none was found: the voices it could have meant
    bool ambiguous = false; // several voices matched a part equally well
};

// A voice by its whole name or identifier (any case), then by its number in the list, then by
// a part of its name or identifier (any case). A part that several voices share is ambiguous
// and yields those voices; a name that matches none yields every voice.
VoiceLookup findVoice(const QList<VoiceName>& voices, const QString& wanted);

} // namespace talvira
