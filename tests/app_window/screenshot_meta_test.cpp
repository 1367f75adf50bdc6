// Screenshot metadata: the text forms written, the conversions of a load, and
// the small rules of the drop and the export hand-over. Runs in UTC.
#include <plotara/appWindow.h>

#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>

namespace plotara::screenshot {
namespace {

// Builds the expected text of a key whose MAXLINE fields all hold `field`, joined by the
// separator. With an empty field this gives only separators, which is why the fresh-state name
// keys below are compared with 15 bars.
QString repeat(const QString& field, const QString& sep = "|") {
    QStringList parts;
    for (int i = 0; i < MAXLINE; ++i) parts << field;
    return parts.join(sep);
}

// Key order is lost here. std::map's range constructor keeps the first entry of a repeated key.
// Order checks therefore read the vector itself.
std::map<QString, QString> as_map(const std::vector<png::TextEntry>& entries) {
    return {entries.begin(), entries.end()};
}

// Pins the exact text forms. Whole doubles keep ".0". Large and tiny values use a signed exponent
// with at least two digits. NaN and infinities are lower case. Other values get the shortest
// digits that read back the same, so a widened float shows its error. Integers are plain decimals,
// and pen styles are written as their Qt enum number.
TEST(ScreenshotFields, NumbersInTheirFileForms) {
    const std::vector<std::pair<double, const char*>> doubles = {
        {100.0, "100.0"},   {0.0, "0.0"},     {12.5, "12.5"},     {0.0001, "0.0001"}, {1e-05, "1e-05"},
        {1e16, "1e+16"},    {1.5e300, "1.5e+300"}, {-0.0, "-0.0"}, {kNaN, "nan"},     {INFINITY, "inf"},
        {-INFINITY, "-inf"}, {double(23.4f), "23.399999618530273"}, {0.1 + 0.2, "0.30000000000000004"},
    };
    for (const auto& [value, text] : doubles) EXPECT_EQ(double_field(value), text) << text;
    EXPECT_EQ(int_field(-1), "-1");
    EXPECT_EQ(int_field(300), "300");
    // The value is above 2^31-1, so int_field must take a wider integer than int for this to hold.
    EXPECT_EQ(int_field(4102444800), "4102444800");  // epoch seconds after 2100
    EXPECT_EQ(pen_style_field(Qt::SolidLine), "1");
    EXPECT_EQ(pen_style_field(Qt::DashDotDotLine), "5");
}

// Compares the key sequence straight from the returned vector, since that order is the order the
// entries are written in.
TEST(ScreenshotMetadata, FreshStateGivesTheStartValuesInKeyOrder) {
    TableData data;  // as the shared state starts
    // Puts the end time at -1, which the metadata must then write back as the plain integer "-1".
    data.timeInfo.endtime = -1;
    const auto entries = metadata(data, 1733932800);  // 2024-12-11 16:00:00 UTC
    QStringList keys;
    for (const auto& e : entries) keys << e.first;
    EXPECT_EQ(keys, QStringList({"save_time", "end_time", "duration_sec", "fresh_rate", "DBID", "TagName",
                                 "Description", "Cursor", "Current", "UpperLimit", "LowerLimit", "Color",
                                 "LineStyle", "LineWidth"}));
    const auto m = as_map(entries);
    EXPECT_EQ(m.at("save_time"), "2024-12-11 16:00:00");
    EXPECT_EQ(m.at("end_time"), "-1");
    EXPECT_EQ(m.at("duration_sec"), "300");
    EXPECT_EQ(m.at("fresh_rate"), "1");
    EXPECT_EQ(m.at("DBID"), repeat("-1"));
    // Empty names and descriptions still write one empty field per row, so only the separators
    // remain.
    EXPECT_EQ(m.at("TagName"), QString(15, '|'));
    EXPECT_EQ(m.at("Description"), QString(15, '|'));
    // Cursor and Current start as NaN, written "nan" in every field.
    EXPECT_EQ(m.at("Cursor"), repeat("nan"));
    EXPECT_EQ(m.at("Current"), repeat("nan"));
    EXPECT_EQ(m.at("UpperLimit"), repeat("100.0"));
    EXPECT_EQ(m.at("LowerLimit"), repeat("0.0"));
    EXPECT_EQ(m.at("Color"), "#1f77b4|#ff7f0e|#2ca02c|#d62728|#9467bd|#8c564b|#e377c2|#7f7f7f|#bcbd22|#17becf|"
                             "#1f77b4|#ff7f0e|#2ca02c|#d62728|#9467bd|#8c564b");
    EXPECT_EQ(m.at("LineStyle"), repeat("1"));
    EXPECT_EQ(m.at("LineWidth"), repeat("2"));
    // Every value written from a fresh state is text that fits_latin1 accepts. The next test shows
    // that names in other scripts do not.
    for (const auto& e : entries) EXPECT_TRUE(png::fits_latin1(e.second)) << e.first.toStdString();
}

// Row text is written unescaped. A '|' inside a name adds a field, so the TagName key grows from
// 16 to 17 fields.
TEST(ScreenshotMetadata, RowsWrittenAsTheyStand) {
    TableData data;
    auto& r0 = data.tableData[0];
    r0.DBID = 7;
    r0.TagName = QString::fromUtf8("温度|A");  // written unescaped: the key gets 17 fields
    r0.Description = QString::fromUtf8("café");
    r0.Current = double(23.4f);
    r0.LineStyle = Qt::DashLine;
    r0.LineWidth = 4;
    // After reset_limits, row 1's limits are written as "100" and "0", without the ".0" that the
    // untouched rows keep.
    reset_limits(data.tableData[1]);
    data.tableData[2].UpperLimit = 1e16;
    const auto m = as_map(metadata(data, 0));
    EXPECT_TRUE(m.at("DBID").startsWith("7|-1|"));
    EXPECT_EQ(m.at("TagName").split('|').size(), 17);
    EXPECT_TRUE(m.at("TagName").startsWith(QString::fromUtf8("温度|A|")));
    EXPECT_FALSE(png::fits_latin1(m.at("TagName")));
    EXPECT_TRUE(png::fits_latin1(m.at("Description")));
    EXPECT_TRUE(m.at("Current").startsWith("23.399999618530273|nan|"));
    EXPECT_TRUE(m.at("UpperLimit").startsWith("100.0|100|1e+16|100.0|"));
    EXPECT_TRUE(m.at("LowerLimit").startsWith("0.0|0|0.0|"));
    EXPECT_TRUE(m.at("LineStyle").startsWith("2|1|"));
    EXPECT_TRUE(m.at("LineWidth").startsWith("4|2|"));
}

// The file name comes from epoch seconds formatted in UTC. A time of -1 is not rejected; it is
// formatted as the second before the epoch.
TEST(ScreenshotMetadata, DefaultNameFromTheWindowEnd) {
    EXPECT_EQ(default_file_name(1734019200), "fig_2024_12_12_16_00_00.png");
    EXPECT_EQ(default_file_name(-1), "fig_1969_12_31_23_59_59.png");
}

// parse_int trims surrounding spaces and accepts one sign and leading zeros across the whole
// 32-bit range. It throws LoadError on empty text, decimals, exponents, hex, doubled signs, inner
// spaces, letters and any value outside int.
TEST(ScreenshotConversions, Integers) {
    const std::vector<std::pair<const char*, int>> good = {
        {"0", 0}, {"-1", -1}, {"+5", 5}, {" 42 ", 42}, {"007", 7}, {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1}};
    for (const auto& [text, value] : good) EXPECT_EQ(parse_int(text), value) << text;
    for (const char* text : {"", " ", "1.0", "1e3", "0x10", "--1", "+-1", "1 2", "abc", "2147483648",
                             "-2147483649", "99999999999999999999"})
        EXPECT_THROW(parse_int(text), LoadError) << text;
    // Full-width digits are refused even though they are digits in Unicode.
    EXPECT_THROW(parse_int(QString::fromUtf8("１２")), LoadError);
}

// parse_double trims spaces and accepts exponents. It matches inf, Infinity and NaN without regard
// to case. A comma as decimal point, hex and a NaN with a payload throw.
TEST(ScreenshotConversions, Doubles) {
    const std::vector<std::pair<const char*, double>> good = {
        {"100", 100.0}, {"100.0", 100.0}, {"-2.5e-3", -2.5e-3}, {" 1e+16 ", 1e16}, {"INF", INFINITY},
        {"-Infinity", -INFINITY}, {"23.399999618530273", double(23.4f)}};
    for (const auto& [text, value] : good) EXPECT_EQ(parse_double(text), value) << text;
    EXPECT_TRUE(std::isnan(parse_double("NaN")));
    for (const char* text : {"", "abc", "1,5", "0x10", "nan(1)"}) EXPECT_THROW(parse_double(text), LoadError) << text;
}

// A pen style is either a number naming a Qt style, 0 to 6 with leading zeros allowed, or
// "PenStyle." followed by an exact, case-sensitive name. Anything after a further dot is ignored,
// so "PenStyle.SolidLine.1" reads as SolidLine.
TEST(ScreenshotConversions, PenStyles) {
    const std::vector<std::pair<const char*, Qt::PenStyle>> good = {
        {"0", Qt::NoPen},           {"1", Qt::SolidLine},
        {"2", Qt::DashLine},        {"02", Qt::DashLine},
        {"6", Qt::CustomDashLine},  {"PenStyle.DashDotLine", Qt::DashDotLine},
        {"PenStyle.SolidLine.1", Qt::SolidLine}, {"PenStyle.DashLine", Qt::DashLine}};
    for (const auto& [text, style] : good) EXPECT_EQ(parse_pen_style(text), style) << text;
    // Numbers that name no pen style, and unknown names, fail.
    for (const char* text : {"7", "9", "15", "99999999999", "PenStyle.", "PenStyle.Wavy", "PenStyle.solidline"})
        EXPECT_THROW(parse_pen_style(text), LoadError) << text;
    // Unlike parse_int, pen styles are not trimmed, so " 1" fails. These texts, and "-1", get the
    // generic message with the text appended, not the out-of-range message that "9" gets.
    for (const char* text : {"abc", "-1", " 1", "1 ", "", "Qt.SolidLine"}) {
        try {
            parse_pen_style(text);
            ADD_FAILURE() << text;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.printed(), QString::fromUtf8("ValueError: 无法解析 PenStyle: ") + text);
        }
    }
}

// Widths go through integer parsing first and then a 1 to 5 range check. "2.5" and an overflowing
// number therefore fail with the integer messages, while any in-range int outside 1 to 5 gets the
// width message.
TEST(ScreenshotConversions, LineWidthsAreTheComboWidthsOnly) {
    const std::vector<std::pair<const char*, int>> good = {{"1", 1}, {"5", 5}, {" 3 ", 3}, {"+2", 2}, {"04", 4}};
    for (const auto& [text, width] : good) EXPECT_EQ(parse_line_width(text), width) << text;
    const std::vector<std::pair<const char*, const char*>> bad = {
        {"0", "ValueError: 0 is not a valid line width (1 to 5)"},
        {"6", "ValueError: 6 is not a valid line width (1 to 5)"},
        {"-5", "ValueError: -5 is not a valid line width (1 to 5)"},
        {"2147483647", "ValueError: 2147483647 is not a valid line width (1 to 5)"},
        {"-2147483648", "ValueError: -2147483648 is not a valid line width (1 to 5)"},
        {"2.5", "ValueError: not an integer: '2.5'"},
        {"99999999999", "ValueError: integer out of range: '99999999999'"},
    };
    for (const auto& [text, printed] : bad) {
        try {
            parse_line_width(text);
            ADD_FAILURE() << text;
        } catch (const LoadError& e) {
            EXPECT_EQ(e.printed(), printed);
        }
    }
}

// The map of a file saved from `data`.
std::map<QString, QString> saved(const TableData& data) { return as_map(metadata(data, 0)); }

// Round trip through saved metadata with varied rows and row 5 reset to its whole limits. Every
// stored field comes back. Cursor and Current return as NaN and both Whole flags are cleared.
TEST(ScreenshotLoad, RoundTripRestoresTheRows) {
    TableData data;
    for (int i = 0; i < MAXLINE; ++i) {
        auto& r = data.tableData[i];
        r.DBID = 100 + i;
        r.TagName = QStringLiteral("tag %1").arg(i);
        r.Description = i == 3 ? QString::fromUtf8("温度 é") : QString();
        r.Current = 1.5 * i;
        r.UpperLimit = 0.1 + i;
        r.LowerLimit = -1e-05 * i;
        r.Color = "#00000" + QString::number(i % 10);
        r.LineStyle = LINE_STYLES[i % 5];
        r.LineWidth = 1 + i % 4;
        r.Show = i % 2 == 0;
    }
    reset_limits(data.tableData[5]);
    // The target's Show pattern differs from the saved rows, proving Show is taken from the rows
    // passed in and not from the file.
    Rows target;  // a different start: every field is overwritten but Show
    for (auto& r : target) r.Show = true;
    target[7].Show = false;
    const Rows rows = load_rows(saved(data), target);
    for (int i = 0; i < MAXLINE; ++i) {
        const auto& got = rows[i];
        const auto& want = data.tableData[i];
        EXPECT_EQ(got.DBID, want.DBID);
        EXPECT_EQ(got.TagName, want.TagName);
        EXPECT_EQ(got.Description, want.Description);
        EXPECT_TRUE(std::isnan(got.Cursor));
        EXPECT_TRUE(std::isnan(got.Current));
        EXPECT_EQ(got.UpperLimit, want.UpperLimit);
        EXPECT_EQ(got.LowerLimit, want.LowerLimit);
        EXPECT_FALSE(got.UpperLimitWhole);  // a loaded limit is a number like any other
        EXPECT_FALSE(got.LowerLimitWhole);
        EXPECT_EQ(got.Color, want.Color);
        EXPECT_EQ(got.LineStyle, want.LineStyle);
        EXPECT_EQ(got.LineWidth, want.LineWidth);
        EXPECT_EQ(got.Show, target[i].Show);
    }
}

// A key with fewer fields than rows sets only the first rows and leaves the others as passed in.
// "5|6|7" sets rows 0 to 2, while rows 3 to 15 keep 42.
TEST(ScreenshotLoad, ShortKeysSetOnlyTheirRows) {
    TableData data;
    auto texts = saved(data);
    texts["DBID"] = "5|6|7";
    // An empty value still splits into one empty field, so row 0's colour becomes empty and row 1
    // keeps its current colour.
    texts["Color"] = "";  // one empty field: row 0 only
    Rows current;
    for (auto& r : current) r.DBID = 42;
    const Rows rows = load_rows(texts, current);
    EXPECT_EQ(rows[0].DBID, 5);
    EXPECT_EQ(rows[2].DBID, 7);
    EXPECT_EQ(rows[3].DBID, 42);
    EXPECT_EQ(rows[15].DBID, 42);
    EXPECT_EQ(rows[0].Color, "");
    EXPECT_EQ(rows[1].Color, current[1].Color);
}

// Each failure throws LoadError whose printed text names the kind and cause. With every key
// removed, the reported key is DBID.
TEST(ScreenshotLoad, FailuresNameTheirCause) {
    TableData data;
    data.tableData[0].TagName = "a|b";  // 17 fields
    const std::vector<std::pair<std::function<void(std::map<QString, QString>&)>, QString>> cases = {
        {[](auto& m) { m.clear(); }, "KeyError: 'DBID'"},
        {[](auto& m) { m.erase("LineWidth"); }, "KeyError: 'LineWidth'"},
        {[](auto& m) { m["DBID"] = "1|x"; }, "ValueError: not an integer: 'x'"},
        {[](auto& m) { m["UpperLimit"] = "1|2|high"; }, "ValueError: not a number: 'high'"},
        {[](auto& m) { m["LineStyle"] = "1|abc"; }, QString::fromUtf8("ValueError: 无法解析 PenStyle: abc")},
        {[](auto& m) { m["LineStyle"] = "9"; }, "ValueError: 9 is not a valid PenStyle"},
        {[](auto& m) { m["LineWidth"] = "99999999999"; }, "ValueError: integer out of range: '99999999999'"},
        {[](auto& m) { m["LineWidth"] = "2|3|2147483647"; }, "ValueError: 2147483647 is not a valid line width (1 to 5)"},
        {[](auto& m) { m["LineWidth"] = "-5"; }, "ValueError: -5 is not a valid line width (1 to 5)"},
    };
    for (const auto& [mutate, printed] : cases) {
        // Each case changes a fresh saved map, so only its own change can cause the error.
        auto texts = saved(TableData());
        mutate(texts);
        try {
            load_rows(texts, Rows());
            ADD_FAILURE() << printed.toStdString();
        } catch (const LoadError& e) {
            EXPECT_EQ(e.printed(), printed);
        }
    }
    // The 17-field name is more fields than rows, which load_rows reports as an IndexError.
    try {
        load_rows(saved(data), Rows());
        ADD_FAILURE();
    } catch (const LoadError& e) {
        EXPECT_TRUE(e.printed().startsWith("IndexError: TagName holds 17 fields")) << e.what();
    }
    // failure_text wraps the printed error in the message text shown to the user.
    EXPECT_EQ(failure_text("KeyError: 'DBID'"), "Fail to load file: \n e = KeyError: 'DBID'");
}

// Only the first URL counts. It must be a local file whose name ends in ".png" in any case; a file
// merely named "png" or a web URL yields an empty path.
TEST(ScreenshotDrop, OnlyTheFirstUrlAndOnlyLocalPngFiles) {
    const std::vector<std::pair<QList<QUrl>, QString>> cases = {
        {{}, ""},
        {{QUrl::fromLocalFile("/tmp/a.txt"), QUrl::fromLocalFile("/tmp/b.png")}, ""},
        {{QUrl::fromLocalFile("/tmp/SHOT.PNG")}, "/tmp/SHOT.PNG"},
        {{QUrl::fromLocalFile("/tmp/b.png"), QUrl::fromLocalFile("/tmp/a.txt")}, "/tmp/b.png"},
        {{QUrl("https://example.org/shot.png")}, ""},
        {{QUrl::fromLocalFile("/tmp/png")}, ""},
    };
    for (const auto& [urls, path] : cases) {
        QMimeData mime;
        mime.setUrls(urls);
        EXPECT_EQ(dropped_png_path(&mime), path);
    }
    // A path carried only as plain text is not accepted as a drop.
    QMimeData text_only;
    text_only.setText("/tmp/a.png");
    EXPECT_EQ(dropped_png_path(&text_only), "");
}

}  // namespace
}  // namespace plotara::screenshot

