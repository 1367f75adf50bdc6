/*
 * Checks the process-wide table_data_global and graph_data_global as they are right after loading,
 * together with the helpers around them: tag display text and its parsing, the colour fallback,
 * the sample-unit table and the dialog and menu seams. The tests share these globals. Those that
 * change rows or time settings put them back, but GetDataLookups leaves graph_data_global with new
 * empty arrays.
 */
#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>

#include <QAction>
#include <QDialog>
#include <QMenu>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>

using namespace plotara;

namespace {

// The shared objects as they are right after loading; the tests that change
// them restore what they touched.
TEST(SharedState, InitialTimeSettings) {
    const auto& ti = table_data_global.timeInfo;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch()).count();
    // endtime is the whole-second part of currenttime, which holds no fraction. It must fall
    // within the last ten minutes before now.
    EXPECT_EQ(ti.endtime, static_cast<std::int64_t>(ti.currenttime));
    EXPECT_EQ(ti.currenttime, std::floor(ti.currenttime));
    EXPECT_LE(ti.endtime, now);
    EXPECT_GT(ti.endtime, now - 600);
    EXPECT_EQ(ti.duration_sec, 300);
    EXPECT_EQ(ti.running_mode, 1);
    EXPECT_EQ(ti.fresh_rate, 1);
}

TEST(SharedState, FreshRowsAndPaletteWrapsAfterTenRows) {
    // There are MAXLINE rows, each coloured from the palette at index i % 10, so row 10 repeats
    // row 0's colour and row 15 repeats row 5's.
    ASSERT_EQ(table_data_global.tableData.size(), static_cast<std::size_t>(MAXLINE));
    for (int i = 0; i < MAXLINE; ++i) {
        const TableDatum& r = table_data_global.tableData[static_cast<std::size_t>(i)];
        EXPECT_EQ(r.DBID, -1);
        EXPECT_TRUE(r.TagName.isEmpty());
        EXPECT_TRUE(r.Description.isEmpty());
        EXPECT_TRUE(std::isnan(r.Cursor));
        EXPECT_TRUE(std::isnan(r.Current));
        EXPECT_EQ(r.UpperLimit, 100.0);
        EXPECT_EQ(r.LowerLimit, 0.0);
        EXPECT_TRUE(r.Show);
        EXPECT_EQ(r.LineStyle, Qt::SolidLine);
        EXPECT_EQ(r.LineWidth, 2);
        EXPECT_EQ(r.Color, QString::fromLatin1(LINE_COLORS[static_cast<std::size_t>(i % 10)]));
    }
    EXPECT_EQ(table_data_global.tableData[10].Color, "#1f77b4");
    EXPECT_EQ(table_data_global.tableData[15].Color, "#8c564b");
    // A default-constructed TableDatum has an empty Color, so the palette colours come from how
    // the global table is filled.
    TableDatum lone;
    EXPECT_TRUE(lone.Color.isEmpty());
}

TEST(SharedState, ExchangingRowsMovesTheirDisplaySettings) {
    auto& rows = table_data_global.tableData;
    rows[2].LineStyle = Qt::DashLine;
    rows[2].LineWidth = 4;
    // std::swap exchanges whole rows, so colour, style and width travel together. The second swap
    // and the resets below restore the globals for later tests.
    std::swap(rows[2], rows[5]);
    EXPECT_EQ(rows[5].Color, "#2ca02c");
    EXPECT_EQ(rows[5].LineStyle, Qt::DashLine);
    EXPECT_EQ(rows[5].LineWidth, 4);
    EXPECT_EQ(rows[2].Color, "#8c564b");
    std::swap(rows[2], rows[5]);
    rows[2].LineStyle = Qt::SolidLine;
    rows[2].LineWidth = 2;
}

TEST(SharedState, GetDataLookups) {
    GraphData& g = graph_data_global;
    EXPECT_TRUE(g.address.empty());
    EXPECT_TRUE(g.time_array->empty());
    EXPECT_EQ(g.data_array->rows(), 0u);
    EXPECT_EQ(g.data_array->cols(), 0u);
    EXPECT_EQ(g.fresh_time, 0.0);
    EXPECT_EQ(g.sample_unit, "sec");
    EXPECT_TRUE(g.get_data(-1).empty());
    EXPECT_TRUE(g.get_data(5).empty());

    // m.at(1, 1) is never set yet reads as NaN below, so a new FloatMatrix starts filled with NaN.
    FloatMatrix m(3, 2);
    m.at(0, 0) = 1; m.at(1, 0) = 2; m.at(2, 0) = 3;
    m.at(0, 1) = 10; m.at(2, 1) = 30;
    g.time_array = std::make_shared<const TimeVec>(TimeVec{100, 101, 102});
    g.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    g.address = {{5, 0}, {7, 1}, {9, 2}};

    // get_data looks up the tag's column index through address. It returns an empty view for
    // unknown tags and for an index past the matrix's last column, like tag 9 at index 2.
    const ColumnView c7 = g.get_data(7);
    ASSERT_EQ(c7.size(), 3u);
    EXPECT_EQ(c7[0], 10.0f);
    EXPECT_TRUE(std::isnan(c7[1]));
    EXPECT_EQ(c7[2], 30.0f);
    EXPECT_TRUE(g.get_data(9).empty()) << "column beyond the matrix";
    EXPECT_TRUE(g.get_data(6).empty()) << "tag not loaded";
    // The view's base is one element past the data start, so it reads column 1 straight from the
    // matrix's storage.
    EXPECT_EQ(c7.span().base(), g.data_array->data() + 1) << "a view, not a copy";

    // A view taken earlier outlives the replacement of the matrix.
    g.data_array = std::make_shared<const FloatMatrix>();
    g.time_array = std::make_shared<const TimeVec>();
    g.address.clear();
    // c7 still reads the old values after the globals are replaced and the lookup for tag 7 comes
    // back empty.
    EXPECT_EQ(c7[2], 30.0f);
    EXPECT_TRUE(g.get_data(7).empty());
}

