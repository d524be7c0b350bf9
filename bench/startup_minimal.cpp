// The baseline of the start-up benchmark: the smallest Qt 6 Widgets window program, a bare
// top-level widget of Talvira's size, shown and left running until it is ended.

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.setFixedSize(539, 464);
    window.show();
    return app.exec();
}
