// The main window and the Viewer tab without a database: the feed's
// connection is a seam that gives none. Dialogs, message boxes and the clock
// go through the application's seams. Runs in UTC.
#include <plotara/appWindow.h>
#include <plotara/exec_shim.h>
#include <plotara/exportPanel.h>
#include <plotara/tagTable.h>
#include <plotara/timeBar.h>
#include <plotara/trendPlot2.h>
#include <platform/clock.h>
#include <platform/dialogs.h>
#include <platform/pngtext.h>

#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QDateTimeEdit>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QSignalSpy>
#include <QSplitter>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <future>

namespace plotara {
namespace {

// Shared rows and times back to their start values.
void reset_shared() {
    // Each row becomes a default TableDatum whose colour cycles through LINE_COLORS by row index,
    // so with N colours row N takes the first colour again. The times return to the fixed 16:00:00
    // UTC end with a 300 s span.
    for (std::size_t i = 0; i < table_data_global.tableData.size(); ++i) {
        TableDatum fresh;
        fresh.Color = QString::fromLatin1(LINE_COLORS[i % LINE_COLORS.size()]);
        table_data_global.tableData[i] = fresh;
    }
    TimeInfo& ti = table_data_global.timeInfo;
    ti.duration_sec = 300;
    ti.endtime = 1734019200;  // 2024-12-12 16:00:00 UTC
    ti.currenttime = 1734019200;
    ti.running_mode = RUNNING_MODE;
    ti.fresh_rate = 1;
    graph_data_global.address.clear();
    // Empty arrays rather than null pointers.
    graph_data_global.time_array = std::make_shared<const TimeVec>();
    graph_data_global.data_array = std::make_shared<const FloatMatrix>();
    graph_data_global.fresh_time = 0.0;
}

struct Recorded {
    std::vector<dialogs::Request> requests;
    QStringList boxes;  // "title|text|icon|buttons" of modal boxes run through exec_dialog
};

class WindowTest : public ::testing::Test {
protected:
    // Every test starts from the shared defaults, with connection settings that show up in the
    // window title and a clock fixed at 16:00:00.5 UTC, which the status and save-name checks rely
    // on.
    void SetUp() override {
        reset_shared();
        TSDBConn::tsdb_cfg = {{"host", "db.example"}, {"port", 5433},  {"user", "u"},
                              {"password", "p"},      {"dbname", "tsdb_plant"}, {"autocommit", false}};
        set_clock([] { return 1734019200.5; });
        // Every dialogs request is logged and answered with next_path and Ok, so an empty
        // next_path acts as a cancelled file dialog.
        dialogs::set_runner([this](const dialogs::Request& r) {
            rec.requests.push_back(r);
            dialogs::Reply reply;
            reply.path = next_path;
            reply.button = QMessageBox::Ok;
            return reply;
        });
        // Modal dialogs run through exec_dialog are never shown: message boxes are logged as
        // 'title|text|icon|buttons', and every dialog is answered Rejected.
        set_dialog_runner([this](QDialog* d) {
            if (auto* box = qobject_cast<QMessageBox*>(d))
                rec.boxes << QStringLiteral("%1|%2|%3|%4")
                                 .arg(box->windowTitle(), box->text())
                                 .arg(int(box->icon()))
                                 .arg(int(box->standardButtons()));
            return int(QDialog::Rejected);
        });
        ASSERT_TRUE(dir.isValid());
    }
    void TearDown() override {
        // The window is destroyed first, while the seams still point at this fixture, and the
        // shared data is reset last for the next test.
        window.reset();
        dialogs::set_runner({});
        set_dialog_runner({});
        set_clock({});
        TSDBConn::tsdb_cfg.clear();
        reset_shared();
    }
    // The feed gets no connection and must not read anything.
    FeedSeams no_db() {
        FeedSeams s;
        // The connect seam runs on the feed's pool thread, counts the attempt and returns a null
        // connection, which the window shows as a failed connection.
        s.connect = [this](const korvid::ConnSettings&, const std::atomic<bool>&) {
            ++connects;
            return korvid::ConnectionPtr();
        };
        // Each read counts itself; the tests expect no read at all.
        s.reads.raw = [this](auto&&...) -> SeriesBlock {
            ++reads;
            return {};
        };
        s.reads.aggregated = [this](auto&&...) -> SeriesBlock {
            ++reads;
            return {};
        };
        return s;
    }
    // The window once the feed's connection attempt has ended.
    AppWindow& make_window() {
        window = std::make_unique<AppWindow>(no_db());
        // wait runs the event loop for up to 5 s until the connection attempt's signal arrives, so
        // the test gets the window after the feed has settled.
        QSignalSpy opened(window->viewerTab_widget->disp_data_timer.get(), &DispDataTimer::connection_opened_signal);
        EXPECT_TRUE(opened.wait(5000));
        return *window;
    }
    ViewerTabWidget& viewer() { return *window->viewerTab_widget; }
    // Row 0 holds tag 4 with a current value and a loaded window of two samples.
    void load_one_tag() {
    // Row 0's DBID 4 matches the address entry {4, 0}, which maps tag 4 to column 0 of the
    // two-sample matrix; fresh_time 1734019201 reads as 16:00:01 in the right status text.
    table_data_global.tableData[0].DBID = 4;
    table_data_global.tableData[0].Current = 12.5;
    graph_data_global.time_array = std::make_shared<const TimeVec>(TimeVec{1734019100, 1734019101});
    FloatMatrix values(2, 1);
    values.at(0, 0) = 10.0f;
    values.at(1, 0) = 12.5f;
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(values));
    graph_data_global.address = {{4, 0}};
    graph_data_global.fresh_time = 1734019201.0;
    viewer().table_widget->update_table();
    }
    QString cell(int row, const char* column) {
        // Looks the column up by header name through column_mapping; a cell with no item reads as
        // an empty string.
        QTableWidgetItem* item = viewer().table_widget->item(row, viewer().table_widget->column_mapping.value(column));
        return item ? item->text() : QString();
    }

