#pragma once

#include "ImageList.h"

#include <QImage>
#include <QString>
#include <functional>

class QLabel;
class QPlainTextEdit;
class QCheckBox;

namespace talvira {

class ActivityLog;
class MessageBoxes;

// The character in VisemePicture (its pictures composed from MouthImgList) and the
// highlighting of the spoken text in MainTxtBox. Window thread only.
class Character {
public:
    Character(QLabel* VisemePicture, QPlainTextEdit* MainTxtBox, QCheckBox* chkSpFlagIsFilename,
              ActivityLog& log, MessageBoxes& boxes);

    // Fills MouthImgList with its 24 entries; a failure is shown in a message box and the
    // entries added before it stay.
    void LoadMouthPictures();
    ImageList& MouthImgList();
    void ShowRestingPicture();
    void ShowVisemePicture(int visemeId);
    // Selects a range given in positions of the text as it was handed to Speak (CR LF line
    // ends, UTF-16 code units); leaves the box alone while chkSpFlagIsFilename is checked.
    void SelectSpokenRange(int start, int length);

    // The length of MainTxtBox's text with CR LF line ends, as Speak is handed it.
    static int spokenTextLength(const QPlainTextEdit* box);

    // Reads one bitmap resource by name ("MICFULL"); throws SpeechError on failure.
    using PictureLoader = std::function<QImage(const QString& resource)>;
    // Replaces how pictures are read (tests); the default reads ":/bitmaps/<name>".
    void setPictureLoader(PictureLoader loader);
    static QImage loadResourcePicture(const QString& resource);

    static constexpr int kResourceNotFound = 326;

private:
    QLabel* m_picture;
    QPlainTextEdit* m_text;
    QCheckBox* m_isFilename;
    ActivityLog& m_log;
    MessageBoxes& m_boxes;
    ImageList m_images;
    PictureLoader m_loader;
    // The block that held the last spoken word, whose shaped text is dropped once speech
    // has moved on: Qt keeps every laid-out line's glyphs, so highlighting through a long
    // text would otherwise grow the program by tens of megabytes.
    int m_spokenBlock = -1;

    void releaseSpokenBlockBehind(int currentBlock);
};

} // namespace talvira
