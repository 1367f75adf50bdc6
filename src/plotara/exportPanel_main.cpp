// Shows the export panel as a window of its own. Nothing fills the tag
// catalogue here, so both lists start empty.
#include <plotara/exportPanel.h>
#include <plotara/exec_shim.h>

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    plotara::ExportPanelWidget panel;
    panel.show();
    return plotara::exec_app(&app);
}