    Recorded rec;
    QString next_path;
    QTemporaryDir dir;
    // Counted on the feed's pool thread, read on the GUI thread.
    std::atomic<int> connects{0};
    std::atomic<int> reads{0};
    std::unique_ptr<AppWindow> window;
};

TEST_F(WindowTest, BuildsTitleTabsAndStatusWithoutReading) {
    window = std::make_unique<AppWindow>(no_db());
    AppWindow& w = *window;
    // The feed's connection attempt is out: the connection text follows it.
    ASSERT_TRUE(viewer().disp_data_timer->opening());
    EXPECT_EQ(w.status_left_label->text(), "");
    QSignalSpy opened(viewer().disp_data_timer.get(), &DispDataTimer::connection_opened_signal);
    ASSERT_TRUE(opened.wait(5000));
    // The status texts are checked only after the attempt ended; before that the left one was
    // empty.
    EXPECT_EQ(w.size(), QSize(1320, 850));
    EXPECT_TRUE(w.windowTitle().startsWith("Plotara "));
    EXPECT_TRUE(w.windowTitle().endsWith(" (Connected to TSDB with db.example:5433/tsdb_plant)"));
    ASSERT_EQ(w.tab_widget->count(), 2);
    EXPECT_EQ(w.tab_widget->tabText(0), "Viewer");
    EXPECT_EQ(w.tab_widget->widget(0), w.viewerTab_widget);
    EXPECT_EQ(w.tab_widget->tabText(1), "Exportor");
    EXPECT_EQ(w.tab_widget->currentIndex(), 0);
    // The null connection from no_db gives the failure text.
    EXPECT_EQ(w.status_left_label->text(), "  Fail to connect to TSDB!  ");
    EXPECT_EQ(w.status_right_label->text(), "");
    EXPECT_FALSE(w.windowIcon().isNull());
    // The feed opened (tried) its connection once and read nothing; nothing
    // emitted during construction reached it.
    EXPECT_EQ(connects.load(), 1);
    EXPECT_EQ(reads.load(), 0);
    // The refresh timer stays off until a tag change starts it, as the tag test below shows.
    EXPECT_FALSE(viewer().disp_data_timer->timer->isActive());
    EXPECT_TRUE(viewer().acceptDrops());
    // The plot sits above the table in one vertical splitter.
    auto* splitter = viewer().findChild<QSplitter*>();
    ASSERT_NE(splitter, nullptr);
    EXPECT_EQ(splitter->orientation(), Qt::Vertical);
    EXPECT_EQ(splitter->widget(0), viewer().graph_widget);
    EXPECT_EQ(splitter->widget(1), viewer().table_widget);
}

TEST_F(WindowTest, StatusTexts) {
    AppWindow& w = make_window();
    TimeInfo& ti = table_data_global.timeInfo;

    // Pause before any data: History text with epoch second 0.
    ti.running_mode = HISTORY_MODE;
    emit viewer().timeBar->set_history_mode_signal();
    // With no data fresh_time is 0, printed as the epoch; history mode shows 'N/A' as the fresh
    // rate.
    EXPECT_EQ(w.status_right_label->text(), "  History Mode, Figure data freshed at 1970-01-01 00:00:00, Fresh rate: N/A  ");

    ti.running_mode = RUNNING_MODE;
    ti.fresh_rate = 5;
    // 1734019260.9 prints as 16:01:00: the fraction is dropped, not rounded up.
    graph_data_global.fresh_time = 1734019260.9;
    w.update_status_bar_right();
    EXPECT_EQ(w.status_right_label->text(), "  Running Mode, Figure data freshed at 2024-12-12 16:01:00, Fresh rate: 5 sec  ");

    // Both 0 and NaN count as having no connection time and give the failure text.
    ti.currenttime = 0;
    w.update_status_bar_left();
    EXPECT_EQ(w.status_left_label->text(), "  Fail to connect to TSDB!  ");
    ti.currenttime = kNaN;
    w.update_status_bar_left();
    EXPECT_EQ(w.status_left_label->text(), "  Fail to connect to TSDB!  ");
    // 2.75 s past 16:00:00 prints as 16:00:02.
    ti.currenttime = 1734019202.75;
    w.update_status_bar_left();
    EXPECT_EQ(w.status_left_label->text(), "  Current Time: 2024-12-12 16:00:02  ");
}

TEST_F(WindowTest, FeedUpdateReachesPlotTableAndBothStatusTexts) {
    AppWindow& w = make_window();
    load_one_tag();
    DispDataTimer* feed = viewer().disp_data_timer.get();
    emit feed->graph_data_ready_signal();
    emit feed->current_data_ready_signal();
    // Both loaded samples reach the first curve.
    EXPECT_EQ(viewer().graph_widget->pdi_list[0]->xData().size(), 2);
    // startsWith allows for the table's number formatting after '12.5'.
    EXPECT_TRUE(cell(0, "Current").startsWith("12.5")) << cell(0, "Current").toStdString();
    EXPECT_TRUE(w.status_right_label->text().startsWith("  Running Mode, Figure data freshed at 2024-12-12 16:00:01"));
    EXPECT_EQ(w.status_left_label->text(), "  Current Time: 2024-12-12 16:00:00  ");
}

// Within one feed update the plot redraws before the right status text
// changes, and the table refreshes its current values before the left one:
// the Viewer tab's connections are made before the window's own.
TEST_F(WindowTest, OneFeedUpdateReachesPlotAndTableBeforeTheStatusTexts) {
    AppWindow& w = make_window();
    load_one_tag();
    viewer().graph_widget->v_line->setValue(1734019100.0);  // the redraw reports cursor values

    QStringList seen;  // "<effect>|<left status>|<right status>" in the order the effects happen
    QObject::connect(viewer().graph_widget, &GraphWidget::cursorValueChangedSignal, &w, [&] {
        seen << "plot|" + w.status_left_label->text() + "|" + w.status_right_label->text();
    });
    const int current_column = viewer().table_widget->column_mapping.value("Current");
    QObject::connect(viewer().table_widget->model(), &QAbstractItemModel::dataChanged, &w,
                     [&](const QModelIndex& first) {
                         if (first.row() == 0 && first.column() == current_column)
                             seen << "table|" + w.status_left_label->text() + "|" + w.status_right_label->text();
                     });
    const QString left_before = w.status_left_label->text();
    DispDataTimer* feed = viewer().disp_data_timer.get();
    emit feed->graph_data_ready_signal();
    emit feed->current_data_ready_signal();

    // The first effect is the redraw, seen while the right text is still empty. The last is the
    // table's refresh, seen with the right text already updated and the left text still as before.
    ASSERT_GE(seen.size(), 2) << seen.join("\n").toStdString();
    EXPECT_EQ(seen.front(), "plot|" + left_before + "|");
    EXPECT_TRUE(seen.back().startsWith("table|" + left_before + "|  Running Mode, Figure data freshed at"))
        << seen.back().toStdString();
    EXPECT_EQ(w.status_left_label->text(), "  Current Time: 2024-12-12 16:00:00  ");
}

TEST_F(WindowTest, TagChangesDriveTheFeedAndAnEmptyTableClearsThePlot) {
    make_window();
    DispDataTimer* feed = viewer().disp_data_timer.get();
    table_data_global.tableData[0].DBID = 4;
    emit viewer().table_widget->tagChangedSignal();  // running mode: the live refresh starts
    EXPECT_TRUE(feed->timer->isActive());
    // The feed's address list holds the DBIDs of the tag rows, here only 4.
    EXPECT_EQ(feed->address, std::vector<int>{4});

    graph_data_global.time_array = std::make_shared<const TimeVec>(TimeVec{1734019100, 1734019101});
    FloatMatrix values(2, 1);
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(values));
    graph_data_global.address = {{4, 0}};
    emit feed->graph_data_ready_signal();
    ASSERT_EQ(viewer().graph_widget->pdi_list[0]->xData().size(), 2);
    // DBID -1 marks row 0 as empty; the clear signal then empties its curve.
    table_data_global.tableData[0].DBID = -1;
    emit viewer().table_widget->clearPlotSignal();
    EXPECT_EQ(viewer().graph_widget->pdi_list[0]->xData().size(), 0);

