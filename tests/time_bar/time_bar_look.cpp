// Renders the time bar to PNG files for a person to look at: Running mode
// (split at the centre) and History mode after a ruler choice one day back
// (split off-centre), at the width the Viewer tab gives it, then the
// History look again in the dark theme and at a narrow width. Not a test.
//   time_bar_look <output-dir>
#include <plotara/sharedState.h>
#include <plotara/timeBar.h>
#include <plotara/timeRuler.h>
#include <platform/darkstyle.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QMouseEvent>
#include <QVBoxLayout>

#include <cstdio>

using namespace plotara;

namespace {

bool save(QWidget& w, const QString& path) {
    const QImage img = w.grab().toImage();
    if (!img.save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    QDir().mkpath(dir);

    // A window around the group box, as in the Viewer tab, gives the themes'
    // window background.
    QWidget box;
    auto* group = new QGroupBox(&box);
    (new QVBoxLayout(&box))->addWidget(group);
    auto* layout = new QVBoxLayout(group);
    auto* bar = new TimeBar();
    layout->addWidget(bar);
    box.resize(1300, 100);
    box.show();
    app.processEvents();

    bool ok = save(box, dir + QStringLiteral("/time_bar_running.png"));

    // A release one day back on the ruler, as the operator would choose it.
    bar->slider->setValue(200);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(10, 10), Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(bar->slider, &release);
    bar->periodSelector->combo->setCurrentText(QStringLiteral("8h"));
    app.processEvents();
    ok = save(box, dir + QStringLiteral("/time_bar_history.png")) && ok;

    apply_dark_style();
    app.processEvents();
    ok = save(box, dir + QStringLiteral("/time_bar_history_dark.png")) && ok;
    box.resize(760, 100);
    app.processEvents();
    ok = save(box, dir + QStringLiteral("/time_bar_history_dark_narrow.png")) && ok;
    clear_app_style();
    app.processEvents();
    ok = save(box, dir + QStringLiteral("/time_bar_history_narrow.png")) && ok;
    std::printf("mode %d, split %.1f\n", table_data_global.timeInfo.running_mode, bar->slider->splitValue);
    return ok ? 0 : 1;
}
