/*
 * Sends every file, color and message-box dialog through one Request/Reply pair. Each public
 * function builds a Request, and run hands it to the installed Runner when the slot holds one,
 * otherwise to run_real, which opens the matching Qt static dialog. The caller then reads only its
 * own field from the Reply, so a runner set with set_runner answers every dialog without showing a
 * window.
 */
#include "dialogs.h"

#include <QColorDialog>
#include <QFileDialog>

#include <utility>

namespace plotara::dialogs {

namespace {

Runner& runner_slot() {
    static Runner runner;
    return runner;
}

// Each Kind fills exactly one Reply field and leaves the others at their defaults. A cancelled
// file dialog gives an empty path, and a cancelled color dialog gives an invalid color, as Qt
// returns them.
Reply run_real(const Request& r) {
    Reply reply;
    switch (r.kind) {
    case Kind::OpenFile:
        reply.path = QFileDialog::getOpenFileName(r.parent, r.title, r.text, r.filter);
        break;
    case Kind::SaveFile:
        reply.path = QFileDialog::getSaveFileName(r.parent, r.title, r.text, r.filter);
        break;
    case Kind::Color:
        reply.color = QColorDialog::getColor(r.initial, r.parent, r.title);
        break;
    case Kind::Question:
        reply.button = QMessageBox::question(r.parent, r.title, r.text, r.buttons, r.default_button);
        break;
    case Kind::Information:
        reply.button = QMessageBox::information(r.parent, r.title, r.text, r.buttons, r.default_button);
        break;
    case Kind::Warning:
        reply.button = QMessageBox::warning(r.parent, r.title, r.text, r.buttons, r.default_button);
        break;
    case Kind::Critical:
        reply.button = QMessageBox::critical(r.parent, r.title, r.text, r.buttons, r.default_button);
        break;
    }
    return reply;
}

Reply run(const Request& request) {
    // When the slot tests false, as after set_runner with an empty runner, the real Qt dialog is
    // shown.
    const Runner runner = runner_slot();  // a copy: the runner may replace itself
    return runner ? runner(request) : run_real(request);
}

// For file requests the Request's text field carries the start directory, which run_real passes to
// Qt as the directory argument. The color and both button fields are filled only to complete the
// aggregate.
Request file_request(Kind kind, QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return {kind, parent, caption, dir, filter, QColor(), QMessageBox::NoButton, QMessageBox::NoButton};
}

// Shared by the four message-box kinds: the Request's filter is empty, the color is default, and
// only the button is read back from the Reply.
QMessageBox::StandardButton box(Kind kind, QWidget* parent, const QString& title, const QString& text,
                                QMessageBox::StandardButtons buttons, QMessageBox::StandardButton default_button) {
    return run({kind, parent, title, text, QString(), QColor(), buttons, default_button}).button;
}

}  // namespace

// Takes effect for every later dialog. A dialog already inside run keeps the runner it copied
// there.
void set_runner(Runner runner) { runner_slot() = std::move(runner); }

QString getOpenFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return run(file_request(Kind::OpenFile, parent, caption, dir, filter)).path;
}

QString getSaveFileName(QWidget* parent, const QString& caption, const QString& dir, const QString& filter) {
    return run(file_request(Kind::SaveFile, parent, caption, dir, filter)).path;
}

// The initial color travels in the Request's own field, while text and filter stay empty, so only
// color and title reach QColorDialog.
QColor getColor(const QColor& initial, QWidget* parent, const QString& title) {
    return run({Kind::Color, parent, title, QString(), QString(), initial, QMessageBox::NoButton,
                QMessageBox::NoButton})
        .color;
}

QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    return box(Kind::Question, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton information(QWidget* parent, const QString& title, const QString& text,
                                        QMessageBox::StandardButtons buttons,
                                        QMessageBox::StandardButton default_button) {
    return box(Kind::Information, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                    QMessageBox::StandardButtons buttons,
                                    QMessageBox::StandardButton default_button) {
    return box(Kind::Warning, parent, title, text, buttons, default_button);
}

QMessageBox::StandardButton critical(QWidget* parent, const QString& title, const QString& text,
                                     QMessageBox::StandardButtons buttons,
                                     QMessageBox::StandardButton default_button) {
    return box(Kind::Critical, parent, title, text, buttons, default_button);
}

}  // namespace plotara::dialogs
