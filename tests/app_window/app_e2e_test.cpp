// The whole application against the real PostgreSQL of the test scripts: the
// `plotara` executable runs headless in a temporary folder with its
// config.ini; a preloaded driver answers the connection dialog through the
// dialog seam and operates the main window (see e2e_driver.cpp).
#include "testdb.h"

#include <korvid/korvid.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <gtest/gtest.h>

#include <map>

namespace plotara::test {
namespace {

// The sanitizer runtime, when this test runs with it: a preloaded library
// must come after it.
QString sanitizer_runtime() {
    // Each line of the process's own memory map that names a mapped file carries its path from the
    // first '/' on, so the text from there is the runtime's full path. When the map cannot be
    // read, the result is empty and the driver is preloaded alone.
    QFile maps("/proc/self/maps");
    if (!maps.open(QIODevice::ReadOnly)) return {};
    for (const QByteArray& line : maps.readAll().split('\n')) {
        const int at = line.indexOf('/');
        // Matched by substring, so a versioned name such as libasan.so.8 counts too; the first
        // matching line wins.
        if (at >= 0 && line.contains("/libasan.so")) return QString::fromLocal8Bit(line.mid(at));
    }
    return {};
}

// Each test gets a fresh fixture and so a fresh temporary folder. SetUp fills the database and
// writes config.ini there, run starts the application in that folder, report reads what the driver
// wrote, and backends checks the server afterwards.
class AppEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        PLOTARA_REQUIRE_DB(db);
        // Only tag 11 gets samples below; tag 12 stays without data.
        db->exec("INSERT INTO tag_info (tag_id, tag_name, description) VALUES "
                 "(11, 'Boiler.Temp', '{\"desc\": \"boiler temperature\"}'), (12, 'Pump|Flow', '{}')");
        // Samples up to the server's current time, so the live window holds data.
        db->exec("INSERT INTO tsdata (time_stamp, tag_id, value, value_quality) "
                 "SELECT date_trunc('second', now()) - s * interval '1 second', 11, 20 + s % 7, 192 "
                 "FROM generate_series(0, 3600) AS s");
        ASSERT_TRUE(dir.isValid());
        const auto s = db->settings(false);
        QFile ini(dir.filePath("config.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly | QIODevice::Text));
        // The connection section the application reads at start-up, written from the test
        // database's own settings, so the first test can rebuild the expected title from them.
        QTextStream(&ini) << "[TSDBConnection]\nhost = " << QString::fromStdString(s.host) << "\nport = " << s.port
                          << "\nuser = " << QString::fromStdString(s.user)
                          << "\npassword = " << QString::fromStdString(s.password)
                          << "\ndbname = " << QString::fromStdString(s.dbname) << "\nautocommit = False\n";
    }

    // Runs the executable with the driver; returns its exit code.
    int run(const QString& mode) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        const QString driver = QString::fromUtf8(PLOTARA_BIN_DIR "/libplotara_e2e_driver.so");
        const QString asan = sanitizer_runtime();
        // The sanitizer runtime must come first, giving '<runtime
        // path>:<bin>/libplotara_e2e_driver.so'; without it the driver path stands alone.
        env.insert("LD_PRELOAD", asan.isEmpty() ? driver : asan + ":" + driver);
        // The offscreen platform lets the GUI run with no display.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The driver's output files live in the per-test folder, so one test never reads another's
        // report.
        env.insert("PLOTARA_E2E_REPORT", dir.filePath("report.txt"));
        env.insert("PLOTARA_E2E_SHOT", dir.filePath("shot.png"));
        env.insert("PLOTARA_E2E_MODE", mode);
        process.setProcessEnvironment(env);
        // The child's output goes straight to this test's own output and stays visible on failure.
        process.setProcessChannelMode(QProcess::ForwardedChannels);
        process.start(QString::fromUtf8(PLOTARA_BIN_DIR "/plotara"), QStringList());
        EXPECT_TRUE(process.waitForStarted());
        // After 120 s the process is killed and reaped; a killed process then also fails the
        // NormalExit check below.
        if (!process.waitForFinished(120000)) {
            process.kill();
            process.waitForFinished();
            ADD_FAILURE() << "the application did not end";
        }
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        return process.exitCode();
    }

