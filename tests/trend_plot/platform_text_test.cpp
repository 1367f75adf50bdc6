// Number texts, the CSV dialect, the dark style sheet and the path for
// unexpected errors, as the plot and the file writers use them.
#include <platform/csvfile.h>
#include <platform/darkstyle.h>
#include <platform/dialogs.h>
#include "logcapture.h"
#include <platform/numtext.h>
#include <platform/unexpected_error.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace plotara;

namespace {

// Returns an empty array when the file cannot be opened, so an unreadable file simply fails the
// byte comparison that follows instead of throwing.
QByteArray read_all(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

}  // namespace

TEST(FixedText, RoundsHalvesToEvenAndKeepsSigns) {
    struct Case {
        double value;
        int decimals;
        const char* text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {2.5, 0, "2"},        {7.5, 0, "8"},         {12.5, 0, "12"},     {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},   {-0.001, 2, "-0.00"},  {-2.5, 0, "-2"},      {0.0, 4, "0.0000"},
        {100.0, 0, "100"},    {1234567.0, 1, "1234567.0"}, {0.1, 3, "0.100"}, {1e20, 0, "100000000000000000000"},
        {std::nan(""), 2, "nan"}, {inf, 1, "inf"}, {-inf, 1, "-inf"},
    };
    for (const auto& c : cases) EXPECT_EQ(fixed_text(c.value, c.decimals), c.text) << c.value << " " << c.decimals;
}

// Each float prints as the shortest text that reads back to the same float, so 1/3 needs eight
// digits. Whole values keep ".0", and exponents carry a sign and two digits. The cases place the
// switch to exponent form between 1e15 and 1e16 and between 0.00025 and 0.0001.
TEST(Float32Text, ShortestRoundTripTexts) {
    struct Case {
        float value;
        const char* text;
    };
    const float inf = std::numeric_limits<float>::infinity();
    const Case cases[] = {
        {21.5f, "21.5"},  {3.0f, "3.0"},        {0.1f, "0.1"},        {1e-05f, "1e-05"},
        {1.5e16f, "1.5e+16"}, {0.0f, "0.0"},    {-0.0f, "-0.0"},      {1.0f / 3.0f, "0.33333334"},
        {-7.0f, "-7.0"},  {0.0001f, "1e-04"},   {0.00025f, "0.00025"}, {1e15f, "1000000000000000.0"},
        {1e16f, "1e+16"}, {-2.5e-7f, "-2.5e-07"}, {inf, "inf"},        {-inf, "-inf"},
        {std::numeric_limits<float>::quiet_NaN(), "nan"},
    };
    for (const auto& c : cases) EXPECT_EQ(float32_text(c.value), c.text) << c.value;
}

// Only a comma, double quote, LF or CR triggers quoting, and inner quotes are doubled; semicolons
// and single quotes pass unchanged. A record joins fields with commas and ends in CRLF, so an
// empty last field leaves a trailing comma.
TEST(Csv, QuotesOnlyWhereNeeded) {
    EXPECT_EQ(csv_field("plain name"), "plain name");
    EXPECT_EQ(csv_field("a,b"), "\"a,b\"");
    EXPECT_EQ(csv_field("say \"hi\""), "\"say \"\"hi\"\"\"");
    EXPECT_EQ(csv_field("two\nlines"), "\"two\nlines\"");
    EXPECT_EQ(csv_field("cr\r"), "\"cr\r\"");
    EXPECT_EQ(csv_field("semi;colon 'single'"), "semi;colon 'single'");
    EXPECT_EQ(csv_record({"Timestamp", "a,b", ""}), "Timestamp,\"a,b\",\r\n");
}

TEST(Csv, FileHasBomAndCrLfRecords) {
    QTemporaryDir dir;
    const QString path = dir.filePath("out.csv");
    {
        CsvFileWriter w(path);
        w.write_record({"Timestamp", "温度"});
        w.write_record({"2024-01-01 00:00:00", "1.0"});
        w.close();
    }
    // The expected bytes are a UTF-8 byte-order mark, then each record in UTF-8 with CRLF endings,
    // including the non-ASCII header field.
    EXPECT_EQ(read_all(path), QByteArray("\xEF\xBB\xBFTimestamp,\xE6\xB8\xA9\xE5\xBA\xA6\r\n2024-01-01 00:00:00,1.0\r\n"));
}

TEST(Csv, FailuresThrow) {
    QTemporaryDir dir;
    // A path whose folder does not exist fails in the constructor, before any record is written.
    EXPECT_THROW(CsvFileWriter(dir.filePath("missing/dir/out.csv")), CsvWriteError);
    // A full disk shows once the buffered records go out.
    CsvFileWriter w(QStringLiteral("/dev/full"));
    w.write_record({"x"});
    EXPECT_THROW(w.close(), CsvWriteError);
}

// The cases expect "replaced" only when the file was renamed away and a new file now stands at its
// path. Removal, a rename away, or removal followed by a new file at the path all report
// "removed".
TEST(Csv, FileGoneFromItsPathWhileWrittenFailsTheClose) {
    // Each write still succeeds into the open file; only close() can tell.
    struct Case {
        const char* name;
        std::function<void(const QString& dir, const QString& file)> meddle;
        const char* ending;
    };
    const Case cases[] = {
        {"folder removed", [](const QString& d, const QString&) { ASSERT_TRUE(QDir(d).removeRecursively()); },
         " was removed while being written"},
        {"file removed", [](const QString&, const QString& f) { ASSERT_TRUE(QFile::remove(f)); },
         " was removed while being written"},
        {"file moved away",
         [](const QString& d, const QString& f) { ASSERT_TRUE(QFile::rename(f, d + "/elsewhere.csv")); },
         " was removed while being written"},
        {"removed, another file in its place",
         [](const QString&, const QString& f) {
             ASSERT_TRUE(QFile::remove(f));
             QFile other(f);
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
         },
         " was removed while being written"},
        {"moved away, another file in its place",
         [](const QString& d, const QString& f) {
             ASSERT_TRUE(QFile::rename(f, d + "/elsewhere.csv"));
             QFile other(f);
             ASSERT_TRUE(other.open(QIODevice::WriteOnly));
         },
         " was replaced while being written"},
    };
    for (const Case& c : cases) {
        // Each case gets its own temporary root, so removing "sub" in one case cannot disturb the
        // next.
        QTemporaryDir root;
        const QString sub = root.filePath("sub");
        ASSERT_TRUE(QDir().mkpath(sub));
        const QString path = sub + "/out.csv";
        CsvFileWriter w(path);
        w.write_record({"Timestamp"});
        c.meddle(sub, path);
        w.write_record({"2024-01-01 00:00:00"});
        // try/catch is used rather than EXPECT_THROW so the message can be compared, and a close
        // that does not throw is recorded as a failure naming the case.
        try {
            w.close();
            ADD_FAILURE() << c.name;
        } catch (const CsvWriteError& e) {
            EXPECT_EQ(e.what(), "CSV file " + path.toStdString() + c.ending) << c.name;
        }
    }
}

// The test reads and writes the application-wide sheet through qApp, so it needs a running
// QApplication.
TEST(DarkStyle, AppliesAndClearsApplicationSheet) {
    const QString sheet = dark_style_sheet();
    for (const char* selector : {"QWidget", "QTableView", "QHeaderView::section", "QComboBox", "QMenu",
                                 "QTabBar::tab", "QScrollBar", "QLineEdit", "QPushButton", "QCheckBox::indicator",
                                 "QProgressBar", "QStatusBar", "QGroupBox", "QSlider", "QToolTip"})
        EXPECT_TRUE(sheet.contains(QLatin1String(selector))) << selector;
    apply_dark_style();
    EXPECT_EQ(qApp->styleSheet(), sheet);
    clear_app_style();
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

// A single report must show one parentless critical box whose text is the namespace-qualified
// exception type, a colon and the message. It must also log exactly one error line.
TEST(UnexpectedError, LogsAndShowsDetails) {
    test::LogCapture capture;
    QString shown;
    int boxes = 0;
    dialogs::set_runner([&](const dialogs::Request& r) {
        EXPECT_EQ(r.kind, dialogs::Kind::Critical);
        EXPECT_EQ(r.parent, nullptr);
        EXPECT_EQ(r.title, "Unexpected Error");
        shown = r.text;
        ++boxes;
        // Only the request is checked here; the contents of this reply are not looked at by this
        // test.
        return dialogs::Reply{{}, {}, QMessageBox::Ok};
    });
    report_unexpected_error(CsvWriteError("disk full"));
    // The runner is reset at once because its lambda captures locals of this test by reference and
    // must not outlive them.
    dialogs::set_runner({});
    EXPECT_EQ(boxes, 1);
    EXPECT_EQ(shown, "plotara::CsvWriteError: disk full");
    EXPECT_EQ(capture.lines(), std::vector<std::string>{"error|Unhandled exception"});
}
