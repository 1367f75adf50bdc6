// Preloaded into the real `plotara` executable by the end-to-end test. It
// answers the modal dialogs through the application's own seams and, once
// the main window runs, drives it like an operator: check the title, pick a
// tag, wait for its curve, save a screenshot, load it back, close. What it
// sees goes as "key=value" lines to the file named by PLOTARA_E2E_REPORT.
#include <plotara/appWindow.h>
#include <plotara/exec_shim.h>
#include <plotara/linkDialog.h>
#include <plotara/tagTable.h>
#include <plotara/trendPlot2.h>
#include <platform/dialogs.h>

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QTextStream>
#include <QTimer>

#include <cstdlib>
#include <memory>

namespace plotara::e2e {
namespace {

void report(const QString& key, const QString& value) {
    QFile file(QString::fromLocal8Bit(qgetenv("PLOTARA_E2E_REPORT")));
    if (!file.open(QIODevice::Append | QIODevice::Text)) return;
    QTextStream(&file) << key << '=' << QString(value).replace('\n', "\\n") << '\n';
}

AppWindow* main_window() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* window = qobject_cast<AppWindow*>(w)) return window;
    return nullptr;
}

// Runs `step` every 100 ms until it returns true or `tries` ran out, then
// `next`.
void poll(int tries, std::function<bool()> step, std::function<void(bool)> next) {
    if (step()) return next(true);
    if (tries <= 0) return next(false);
    QTimer::singleShot(100, [=] { poll(tries - 1, step, next); });
}

void finish(AppWindow* window) {
    report("done", "1");
    window->close();
}

void drive() {
    AppWindow* window = main_window();
    if (!window) {
        report("error", "no main window");
        QApplication::exit(3);
        return;
    }
    report("title", window->windowTitle());
    report("visible", window->isVisible() ? "1" : "0");
    if (TSDBConn::tag_list.empty()) {
        report("error", "empty tag catalogue");
        return finish(window);
    }
    // Pick the first tag of the catalogue into row 0, as the tag picker does.
    const korvid::TagInfo& tag = TSDBConn::tag_list.front();
    TableDatum& row = table_data_global.tableData[0];
    row.DBID = static_cast<int>(tag.tag_id);
    row.TagName = QString::fromStdString(tag.tag_name);
    ViewerTabWidget* viewer = window->viewerTab_widget;
    viewer->table_widget->update_table();
    emit viewer->table_widget->tagChangedSignal();
    report("picked", QString::number(row.DBID));

    const int id = row.DBID;
    poll(
        150,
        [id] { return graph_data_global.get_data(id).size() > 0; },
        [window, viewer, id](bool got) {
            report("plot_points", QString::number(got ? graph_data_global.get_data(id).size() : 0));
            report("status_left", window->status_left_label->text());
            report("status_right", window->status_right_label->text());
            const QString path = QString::fromLocal8Bit(qgetenv("PLOTARA_E2E_SHOT"));
            viewer->take_screenshot(path);
            report("saved", QFile::exists(path) ? "1" : "0");
            // Empty the rows, then load the file back.
            for (TableDatum& r : table_data_global.tableData) {
                r.DBID = -1;
                r.TagName.clear();
            }
            viewer->load_screenshot(path);
            report("loaded_id", QString::number(table_data_global.tableData[0].DBID));
            report("loaded_name", table_data_global.tableData[0].TagName);
            report("loaded_row1", QString::number(table_data_global.tableData[1].DBID));
            QTimer::singleShot(500, [window] { finish(window); });
        });
}

const bool installed = [] {
    dialogs::set_runner([](const dialogs::Request& request) {
        if (request.kind == dialogs::Kind::Critical && request.title == "Unexpected Error")
            report("error_box", request.text);
        else
            report("dialog", request.title + ": " + request.text);
        return dialogs::Reply{};
    });
    set_dialog_runner([](QDialog* dialog) {
        if (qobject_cast<TsdbConnectDialog*>(dialog)) {
            const QByteArray mode = qgetenv("PLOTARA_E2E_MODE");
            report("connect_dialog", "shown");
            if (mode == "reject") {
                dialog->reject();
                return dialog->result();
            }
            dialog->accept();  // the real OK: test connection, catalogue, save
            if (dialog->result() == QDialog::Accepted) QTimer::singleShot(0, drive);
            return dialog->result();
        }
        const auto* box = qobject_cast<QMessageBox*>(dialog);
        report("modal", dialog->windowTitle() + ": " + (box ? box->text() : QString()));
        return int(QDialog::Rejected);
    });
    return true;
}();

}  // namespace
}  // namespace plotara::e2e