    // Parses the driver's report, one 'key=value' per line, splitting at the first '=' only:
    // 'title=a=b' gives key 'title' and value 'a=b'. A multimap keeps repeated keys so one() can
    // catch them; a missing file gives an empty map, which fails every one() check.
    std::multimap<QString, QString> report() {
        std::multimap<QString, QString> lines;
        QFile file(dir.filePath("report.txt"));
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return lines;
        for (const QString& line : QString::fromUtf8(file.readAll()).split('\n', Qt::SkipEmptyParts))
            lines.emplace(line.section('=', 0, 0), line.section('=', 1));
        return lines;
    }

    // Expects the key exactly once and returns its first value, or an empty string when absent; a
    // failure names the key.
    QString one(const std::multimap<QString, QString>& r, const QString& key) {
        EXPECT_EQ(r.count(key), 1u) << key.toStdString();
        const auto it = r.find(key);
        return it == r.end() ? QString() : it->second;
    }

    // Backends still on the test database once the process has gone; a
    // backend ends a moment after its client closed, so wait a little.
    std::int64_t backends() {
        // The query leaves out this checking connection's own backend; up to 50 tries 100 ms apart
        // give the server about five seconds.
        auto conn = korvid::get_conn(db->settings(true));
        std::int64_t count = 0;
        for (int i = 0; i < 50; ++i) {
            count = conn->execute("SELECT count(*) FROM pg_stat_activity WHERE datname = $1 AND pid <> pg_backend_pid()",
                                  korvid::Params().text(db->name()))
                        .get_int64(0, 0);
            if (count == 0) break;
            QThread::msleep(100);
        }
        return count;
    }

    std::unique_ptr<TestDb> db;
    QTemporaryDir dir;
};

TEST_F(AppEndToEnd, ConnectsShowsDataSavesLoadsAndLeavesNoBackend) {
    const auto s = db->settings(false);
    EXPECT_EQ(run("accept"), 0);
    const auto r = report();
    EXPECT_EQ(r.count("error"), 0u) << r.find("error")->second.toStdString();
    EXPECT_EQ(r.count("error_box"), 0u);
    EXPECT_EQ(r.count("modal"), 0u);
    const QString title = one(r, "title");
    EXPECT_TRUE(title.startsWith("Plotara ")) << title.toStdString();
    // The expected suffix is built from the same settings written to config.ini in SetUp.
    EXPECT_TRUE(title.endsWith(QStringLiteral(" (Connected to TSDB with %1:%2/%3)")
                                   .arg(QString::fromStdString(s.host))
                                   .arg(s.port)
                                   .arg(QString::fromStdString(s.dbname))))
        << title.toStdString();
    EXPECT_EQ(one(r, "visible"), "1");
    EXPECT_EQ(one(r, "picked"), "11");
    EXPECT_GT(one(r, "plot_points").toInt(), 0);
    EXPECT_TRUE(one(r, "status_left").startsWith("  Current Time: "));
    EXPECT_TRUE(one(r, "status_right").startsWith("  Running Mode, Figure data freshed at "));
    EXPECT_EQ(one(r, "saved"), "1");
    EXPECT_EQ(one(r, "loaded_id"), "11");
    EXPECT_EQ(one(r, "loaded_name"), "Boiler.Temp");
    EXPECT_EQ(one(r, "loaded_row1"), "-1");
    EXPECT_EQ(one(r, "done"), "1");
    // No connection of the application stays open on the test database after it ends.
    EXPECT_EQ(backends(), 0);
}

TEST_F(AppEndToEnd, RejectedDialogEndsWithZeroAndNoWindow) {
    // Rejecting the connection dialog is a normal end: exit code 0, the dialog reported as shown,
    // and no window title reported.
    EXPECT_EQ(run("reject"), 0);
    const auto r = report();
    EXPECT_EQ(one(r, "connect_dialog"), "shown");
    EXPECT_EQ(r.count("title"), 0u);
    EXPECT_EQ(backends(), 0);
}

TEST_F(AppEndToEnd, MissingSettingsFileFailsWithOneBox) {
    // Without config.ini the application fails before the dialog, with one error box naming the
    // file.
    QFile::remove(dir.filePath("config.ini"));
    EXPECT_NE(run("accept"), 0);
    const auto r = report();
    EXPECT_EQ(r.count("connect_dialog"), 0u);
    EXPECT_TRUE(one(r, "error_box").contains("config.ini")) << one(r, "error_box").toStdString();
    EXPECT_EQ(r.count("title"), 0u);
}

}  // namespace
}  // namespace plotara::test
