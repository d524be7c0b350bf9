#pragma once

#include "platform/speech/base/SpeechError.h"
#include "platform/speech/text/PreparedText.h"

#include <QString>
#include <string>
#include <vector>

namespace talvira {

// Plain text: spoken as it stands, '<' and '&' included.
PreparedText preparePlainText(const QString& text);
// XML: checked with QXmlStreamReader (no DTDs, no external entities); ill-formed input throws
// SpeechError "XML error at line L, column C: reason". The classic state tags become SSML.
PreparedText prepareXmlText(const QString& text, const MarkupState& startState);

} // namespace talvira
