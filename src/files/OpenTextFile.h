#pragma once

#include <QString>

namespace talvira {

class ActivityLog;
class CommonDialog;
class SpVoice;
class TextBox;

// The Open Text command: picks a text or XML file in the shared dialog and loads its whole
// content into the main text box, decoded as its byte-order mark says (UTF-8, UTF-16) or else
// from the locale's character set. The voice is told the file's folder, in which the text's
// <audio> sources are found. Window thread only.
class OpenTextFile {
public:
    OpenTextFile(CommonDialog& fileDialog, TextBox* mainTextBox, ActivityLog& log,
                 SpVoice* voice = nullptr);

    void menuFileOpenText_Click();
    // What the command does with the file chosen: reads it whole into the text box, or logs
    // "Open file: " and why not. Also for a file named on the command line.
    void openFile(const QString& path);
    // The folder the open dialog starts in: the speech platform's SDKPath followed directly by
    // "samples/common"; empty when it cannot be found.
    static QString GetDirectory();

private:
    CommonDialog& m_dialog;
    TextBox* m_mainTextBox;
    ActivityLog& m_log;
    SpVoice* m_voice;
};

} // namespace talvira