TEST(SharedState, TagDisplayTextAndItsReadBack) {
    korvid::TagInfo tag;
    tag.tag_id = 12;
    tag.tag_name = "Flow";
    tag.description = {{"desc", "m3/h (main line)"}};
    // The display text is "id: name (desc)", with desc taken from the "desc" key and left empty
    // when that key is missing.
    EXPECT_EQ(tag_display_text(tag), "12: Flow (m3/h (main line))");
    tag.description.clear();
    EXPECT_EQ(tag_display_text(tag), "12: Flow ()");

    struct Case {
        const char* text;
        std::optional<std::int64_t> id;
        const char* column;
    };
    // The id is the signed, trimmed text before the first colon and must fit in int64; otherwise
    // it is nullopt. The column is the trimmed text between that colon and the first "(", or the
    // rest of the text if there is no "(". Without a colon, both the id and the column are empty.
    const Case cases[] = {
        {"7: FT01 (feed)", 7, "FT01"},
        {"  12 :  PT02  ()", 12, "PT02"},
        {"12: Flow (m3/h) (main line)", 12, "Flow"},        // cut at the first "("
        {"5: a:b (x)", 5, "a:b"},                           // only the first ":" counts
        {"+3: T ()", 3, "T"},
        {"-4: T ()", -4, "T"},
        {"9: no description", 9, "no description"},
        {"9223372036854775807: max ()", INT64_C(9223372036854775807), "max"},
        {"9223372036854775808: past ()", std::nullopt, "past"},
        {"x: T ()", std::nullopt, "T"},
        {"1 2: T ()", std::nullopt, "T"},
        {"+: T ()", std::nullopt, "T"},
        {": T ()", std::nullopt, "T"},
        {"no colon", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(tag_id_of_text(QString::fromUtf8(c.text)), c.id) << c.text;
        EXPECT_EQ(tag_column_of_text(QString::fromUtf8(c.text)), QString::fromUtf8(c.column)) << c.text;
    }
}

TEST(SharedState, RowColourOrThePalette) {
    // Any colour name Qt accepts is used as given. Invalid text falls back to the palette at index
    // % 10, so indices 3 and 13 give the same colour.
    EXPECT_EQ(row_color_or_palette("#123456", 3), QColor("#123456"));
    EXPECT_EQ(row_color_or_palette("red", 3), QColor(255, 0, 0));
    for (const char* text : {"", "nonsense", "#12345", "background"}) {
        EXPECT_EQ(row_color_or_palette(text, 3), QColor("#d62728")) << text;
        EXPECT_EQ(row_color_or_palette(text, 13), QColor("#d62728")) << text;
        EXPECT_EQ(row_color_or_palette(text, 0), QColor("#1f77b4")) << text;
    }
}

TEST(SharedState, SampleUnitsAndModes) {
    EXPECT_EQ(RUNNING_MODE, 1);
    EXPECT_EQ(HISTORY_MODE, 2);
    struct Case {
        const char* name;
        const char* table;
        int step;
    };
    const Case cases[] = {{"sec", "", 1}, {"min", "tsdata_minutely", 60}, {"hour", "tsdata_hourly", 3600},
                          {"day", "tsdata_daily", 86400}};
    for (const auto& c : cases) {
        // Lookup matches the name exactly and case-sensitively, so "Sec" or a table name finds
        // nothing. aggregate_table_step accepts a schema prefix and throws for unknown tables.
        const SampleUnit* u = find_sample_unit(c.name);
        ASSERT_NE(u, nullptr) << c.name;
        EXPECT_STREQ(u->name, c.name);
        EXPECT_STREQ(u->table, c.table);
        EXPECT_EQ(u->step_sec, c.step);
        if (*c.table) {
            EXPECT_EQ(korvid::aggregate_table_step(c.table), c.step);
        }
    }
    for (const char* name : {"", "Sec", "week", "tsdata_minutely"}) EXPECT_EQ(find_sample_unit(name), nullptr) << name;
    EXPECT_THROW(korvid::aggregate_table_step("tsdata_weekly"), korvid::Error);
    EXPECT_EQ(korvid::aggregate_table_step("public.tsdata_hourly"), 3600);
}

TEST(ExecShim, SeamsReplaceTheLoopsAndRealLoopsRun) {
    QDialog dialog;
    // With no runner installed, exec_dialog runs the real loop, and the zero-delay timer accepts
    // the dialog once that loop is spinning.
    QTimer::singleShot(0, &dialog, [&] { dialog.accept(); });
    EXPECT_EQ(exec_dialog(&dialog), QDialog::Accepted);

    set_dialog_runner([](QDialog*) { return 42; });
    EXPECT_EQ(exec_dialog(&dialog), 42);
    // Passing an empty function removes the runner, so later tests get the real loops again.
    set_dialog_runner({});

    QMenu menu;
    QAction* a = menu.addAction("a");
    set_menu_runner([&](QMenu*, const QPoint&, QAction*) { return a; });
    EXPECT_EQ(exec_menu(&menu, QPoint(1, 1)), a);
    set_menu_runner({});
}

}  // namespace
