#pragma once

#include "platform/widgets/ImageList.h"

#include <QImage>
#include <QPixmap>
#include <QString>
#include <functional>
#include <optional>
#include <unordered_map>

class QLabel;
class QPlainTextEdit;
class QCheckBox;

namespace talvira {

class ActivityLog;
class MessageBoxes;

// The character in mouthPicture (its pictures composed from MouthImgList) and the
// highlighting of the spoken text in mainTextBox. Window thread only.
class Character {
public:
    Character(QLabel* mouthPicture, QPlainTextEdit* mainTextBox, QCheckBox* isFileNameCheckBox,
              ActivityLog& log, MessageBoxes& boxes);

    // Fills MouthImgList with its 24 entries; a failure is shown in a message box and the
    // entries added before it stay.
    void LoadMouthPictures();
    ImageList& MouthImgList();
    void ShowRestingPicture();
    void ShowVisemePicture(int visemeId);
    // Selects a range given in positions of the text as it was handed to Speak (CR LF line
    // ends, UTF-16 code units); leaves the box alone while isFileNameCheckBox is checked.
    void SelectSpokenRange(int start, int length);

    // While held (counted), the picture and the selection are worked out, checked and
    // logged at once as always, but only the last of them is put on screen, when the last
    // hold ends: thousands of events handed out together need no picture or scroll each.
    void holdUpdates();
    void releaseUpdates();

    // The length of mainTextBox's text with CR LF line ends, as Speak is handed it.
    static int spokenTextLength(const QPlainTextEdit* box);

    // Reads one bitmap resource by name ("MICFULL"); throws SpeechError on failure.
    using PictureLoader = std::function<QImage(const QString& resource)>;
    // Replaces how pictures are read (tests); the default reads ":/bitmaps/<name>".
    void setPictureLoader(PictureLoader loader);
    static QImage loadResourcePicture(const QString& resource);
    // Decodes every bitmap the list uses ahead of LoadMouthPictures, which then takes them
    // as they are: start-up runs this beside the window's set-up. Any thread.
    static void prepareResourcePictures();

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

    // The pixmap of each composed picture, by the picture's cache key: the list hands out
    // the same picture for the same pair, so a long text converts each one once and the box
    // is not repainted for a picture it already shows.
    std::unordered_map<qint64, QPixmap> m_pixmaps;

    struct Selection {
        int from;
        int to; // -1: the caret at from, nothing selected
    };
    int m_holds = 0;
    std::optional<QPixmap> m_heldPicture;
    std::optional<Selection> m_heldSelection;

    void releaseSpokenBlockBehind(int currentBlock);
    void showPicture(const QImage& picture);
    void applySelection(const Selection& selection);
};

} // namespace talvira
