#pragma once
// Qt's static dialogs (file names, colour, message boxes) behind one
// replaceable runner. Every part of the application opens these dialogs
// through the functions here, so a test installs one runner and answers
// them all without showing anything.

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <functional>

class QWidget;

namespace plotara::dialogs {

enum class Kind { OpenFile, SaveFile, Color, Question, Information, Warning, Critical };

// What a dialog was asked to show.
struct Request {
    Kind kind;
    QWidget* parent;
    QString title;
    QString text;  // message text, or the file dialog's directory/default name
    QString filter;
    QColor initial;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton default_button;
};

// What it answered: the chosen path (empty: cancelled), the chosen colour
// (invalid: cancelled), or the button pressed.
struct Reply {
    QString path;
    QColor color;
    QMessageBox::StandardButton button = QMessageBox::NoButton;
};

using Runner = std::function<Reply(const Request&)>;

// Answers every dialog by `runner` from now on; an empty runner restores
// Qt's real dialogs. GUI thread only.
void set_runner(Runner runner);

// The same parameters and results as QFileDialog::getOpenFileName /
// getSaveFileName, QColorDialog::getColor and the QMessageBox statics.
QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter);
QColor getColor(const QColor& initial, QWidget* parent, const QString& title = QString());
QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Yes | QMessageBox::No,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                        QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                    QMessageBox::StandardButton default_button = QMessageBox::NoButton);
QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                     QMessageBox::StandardButton default_button = QMessageBox::NoButton);

}  // namespace plotara::dialogs
