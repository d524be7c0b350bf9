#pragma once

#include "platform/widgets/MessageBoxes.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QAction;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QSlider;

namespace talvira {

class FileDialogAsker;
class SpVoice;
class TextBox;
class UpDown;
struct MainWindowParts;

// The main window: creates every control in its fixed layout, the menus, the voice and the
// parts that hold the program's logic, and wires them together in one place. Start-up is
// Form_Load (run by main before the window is first shown); Unload is Form_Unload (run when
// the window closes). Every user action and every voice event reaches its handler through
// one boundary that turns an escaping error into a log line, so no exception crosses the
// event loop. Window thread only.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The seams tests replace; null means the real Qt boxes and file dialog.
    struct Seams {
        MessageBoxes* boxes = nullptr;
        FileDialogAsker* fileAsker = nullptr;
    };

    static constexpr int kClientWidth = 539;  // 8085 twips
    static constexpr int kClientHeight = 440; // 6600 twips
    static constexpr int kClientLeft = 223;   // 3345 twips from the screen's left
    static constexpr int kClientTop = 243;    // 3645 twips from the screen's top

    MainWindow() : MainWindow(Seams{}) {}
    explicit MainWindow(Seams seams);
    ~MainWindow() override;

    // Start-up. Returns false when it failed: the failure box has been shown, the voice is
    // released and the window must not be shown.
    bool Form_Load();
    // Unload: releases the voice (its worker process ends with it).
    void Form_Unload();
    // Opens each file named on the command line as the File menu would open it: a sound file
    // is played (Speak Wave File), anything else loaded as text (Open Text); each failure is
    // that command's own log line. After start-up.
    void openFiles(const QStringList& paths);
    void menuFileExit_Click();
    void menuAbout_Click();

    // For tests: the voice while it lives, the speak-flags word.
    SpVoice* voice() const { return m_voice.get(); }
    int speakFlags() const;

    static QString startupFailureText(const QString& description);
    // Decodes the character's pictures ahead of Form_Load, from any thread.
    static void preparePictures();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void createControls();
    void finishControls(const QFont& bold);
    void setUpSliders();
    void setUpTextBoxes();
    void nameControls();
    void chainFocus();
    void createMenus();
    void placeWindow();
    void createParts();
    void releaseVoice();

    void wire();
    void wireLists();
    void wireCheckBoxes();
    void wireButtons();
    void wireFileMenu();
    void wireVoiceEvents();
    // The parts while they live; throws std::logic_error before start-up and after Unload.
    MainWindowParts& parts();

    // The boundary: runs one command; an error that escapes it becomes one log line.
    void runGuarded(const QString& label, const std::function<void()>& command) noexcept;
    void connectSlider(QSlider* slider, const QString& label, void (MainWindow::*scroll)());
    void RateSldr_Scroll();
    void VolumeSldr_Scroll();

    std::unique_ptr<QtMessageBoxes> m_ownBoxes;
    MessageBoxes* m_boxes;
    std::unique_ptr<FileDialogAsker> m_ownAsker;
    FileDialogAsker* m_fileAsker;

    std::unique_ptr<SpVoice> m_voice;
    std::unique_ptr<MainWindowParts> m_parts;
    bool m_wired = false;
    QSlider* m_sliderMoving = nullptr;

    // Controls, in the order the window creates them.
    QLabel* mouthPicture = nullptr;
    QCheckBox* showEventsCheckBox = nullptr;
    QPushButton* stopButton = nullptr;
    QGroupBox* optionsFrame = nullptr;
    QCheckBox* isXmlCheckBox = nullptr;
    QCheckBox* speakPunctuationCheckBox = nullptr;
    QCheckBox* purgeCheckBox = nullptr;
    QCheckBox* asyncCheckBox = nullptr;
    QCheckBox* isFileNameCheckBox = nullptr;
    QCheckBox* persistXmlCheckBox = nullptr;
    QComboBox* audioOutputList = nullptr;
    TextBox* mainTextBox = nullptr;
    QPushButton* resetButton = nullptr;
    TextBox* logBox = nullptr;
    QPushButton* skipButton = nullptr;
    UpDown* skipCountSpinner = nullptr;
    QLineEdit* skipCountBox = nullptr;
    QComboBox* formatList = nullptr;
    QSlider* rateSlider = nullptr;
    QComboBox* voiceList = nullptr;
    QPushButton* pauseButton = nullptr;
    QPushButton* speakButton = nullptr;
    QSlider* volumeSlider = nullptr;
    QLabel* audioOutputLabel = nullptr;
    QLabel* formatLabel = nullptr;
    QLabel* volumeLabel = nullptr;
    QLabel* rateLabel = nullptr;
    QLabel* voiceLabel = nullptr;

    QMenu* fileMenu = nullptr;
    QAction* openTextAction = nullptr;
    QAction* speakWaveAction = nullptr;
    QAction* saveToWaveAction = nullptr;
    QAction* fileMenuSeparator = nullptr;
    QAction* exitAction = nullptr;
    QMenu* helpMenu = nullptr;
    QAction* aboutAction = nullptr;
};

} // namespace talvira