    emit viewer().timeBar->set_history_mode_signal();  // pause: the feed stops refreshing
    EXPECT_FALSE(feed->timer->isActive());
}

TEST_F(WindowTest, ZoomFromThePlotReachesTheTimeBar) {
    make_window();
    QSignalSpy reads_spy(viewer().timeBar, &TimeBar::read_history_data_signal);
    emit viewer().graph_widget->zoom_in_signal(1, 4102444801);  // after 2100: needs 64 bits
    EXPECT_EQ(table_data_global.timeInfo.running_mode, HISTORY_MODE);
    // The zoom's end becomes the new end time unchanged, so the 64-bit value survives.
    EXPECT_EQ(table_data_global.timeInfo.endtime, 4102444801);
    EXPECT_EQ(reads_spy.count(), 1);
}

TEST_F(WindowTest, CloseStopsTheFeedAndCloses) {
    AppWindow& w = make_window();
    w.show();
    viewer().disp_data_timer->timer->start(1000);
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    // Closing stops the refresh timer and, with no export running, asks nothing.
    EXPECT_FALSE(viewer().disp_data_timer->timer->isActive());
    EXPECT_TRUE(rec.requests.empty());
}

// ---- export hand-over and close guard

TEST_F(WindowTest, HandOverGivesShownTagsAndLoadedSpanThenShowsTheExportor) {
    // Three known tags with ids 3, 5 and 9, which rows 0 to 2 below use.
    TSDBConn::tag_list = {{3, "Flow", {}, false}, {5, "Temp", {}, false}, {9, "Level", {}, false}};
    AppWindow& w = make_window();
    auto& rows = table_data_global.tableData;
    rows[0].DBID = 5;
    rows[1].DBID = 9;
    rows[1].Show = false;  // loaded but hidden: not handed over
    rows[2].DBID = 3;
    table_data_global.timeInfo.duration_sec = 300;  // the time bar set its own period when built
    // Before any data: the nominal window ending at endtime.
    emit viewer().graph_widget->add_to_exportor_signal();
    // The hand-over switches to the Exportor tab at index 1.
    EXPECT_EQ(w.tab_widget->currentIndex(), 1);
    QStringList handed;
    for (int i = 0; i < w.exportor_widget->listWidget2->count(); ++i)
        handed << w.exportor_widget->listWidget2->item(i)->text();
    EXPECT_EQ(handed.size(), 2) << handed.join(", ").toStdString();
    EXPECT_FALSE(handed.join(",").contains("Level"));
    // Without data the span is endtime minus duration: 1734019200 − 300 = 1734018900 up to
    // 1734019200.
    EXPECT_EQ(w.exportor_widget->start_time_edit->dateTime().toSecsSinceEpoch(), 1734019200 - 300);
    EXPECT_EQ(w.exportor_widget->end_time_edit->dateTime().toSecsSinceEpoch(), 1734019200);

    // With data: the loaded window, whatever the nominal one says.
    w.tab_widget->setCurrentIndex(0);
    // With data the span runs from the first to the last loaded time stamp, 1734000000 to
    // 1734000060, whatever the nominal span says.
    graph_data_global.time_array = std::make_shared<const TimeVec>(TimeVec{1734000000, 1734000001, 1734000060});
    emit viewer().graph_widget->add_to_exportor_signal();
    EXPECT_EQ(w.tab_widget->currentIndex(), 1);
    EXPECT_EQ(w.exportor_widget->start_time_edit->dateTime().toSecsSinceEpoch(), 1734000000);
    EXPECT_EQ(w.exportor_widget->end_time_edit->dateTime().toSecsSinceEpoch(), 1734000060);
    TSDBConn::tag_list.clear();
}

