/*
 * Reads the dark style sheet from the built-in Qt resource, throwing when it cannot be opened or
 * is empty, and sets or clears the style sheet of the whole application through qApp.
 */
#include "darkstyle.h"

#include <QApplication>
#include <QFile>

#include <stdexcept>

namespace plotara {

QString dark_style_sheet() {
    QFile file(QStringLiteral(":/plotara/darkstyle/dark.qss"));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        throw std::runtime_error("dark style sheet cannot be read: " + file.errorString().toStdString());
    const QString text = QString::fromUtf8(file.readAll());
    if (text.isEmpty()) throw std::runtime_error("dark style sheet is empty");
    return text;
}

void apply_dark_style() {
    const QString sheet = dark_style_sheet();
    qApp->setStyleSheet(sheet);
}

void clear_app_style() { qApp->setStyleSheet(QString()); }

}  // namespace plotara
