/*
 * Routes Qt's blocking exec calls through static runners, so a runner a test set replaces
 * QDialog::exec or QMenu::exec; the application loop is never replaced.
 */
#include "exec_shim.h"

#include <QApplication>
#include <QDialog>
#include <QMenu>

namespace plotara {
namespace {
// Built on first use, so a runner set during static initialization is not lost.
DialogRunner& dialog_runner() {
    static DialogRunner r;
    return r;
}
MenuRunner& menu_runner() {
    static MenuRunner r;
    return r;
}
}  // namespace

int exec_app(QApplication* app) { return app->exec(); }

int exec_dialog(QDialog* dialog) {
    if (dialog_runner()) return dialog_runner()(dialog);
    return dialog->exec();
}

QAction* exec_menu(QMenu* menu, const QPoint& pos, QAction* action) {
    if (menu_runner()) return menu_runner()(menu, pos, action);
    return menu->exec(pos, action);
}

void set_dialog_runner(DialogRunner runner) { dialog_runner() = std::move(runner); }
void set_menu_runner(MenuRunner runner) { menu_runner() = std::move(runner); }

}  // namespace plotara