TEST_F(WindowTest, CloseIsRefusedWhileAnExportRunsAndAllowedAfter) {
    AppWindow& w = make_window();
    w.show();
    // The promise holds the worker's connect seam until the test releases it, so the export is
    // surely running when close is tried; the seam then throws so the worker ends without a
    // database.
    std::promise<void> release;
    std::shared_future<void> gate = release.get_future().share();
    std::atomic<bool> inside{false};
    ExportSeams seams;
    seams.connect = [gate, &inside]() -> korvid::ConnectionPtr {
        inside = true;
        gate.wait();
        throw korvid::Error("no database in this test");
    };
    export_info job;
    job.dbid_list = {1};
    job.tag_list = QStringList{"1: a ()"};
    job.start_time_stamp = 1734019200;
    job.end_time_stamp = 1734019260;
    job.file_name = dir.filePath("export.csv");
    // The worker is placed straight into the Exportor so the close guard sees a running export.
    w.exportor_widget->worker_thread = std::make_unique<WorkerThread>(job, seams);
    // After starting, the test spins until the worker is inside connect.
    w.exportor_widget->worker_thread->start();
    while (!inside) QThread::msleep(1);
    // The feed timer runs so the test can see that a refused close leaves it running.
    viewer().disp_data_timer->timer->start(1000);

    // The close is refused with one warning box parented to the window.
    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].kind, dialogs::Kind::Warning);
    EXPECT_EQ(rec.requests[0].parent, &w);
    EXPECT_EQ(rec.requests[0].title, "Data Exporting");
    EXPECT_EQ(rec.requests[0].text, "Plotara is exporting data, please wait or cancel before close.");
    EXPECT_EQ(rec.requests[0].buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_TRUE(viewer().disp_data_timer->timer->isActive());  // the feed goes on

    // Releasing the gate makes connect throw, which ends the worker; after up to 20 s of waiting,
    // the close goes through with no further warning.
    release.set_value();
    ASSERT_TRUE(w.exportor_widget->worker_thread->wait(20000));
    EXPECT_TRUE(w.close());
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(rec.requests.size(), 1u);
}

