// The start-up benchmark's second reference: Talvira's window as plain Qt 6 Widgets would make
// it, and nothing else. The same controls with the same captions, places, fonts and states, the
// menus and a picture of the character's size; no speech workers, no sound server, no audio
// libraries, no accessibility set-up of its own and no styles of its own. Against the bare
// window it is what the toolkit itself takes to bring these controls up; Talvira against it is
// what the program adds.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSlider>
#include <QToolButton>

namespace {

// Places in twips, 15 to a pixel, as the window has them.
QRect place(int x, int y, int width, int height) {
    // Dividing by 15.0 keeps the fraction for qRound: 4600 twips are 306.67 and give 307, where
    // integer division would give 306. Position and size are rounded separately, so a far edge can
    // differ by a pixel from its own twips rounded: top 500 and height 350 give 33 + 23 = 56,
    // while 850 alone would give 57.
    const auto px = [](int twips) { return qRound(twips / 15.0); };
    return QRect(px(x), px(y), px(width), px(height));
}

// The parent owns and deletes the control, so callers only borrow the pointer. The rectangle is
// relative to that parent, and no layout moves it later.
template <typename Control> Control* add(QWidget* parent, QRect where) {
    auto* control = new Control(parent);
    control->setGeometry(where);
    return control;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QMainWindow window;
    window.setWindowTitle(QStringLiteral("Talvira"));
    QFont font = window.font();
    font.setPointSizeF(8.25);
    font.setStretch(QFont::SemiCondensed);
    window.setFont(font);
    // Copied after the size and stretch are set, so bold text differs from the rest in weight
    // alone.
    QFont bold = font;
    bold.setWeight(QFont::Bold);
    auto* client = new QWidget(&window);
    window.setCentralWidget(client);

    // The label's 1700 by 2175 twips come to 113 by 145 pixels, so the picture fills it without
    // scaling or cropping.
    QPixmap picture(113, 145);
    picture.fill(Qt::darkBlue);
    add<QLabel>(client, place(120, 60, 1700, 2175))->setPixmap(picture);

    auto* text = add<QPlainTextEdit>(client, place(1920, 60, 4575, 2175));
    text->setPlainText(QStringLiteral("Aytilishi kerak bo'lgan so'zni kiriting\r\n"));
    // With the default policy this short text would bring up no scroll bar, and there would be
    // less to draw.
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto* log = add<QPlainTextEdit>(client, place(120, 4600, 7815, 1920));
    log->setReadOnly(true);
    log->setLineWrapMode(QPlainTextEdit::NoWrap);
    log->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QPalette grey = log->palette();
    // Base is what a text edit paints behind its text; taking Midlight from the same palette keeps
    // the grey in step with the style's colours.
    grey.setColor(QPalette::Base, grey.color(QPalette::Midlight));
    log->setPalette(grey);

    struct Button {
        const char* caption;
        QRect where;
        bool bold, enabled;
    };
    for (const Button& b : {Button{"Гапир", place(6720, 60, 1245, 350), true, true},
                            Button{"Тухта", place(6720, 500, 1245, 350), true, false},
                            Button{"Дам ол", place(6720, 960, 1245, 350), false, false},
                            Button{"ташла", place(6720, 1380, 615, 350), false, false},
                            Button{"Резет", place(6720, 1820, 1245, 350), false, true}}) {
        auto* button = add<QPushButton>(client, b.where);
        button->setText(QString::fromUtf8(b.caption));
        if (b.bold)
            button->setFont(bold);
        button->setEnabled(b.enabled);
    }
    add<QLineEdit>(client, place(7320, 1380, 400, 350))->setText(QStringLiteral("0"));
    // The two arrows meet without a gap: 1380 and 175 twips give 92 + 12 = 104, which is also
    // where 1555 rounds to.
    add<QToolButton>(client, place(7725, 1380, 240, 175))->setArrowType(Qt::UpArrow);
    add<QToolButton>(client, place(7725, 1555, 240, 175))->setArrowType(Qt::DownArrow);

    struct Label {
        const char* caption;
        QRect where;
    };
    for (const Label& l : {Label{"Товуш", place(120, 2520, 735, 255)},
                           Label{"Тезлик", place(120, 2925, 735, 255)},
                           Label{"Баландлик", place(120, 3360, 975, 255)},
                           Label{"Формат", place(120, 3735, 735, 255)},
                           Label{"Аудио ускуна", place(120, 4095, 615, 600)}}) {
        auto* label = add<QLabel>(client, l.where);
        label->setText(QString::fromUtf8(l.caption));
        label->setFont(bold);
        // Only the last label, 40 pixels high, has room for a second line; the others are 17.
        label->setWordWrap(true);
    }
    add<QComboBox>(client, place(1080, 2475, 3060, 315))->addItem(QStringLiteral("English (America)"));
    add<QComboBox>(client, place(1080, 3705, 3060, 315))->addItem(QStringLiteral("SAFT22kHz16BitMono"));
    add<QComboBox>(client, place(1080, 4125, 3060, 315))->addItem(QStringLiteral("NullSink"));
    auto* rate = add<QSlider>(client, place(1080, 2895, 3060, 315));
    // A QSlider is vertical unless told otherwise. The rate keeps its initial value 0, the middle
    // of its range.
    rate->setOrientation(Qt::Horizontal);
    rate->setRange(-10, 10);
    auto* volume = add<QSlider>(client, place(1080, 3300, 3060, 315));
    volume->setOrientation(Qt::Horizontal);
    volume->setRange(0, 100);
    // Must follow setRange: a new slider's maximum is 99, so 100 set earlier would be cut to 99.
    volume->setValue(100);

    auto* options = add<QGroupBox>(client, place(4320, 2400, 3615, 1575));
    options->setTitle(QStringLiteral("Талвира параметрлари"));
    // A child of the group box, so its place counts from the box's corner: 4320 + 240 = 4560 and
    // 2400 + 360 = 2760, in line with the column and row of the boxes below.
    auto* xml = add<QCheckBox>(options, place(240, 360, 855, 255));
    xml->setText(QStringLiteral("XML"));
    xml->setChecked(true);
    struct Box {
        const char* caption;
        QRect where;
        bool checked;
    };
    for (const Box& b : {Box{"Сузни белгилаш", place(6120, 2760, 1575, 255), true},
                         Box{"Мияни тозалаш", place(6120, 3120, 1695, 255), true},
                         Box{"Тиниш белгилари", place(6120, 3480, 1695, 255), false},
                         Box{"XML коида", place(4560, 3120, 1215, 255), false},
                         Box{"Файл номи", place(4560, 3480, 1215, 255), false},
                         Box{"жараён", place(4560, 4200, 1335, 195), false}}) {
        // These are children of the client, not of the group box, and use the client's
        // coordinates. Those that overlap the group box show above it because they are created
        // later; made before it, they would lie underneath.
        auto* box = add<QCheckBox>(client, b.where);
        box->setText(QString::fromUtf8(b.caption));
        box->setChecked(b.checked);
    }

    QMenu* file = window.menuBar()->addMenu(QStringLiteral("&Файл"));
    file->addAction(QStringLiteral("Текстли файлни &очиш"));
    file->addAction(QStringLiteral("Товушли файлни &гапиртириш"));
    file->addAction(QStringLiteral("Товушли файл куринишида &саклаш"));
    file->addSeparator();
    file->addAction(QStringLiteral("&Чикиш"));
    window.menuBar()->addMenu(QStringLiteral("&Ёрдам"))->addAction(QStringLiteral("&Дастур хакида"));
    // Read after the menus are added, since the bar's size hint depends on them. The bar's height
    // comes on top of the 440 pixels left for the controls, whose lowest edge is the log's at 307
    // + 128 = 435.
    window.setFixedSize(539, 440 + window.menuBar()->sizeHint().height());
    // Shown last, so the controls come up with the window; a child added after this would stay
    // hidden until shown itself.
    window.show();
    return app.exec();
}
