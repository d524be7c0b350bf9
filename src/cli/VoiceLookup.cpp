/*
 * Resolves what the user typed to an index in the voice list by passes of falling strictness, the
 * first that settles on one voice ending the search.
 */
#include "cli/VoiceLookup.h"

namespace talvira {

VoiceLookup findVoice(const QList<VoiceName>& voices, const QString& wanted) {
    VoiceLookup result;
    const QString needle = wanted.trimmed();
    for (int i = 0; i < voices.size(); ++i) {
        if (needle.compare(voices[i].description, Qt::CaseInsensitive) == 0 ||
            needle.compare(voices[i].id, Qt::CaseInsensitive) == 0) {
            result.index = i;
            return result;
        }
    }
    // Numbers count from 0. One outside the list is not refused here but goes on to be tried as
    // part of a name.
    bool isNumber = false;
    const int number = needle.toInt(&isNumber);
    if (isNumber && number >= 0 && number < voices.size()) {
        result.index = number;
        return result;
    }
    // An empty string is contained in every name and would make the lookup look ambiguous.
    if (!needle.isEmpty()) {
        for (int i = 0; i < voices.size(); ++i) {
            if (voices[i].description.contains(needle, Qt::CaseInsensitive) ||
                voices[i].id.contains(needle, Qt::CaseInsensitive))
                result.candidates << i;
        }
    }
    // The candidates are emptied because they have a meaning only while index is -1.
    if (result.candidates.size() == 1) {
        result.index = result.candidates.front();
        result.candidates.clear();
        return result;
    }
    result.ambiguous = result.candidates.size() > 1;
    if (!result.ambiguous)
        for (int i = 0; i < voices.size(); ++i)
            result.candidates << i;
    return result;
}

} // namespace talvira