// ---- screenshots

std::vector<std::string> chunk_types(const QString& path) {
    // A PNG file is an 8-byte signature followed by chunks, each a 4-byte big-endian length, a
    // 4-byte type, the data and a 4-byte CRC, so each step moves 12 + length bytes; a chunk with
    // 100 data bytes moves 112.
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray b = f.readAll();
    std::vector<std::string> types;
    // The loop stops once fewer than 8 bytes remain for a length and type.
    for (int at = 8; at + 8 <= b.size();) {
        const quint32 len = (quint32(quint8(b[at])) << 24) | (quint32(quint8(b[at + 1])) << 16) |
                            (quint32(quint8(b[at + 2])) << 8) | quint32(quint8(b[at + 3]));
        const std::string type = b.mid(at + 4, 4).toStdString();
        // Runs of IDAT collapse into one entry, so IHDR, IDAT, IDAT, IEND gives IHDR, IDAT, IEND,
        // since the image data may be split over any number of chunks.
        if (types.empty() || type != "IDAT" || types.back() != "IDAT") types.push_back(type);
        at += 12 + int(len);
    }
    return types;
}

TEST_F(WindowTest, SaveAsksForANameThenWritesImageAndMetadata) {
    make_window();
    // A small view keeps the image small; its size is checked against the file at the end.
    viewer().resize(400, 300);
    table_data_global.tableData[0].DBID = 7;
    table_data_global.tableData[0].TagName = QString::fromUtf8("温度");
    next_path = dir.filePath("view");  // no suffix is added
    emit viewer().graph_widget->save_screenshot_signal();
    ASSERT_EQ(rec.requests.size(), 1u);
    EXPECT_EQ(rec.requests[0].kind, dialogs::Kind::SaveFile);
    // The save dialog belongs to the Viewer tab; its proposed name carries the time 2024-12-12
    // 16:00:00.
    EXPECT_EQ(rec.requests[0].parent, &viewer());
    EXPECT_EQ(rec.requests[0].title, "Save File");
    EXPECT_EQ(rec.requests[0].text, "fig_2024_12_12_16_00_00.png");
    EXPECT_EQ(rec.requests[0].filter, "PNG files (*.png);;All files (*.*)");
    ASSERT_TRUE(QFile::exists(next_path));
    // The expected order is IHDR, 14 text entries, then the image data and IEND, so all text sits
    // before IDAT.
    const std::vector<std::string> text(14, "tEXt");
    std::vector<std::string> want = {"IHDR"};
    want.insert(want.end(), text.begin(), text.end());
    // want[6] is the sixth text entry; a name outside Latin-1 needs an iTXt chunk, as PNG's tEXt
    // holds Latin-1 only.
    want[6] = "iTXt";  // TagName only
    want.insert(want.end(), {"IDAT", "IEND"});
    EXPECT_EQ(chunk_types(next_path), want);
    const auto texts = png::read_png_text_file(next_path);
    // Both read 16:00:00 here: save_time as a date, end_time as epoch seconds.
    EXPECT_EQ(texts.at("save_time"), "2024-12-12 16:00:00");
    EXPECT_EQ(texts.at("end_time"), "1734019200");
    EXPECT_TRUE(texts.at("TagName").startsWith(QString::fromUtf8("温度|")));
    const QImage image(next_path);
    // The image is in device pixels: the widget size times the device pixel ratio.
    EXPECT_EQ(image.size(), viewer().size() * viewer().devicePixelRatioF());
}

