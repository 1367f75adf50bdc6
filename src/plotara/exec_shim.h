#pragma once
// The one way into Qt's blocking loops: the application's event loop, a
// modal dialog and a popup menu. Tests replace the dialog and menu runners.

#include <QPoint>

#include <functional>

class QAction;
class QApplication;
class QDialog;
class QMenu;

namespace plotara {

int exec_app(QApplication* app);
int exec_dialog(QDialog* dialog);
QAction* exec_menu(QMenu* menu, const QPoint& pos, QAction* action = nullptr);

// Test seams: a non-empty runner is called in place of QDialog::exec /
// QMenu::exec. Passing an empty function restores the real loops.
using DialogRunner = std::function<int(QDialog*)>;
using MenuRunner = std::function<QAction*(QMenu*, const QPoint&, QAction*)>;
void set_dialog_runner(DialogRunner runner);
void set_menu_runner(MenuRunner runner);

}  // namespace plotara