namespace plotara {
namespace {

// A non-empty list of loaded times gives the span 100 to 250 and ignores the end. With no list,
// the span is the duration back from the end, e.g. 10000-300 = 9700. An end of -1 uses the fourth
// argument instead: 5000-300 = 4700.
TEST(ExportHandOver, SpanFromTheLoadedWindowElseTheNominalOne) {
    using Span = std::pair<std::int64_t, std::int64_t>;
    EXPECT_EQ(export_span({100, 101, 250}, 9999, 300, 5000), Span(100, 250));
    EXPECT_EQ(export_span({}, 10000, 300, 5000), Span(9700, 10000));
    EXPECT_EQ(export_span({}, -1, 300, 5000), Span(4700, 5000));
}

// Rows are kept in row order, repeats included, when shown and holding an id; an id of 0 counts.
// Default rows contribute nothing. Hidden row 1 is skipped, so the result is 5, 3, 5, 0.
TEST(ExportHandOver, ShownRowsWithTagsInRowOrderDuplicatesKept) {
    screenshot::Rows rows;
    rows[0].DBID = 5;
    rows[1].DBID = 3;
    rows[1].Show = false;
    rows[2].DBID = 3;
    rows[4].DBID = 5;
    rows[5].DBID = 0;
    rows[6].Show = false;
    EXPECT_EQ(shown_tag_ids(rows), (std::vector<int>{5, 3, 5, 0}));
    EXPECT_TRUE(shown_tag_ids(screenshot::Rows()).empty());
}

}  // namespace
}  // namespace plotara