TEST_F(WindowTest, CancelledDialogsDoNothing) {
    make_window();
    // An empty path is how the seam answers a cancelled dialog.
    next_path.clear();
    QSignalSpy tags(viewer().table_widget, &dataTagTable::tagChangedSignal);
    emit viewer().graph_widget->save_screenshot_signal();
    emit viewer().graph_widget->load_setting_signal();
    ASSERT_EQ(rec.requests.size(), 2u);
    EXPECT_EQ(rec.requests[1].kind, dialogs::Kind::OpenFile);
    EXPECT_EQ(rec.requests[1].title, "Open File");
    EXPECT_EQ(rec.requests[1].text, "");
    EXPECT_TRUE(QDir(dir.path()).isEmpty());
    EXPECT_EQ(tags.count(), 0);
    EXPECT_TRUE(rec.boxes.isEmpty());
}

TEST_F(WindowTest, LoadRestoresRowsRefreshesTableAndAnnouncesTheTags) {
    make_window();
    auto& rows = table_data_global.tableData;
    rows[0].DBID = 11;
    rows[0].TagName = QString::fromUtf8("温度");
    rows[0].Description = QString::fromUtf8("é");
    rows[1].DBID = 12;
    rows[1].TagName = "Flow";
    rows[1].UpperLimit = 250.5;
    rows[1].LineStyle = Qt::DotLine;
    rows[1].Show = false;
    const QString path = dir.filePath("shot.png");
    // The saved file carries the rows as metadata, including Description, UpperLimit and
    // LineStyle.
    viewer().take_screenshot(path);

    reset_shared();
    // Show is not in the file and must stay true; Current is set so the check below shows that the
    // load replaces it with NaN.
    rows[1].Show = true;
    rows[0].Current = 3.0;
    viewer().table_widget->update_table();
    QSignalSpy tags(viewer().table_widget, &dataTagTable::tagChangedSignal);
    next_path = path;
    emit viewer().graph_widget->load_setting_signal();
    EXPECT_TRUE(rec.boxes.isEmpty()) << rec.boxes.join("\n").toStdString();
    // One tag change announces the loaded tags to the feed.
    EXPECT_EQ(tags.count(), 1);
    EXPECT_EQ(rows[0].DBID, 11);
    EXPECT_EQ(rows[0].TagName, QString::fromUtf8("温度"));
    EXPECT_EQ(rows[0].Description, QString::fromUtf8("é"));
    EXPECT_TRUE(std::isnan(rows[0].Current));
    EXPECT_EQ(rows[1].UpperLimit, 250.5);
    EXPECT_EQ(rows[1].LineStyle, Qt::DotLine);
    EXPECT_TRUE(rows[1].Show);  // not stored in the file
    EXPECT_EQ(cell(0, "TagName"), QString::fromUtf8("温度"));
    EXPECT_EQ(cell(1, "TagName"), "Flow");
    // The feed was told (it has no connection, so it read nothing).
    EXPECT_EQ(reads.load(), 0);
}

