/*
 * Builds a new message box for each call and blocks in its exec until the user closes it.
 */
#include "platform/widgets/MessageBoxes.h"

#include <QMessageBox>

namespace talvira {

void QtMessageBoxes::show(const QString& text, const QString& title, Icon icon) {
    QMessageBox box(icon == Icon::Information ? QMessageBox::Information : QMessageBox::NoIcon,
                    title, text, QMessageBox::Ok, m_parent);
    box.exec();
}

} // namespace talvira
