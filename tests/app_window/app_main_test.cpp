// The program's entry and start-up: exit codes of main, the font scaling and
// the handler of uncaught errors. Each test makes its own application object,
// as main does, so no QApplication exists between tests.
#include "logcapture.h"

#include <plotara/appWindow.h>
#include <plotara/exec_shim.h>
#include <platform/dialogs.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>

namespace plotara {
namespace {

// Counts lines equal to `line` exactly; a line with any extra text does not count.
int count_of(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Records the texts of the "Unexpected Error" boxes.
void record_boxes(QStringList& boxes) {
    // The runner answers every dialogs request with an empty Reply and keeps only the text of
    // Critical boxes titled 'Unexpected Error'. It holds `boxes` by reference, so each TearDown
    // clears the runner before the fixture's list is gone.
    dialogs::set_runner([&boxes](const dialogs::Request& r) {
        if (r.kind == dialogs::Kind::Critical && r.title == "Unexpected Error") boxes << r.text;
        return dialogs::Reply{};
    });
}

// Runs main in a temporary working directory, answering the connection
// dialog with `answer` and recording the error boxes.
class MainTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The old directory is saved before switching, since main looks for config.ini in the
        // working directory and TearDown must go back.
        old_dir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        record_boxes(boxes);
    }
    void TearDown() override {
        // Both seams are cleared so no later test reaches this fixture's lambdas.
        dialogs::set_runner({});
        set_dialog_runner({});
        QDir::setCurrent(old_dir);
    }
    void write_config() {
        QFile ini(dir.filePath("config.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        // Nothing listens on port 1: the feed starts without a connection.
        ini.write("[TSDBConnection]\nhost = 127.0.0.1\nport = 1\nuser = u\npassword = p\ndbname = tsdb_x\n");
    }
    int run_main() {
        // argv keeps the C rule argv[argc] == nullptr, with the name in a writable array.
        char name[] = "plotara";
        char* argv[] = {name, nullptr};
        return plotara::main(1, argv);
    }

    QTemporaryDir dir;
    QString old_dir;
    QStringList boxes;
};

TEST_F(MainTest, MissingSettingsFileReportsOnceAndFails) {
    test::LogCapture log;
    int dialogs_run = 0;
    // The comma operator counts the call and then returns Accepted; the count must stay 0 because
    // the missing file stops main before the dialog.
    set_dialog_runner([&](QDialog*) { return ++dialogs_run, int(QDialog::Accepted); });
    EXPECT_NE(run_main(), 0);
    EXPECT_EQ(dialogs_run, 0);
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_TRUE(boxes[0].contains("config.ini")) << boxes[0].toStdString();
    EXPECT_EQ(count_of(log.lines(), "error|Unhandled exception"), 1);
}

TEST_F(MainTest, RejectedDialogEndsWithZeroBeforeAnyWindow) {
    write_config();
    int windows = -1;
    set_dialog_runner([&](QDialog* dialog) {
        // windows starts at 0 only when the dialog itself is a top-level widget, else at -1, and
        // each AppWindow then adds one. The expected 0 means the dialog is up and no main window
        // exists yet; a dialog plus one window would give 1.
        windows = static_cast<int>(QApplication::topLevelWidgets().count(dialog) ? 0 : -1);
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<AppWindow*>(w)) ++windows;
        return int(QDialog::Rejected);
    });
    EXPECT_EQ(run_main(), 0);
    EXPECT_EQ(windows, 0);
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(MainTest, AcceptedDialogShowsTheWindowAndPassesTheLoopsExitCode) {
    write_config();
    QString title;
    QSize size;
    set_dialog_runner([&](QDialog*) {
        // A zero-delay timer runs only once an event loop turns, so here after main has accepted
        // the dialog and entered its loop with the window shown; exit(7) then makes main return 7.
        QTimer::singleShot(0, [&] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (auto* window = qobject_cast<AppWindow*>(w); window && window->isVisible()) {
                    title = window->windowTitle();
                    size = window->size();
                }
            QApplication::exit(7);
        });
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(run_main(), 7);
    EXPECT_TRUE(title.endsWith(" (Connected to TSDB with 127.0.0.1:1/tsdb_x)")) << title.toStdString();
    // 1320×850 is the window's start size.
    EXPECT_EQ(size, QSize(1320, 850));
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(MainTest, ClosingTheWindowEndsWithZero) {
    write_config();
    set_dialog_runner([&](QDialog*) {
        // Closing the only main window ends the loop, and main returns 0.
        QTimer::singleShot(0, [] {
            for (QWidget* w : QApplication::topLevelWidgets())
                if (qobject_cast<AppWindow*>(w)) w->close();
        });
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(run_main(), 0);
}

// argc and argv are members because QApplication requires both to outlive the application object
// built from them.
class StartUpTest : public ::testing::Test {
protected:
    void SetUp() override { record_boxes(boxes); }
    void TearDown() override { dialogs::set_runner({}); }
    int argc = 1;
    // Seven letters plus the terminating null fill the 8 bytes.
    char name[8] = "plotara";
    char* argv[2] = {name, nullptr};
    QStringList boxes;
};

TEST_F(StartUpTest, FontScaledByDpiOver96WithoutRounding) {
    PlotaraApplication app(argc, argv);
    // Each case sets 9 pt and expects 9 × dpi / 96 unrounded: 120 dpi gives 11.25, 144 dpi gives
    // 13.5, and 96 dpi leaves 9.
    const std::vector<std::pair<double, double>> cases = {{96, 9.0}, {120, 11.25}, {144, 13.5}};
    for (const auto& [dpi, size] : cases) {
        QFont font = QApplication::font();
        font.setPointSize(9);
        QApplication::setFont(font);
        scale_default_font(app, dpi);
        EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), size) << dpi;
    }
    // A font sized in pixels is left alone: 13 px stays 13 px even at 144 dpi.
    QFont pixels = QApplication::font();
    pixels.setPixelSize(13);
    QApplication::setFont(pixels);
    scale_default_font(app, 144);
    EXPECT_EQ(QApplication::font().pixelSize(), 13);

    // The headless screen reports 100 dpi.
    QFont nine = QApplication::font();
    nine.setPointSize(9);
    QApplication::setFont(nine);
    adjust_font_for_dpi(app);
    // 9 × 100 / 96 = 9.375 pt.
    EXPECT_DOUBLE_EQ(QApplication::font().pointSizeF(), 9.0 * 100 / 96);
}

TEST_F(StartUpTest, FailuresEscapingSlotsAreReportedAndTheLoopGoesOn) {
    PlotaraApplication app(argc, argv);
    test::LogCapture log;
    bool after = false;
    // The timers fire in order: a std::exception at 0 ms and a thrown int at 20 ms. The flag set
    // at 40 ms proves the loop survived both, and the exit comes at 60 ms.
    QTimer::singleShot(0, [] { throw std::runtime_error("first failure"); });
    QTimer::singleShot(20, [] { throw 42; });
    QTimer::singleShot(40, [&] { after = true; });
    QTimer::singleShot(60, [] { QApplication::exit(0); });
    EXPECT_EQ(exec_app(&app), 0);
    EXPECT_TRUE(after);
    ASSERT_EQ(boxes.size(), 2);
    EXPECT_TRUE(boxes[0].startsWith("Traceback")) << boxes[0].toStdString();
    EXPECT_TRUE(boxes[0].endsWith("std::runtime_error: first failure\n")) << boxes[0].toStdString();
    // A thrown int has no kind or message, so its box ends with 'unknown exception: ' and an empty
    // message.
    EXPECT_TRUE(boxes[1].endsWith("unknown exception: \n")) << boxes[1].toStdString();
    EXPECT_EQ(count_of(log.lines(), "error|Unhandled exception"), 2);
}

TEST_F(StartUpTest, HookFormatsTraceThenKindAndMessage) {
    test::LogCapture log;
    // The arguments are kind, message and trace; the box text is the trace, then 'kind: message'
    // and a newline.
    qt_exception_hook("ValueError", "bad value", "Traceback:\n  here\n");
    ASSERT_EQ(boxes.size(), 1);
    EXPECT_EQ(boxes[0], "Traceback:\n  here\nValueError: bad value\n");
    EXPECT_EQ(log.lines(), std::vector<std::string>{"error|Unhandled exception"});
    // A box that cannot be shown is dropped: the hook returns normally.
    dialogs::set_runner([](const dialogs::Request&) -> dialogs::Reply { throw std::runtime_error("no display"); });
    EXPECT_NO_THROW(qt_exception_hook("E", "m", ""));
}

}  // namespace
}  // namespace plotara