// A file saved from the start rows with one key's text replaced.
QString file_with(const QString& path, const QString& key, const QString& text) {
    TableData data;
    // The metadata of a default table at end time 0, with one key's text swapped; the pixels are a
    // 64-byte buffer of 0xff.
    auto entries = screenshot::metadata(data, 0);
    for (auto& e : entries)
        if (e.first == key) e.second = text;
    const std::vector<std::uint8_t> px(4 * 4 * 4, 0xff);
    png::write_png_file(path, {4, 4, 16, px.data()}, entries);
    return path;
}

TEST_F(WindowTest, FailedLoadShowsTheBoxAndChangesNothing) {
    make_window();
    auto& rows = table_data_global.tableData;
    rows[0].DBID = 5;
    rows[0].TagName = "kept";
    rows[0].Current = 1.5;
    rows[0].LineWidth = 4;
    viewer().table_widget->update_table();
    QSignalSpy tags(viewer().table_widget, &dataTagTable::tagChangedSignal);

    QFile other(dir.filePath("picture.gif"));
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("GIF89a not a png");
    other.close();
    // Each case breaks one rule of the loader: 17 names for 16 rows, a style text that is no
    // number, style 9 with no PenStyle, a DBID above 2147483647 (the largest 32-bit int), a line
    // width outside 1 to 5, and a file that is not a PNG.
    const std::vector<std::pair<QString, QString>> cases = {
        {file_with(dir.filePath("names.png"), "TagName", "a|b|c|d|e|f|g|h|i|j|k|l|m|n|o|p|q"),
         "IndexError: TagName holds 17 fields, more than the 16 rows"},
        {file_with(dir.filePath("style.png"), "LineStyle", "1|2|abc"),
         QString::fromUtf8("ValueError: 无法解析 PenStyle: abc")},
        {file_with(dir.filePath("nostyle.png"), "LineStyle", "9"), "ValueError: 9 is not a valid PenStyle"},
        {file_with(dir.filePath("big.png"), "DBID", "99999999999"), "ValueError: integer out of range: '99999999999'"},
        {file_with(dir.filePath("wide.png"), "LineWidth", "1|2147483647"),
         "ValueError: 2147483647 is not a valid line width (1 to 5)"},
        {file_with(dir.filePath("thin.png"), "LineWidth", "-5"), "ValueError: -5 is not a valid line width (1 to 5)"},
        {other.fileName(), "FileError: not a PNG file"},
    };
    for (const auto& [path, printed] : cases) {
        rec.boxes.clear();
        // Every failed load shows one information box with the error after 'e = ' and leaves the
        // rows, the table and the feed as they were.
        viewer().load_screenshot(path);
        ASSERT_EQ(rec.boxes.size(), 1) << path.toStdString();
        EXPECT_EQ(rec.boxes[0], QStringLiteral("Fail to load file|Fail to load file: \n e = %1|%2|%3")
                                    .arg(printed)
                                    .arg(int(QMessageBox::Information))
                                    .arg(int(QMessageBox::Ok)));
        EXPECT_EQ(rows[0].DBID, 5);
        EXPECT_EQ(rows[0].TagName, "kept");
        EXPECT_EQ(rows[1].TagName, "");
        EXPECT_EQ(rows[0].Current, 1.5);
        EXPECT_EQ(rows[0].LineWidth, 4);
        EXPECT_EQ(cell(0, "TagName"), "kept");
    }
    EXPECT_EQ(tags.count(), 0);
}

TEST_F(WindowTest, DropsLoadOnlyAFirstLocalPng) {
    make_window();
    // The upper-case suffix is still taken as a PNG; DBID '21|22' puts 21 in row 0 and 22 in row
    // 1.
    const QString shot = file_with(dir.filePath("SHOT.PNG"), "DBID", "21|22");
    QSignalSpy tags(viewer().table_widget, &dataTagTable::tagChangedSignal);
    // Sends enter and then drop to the Viewer tab, and returns whether the enter was accepted.
    auto drop = [&](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&viewer(), &enter);
        const bool entered = enter.isAccepted();
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&viewer(), &event);
        return entered;
    };
    // URLs are accepted on enter, but only the first one is looked at: a first .txt loads nothing
    // even with a PNG second.
    EXPECT_TRUE(drop({QUrl::fromLocalFile(dir.filePath("a.txt")), QUrl::fromLocalFile(shot)}));
    EXPECT_EQ(tags.count(), 0);
    // A remote URL is not a local file and loads nothing.
    EXPECT_TRUE(drop({QUrl("https://example.org/x.png")}));
    EXPECT_EQ(tags.count(), 0);
    EXPECT_TRUE(drop({QUrl::fromLocalFile(shot), QUrl::fromLocalFile(dir.filePath("a.txt"))}));
    EXPECT_EQ(tags.count(), 1);
    EXPECT_EQ(table_data_global.tableData[1].DBID, 22);

    // Data without URLs is refused at enter.
    QMimeData text;
    text.setText("plain");
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&viewer(), &enter);
    EXPECT_FALSE(enter.isAccepted());
    EXPECT_TRUE(rec.boxes.isEmpty());
}

TEST_F(WindowTest, FailedSaveLeavesTheOldFileAndReachesTheHandler) {
    make_window();
    const QString path = dir.filePath("keep.png");
    viewer().take_screenshot(path);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray before = f.readAll();
    f.close();
    // A keyword libpng cannot write stops the save part-way.
    EXPECT_THROW(viewer().save_screenshot_with_metadata(path, {{"ok", "1"}, {"bad  key", "x"}}), png::PngError);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The failed save leaves the old file byte for byte and no other file in the folder.
    EXPECT_EQ(f.readAll(), before);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"keep.png"});
    // A folder where the file should go fails the save.
    EXPECT_THROW(viewer().take_screenshot(dir.path()), png::PngError);
}

}  // namespace
}  // namespace plotara
