// Renders the tag table with 16 rows (tags, empty rows, a reset row, a long
// name, values and cursor values) in the light and the dark look as PNG files
// for a person to look at. Not a test: run by hand.
//   tag_table_look <output-dir>
#include <platform/darkstyle.h>
#include <plotara/sharedState.h>
#include <plotara/tagTable.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QPixmap>

#include <cmath>
#include <cstdio>

using namespace plotara;

namespace {

// Writes the 16 sample records into table_data_global before any table is built, so every
// dataTagTable constructed later starts from them. A negative id marks a row without a tag: -1
// keeps the limits given here, while -2 also runs reset_limits, which gives the whole-number
// limits shown as "100" and "0".
void fill_rows() {
    const struct {
        int id;
        const char* name;
        const char* desc;
        double current, lo, hi;
        Qt::PenStyle style;
        int width;
        bool show;
    } rows[] = {
        {101, "FIC101.PV", "Feed flow", 42.123456, 0, 100, Qt::SolidLine, 2, true},
        {204, "TIC204.PV", "Reactor temperature", 23.4f, 0, 80, Qt::DashLine, 3, true},
        {-1, "", "", NAN, 0, 100, Qt::SolidLine, 2, true},
        {300, "XV300.ZSO", "Valve open", 1, 0, 10, Qt::DotLine, 1, false},
        {-2, "", "", NAN, 0, 0, Qt::SolidLine, 2, true},  // reset row
        {410, "PLANT_AREA_7_HEADER_PRESSURE_TRANSMITTER_REDUNDANT_B.PV",
         "Header pressure, redundant transmitter B, averaged over both legs of the manifold", 412.5, 300, 500,
         Qt::DashDotLine, 2, true},
        {520, "AI520.PV", "O2 analyser", 0.0213, 0, 0.05, Qt::DashDotDotLine, 4, true},
        {-1, "", "", NAN, 0, 100, Qt::SolidLine, 2, true},
        {610, "LI610.PV", "Tank level", -3.25, -5, 5, Qt::SolidLine, 5, true},
        {-1, "", "", NAN, 0, 100, Qt::SolidLine, 2, true},
        {711, "FI711.PV", "Steam flow", 12345.678, 0, 20000, Qt::SolidLine, 2, true},
        {0, "TAG0", "Tag with id 0", NAN, 0, 100, Qt::SolidLine, 2, true},
        {-1, "", "", NAN, 0, 100, Qt::SolidLine, 2, true},
        {813, "PDI813.PV", "Filter dp", 0.5, 0, 1, Qt::DashLine, 2, true},
        {-1, "", "", NAN, 0, 100, Qt::SolidLine, 2, true},
        {915, "SI915.PV", "Agitator speed", 1450, 0, 1500, Qt::SolidLine, 2, true},
    };
    // Reads rows[r] for each row up to MAXLINE, so the array above needs at least MAXLINE entries.
    for (int r = 0; r < MAXLINE; ++r) {
        TableDatum& d = table_data_global.tableData[static_cast<std::size_t>(r)];
        const auto& s = rows[r];
        // Both -1 and -2 are stored as -1; the -2 only selects the reset below.
        d.DBID = s.id < 0 ? -1 : s.id;
        d.TagName = QString::fromUtf8(s.name);
        d.Description = QString::fromUtf8(s.desc);
        d.Current = s.current;
        d.UpperLimit = s.hi;
        d.LowerLimit = s.lo;
        // Runs after both limits are written, so the reset's 100/0 and its whole-number flags
        // replace whatever the entry gave.
        if (s.id == -2) reset_limits(d);
        d.LineStyle = s.style;
        d.LineWidth = s.width;
        d.Show = s.show;
    }
}

// The order matters. update_table refills every cell from the records, update_current_value then
// writes the Current column with span-based decimals, and the cursor column gets 97 % of each
// Current. For example, 42.123456 gives about 40.86, and a NaN Current stays NaN and shows as "-".
bool render(dataTagTable& table, const QString& path) {
    table.update_table();
    table.update_current_value();
    QVector<double> cursor(MAXLINE, NAN);
    for (int r = 0; r < MAXLINE; ++r)
        cursor[r] = table_data_global.tableData[static_cast<std::size_t>(r)].Current * 0.97;
    table.update_cursor_value(cursor);
    // Row 5 holds the long tag name, so the picture shows the selection highlight on the widest
    // text.
    table.selectRow(5);
    // A few event rounds let layout and painting settle before the grab.
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    const bool ok = table.grab().save(path);
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

// The open drop-down list of a row's line-style combo.
bool render_style_list(dataTagTable& table, int row, const QString& path) {
    // Column 9 is the Line Style column; without a combo there, nothing is written and the call
    // reports false.
    auto* combo = qobject_cast<LineStyleComboBox*>(table.cellWidget(row, 9));
    if (!combo) return false;
    combo->showPopup();
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    // The open list is drawn in its own top-level window, so that window is grabbed rather than
    // the combo.
    const bool ok = combo->view()->window()->grab().save(path);
    combo->hidePopup();
    std::printf("%s %s\n", ok ? "wrote" : "FAILED", qPrintable(path));
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // Keeps any platform the caller already chose, otherwise offscreen so no display is needed; it
    // has to be set before QApplication is constructed.
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen")
                                                                      : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("/tmp");
    // A directory that cannot be made shows up later as a FAILED save, not here.
    QDir().mkpath(dir);
    fill_rows();

    // Each render result is folded in with &=, so one failed picture makes the exit code 1 while
    // the rest are still written.
    bool ok = true;
    {
        // Each table lives in its own scope and is destroyed before the next one; apply_dark_style
        // between them affects only the tables built afterwards.
        dataTagTable table;
        table.resize(1500, 560);
        table.show();
        ok &= render(table, dir + QStringLiteral("/tag_table_light.png"));
        ok &= render_style_list(table, 1, dir + QStringLiteral("/tag_table_style_list_light.png"));
    }
    apply_dark_style();
    {
        dataTagTable table;
        table.resize(1500, 560);
        table.show();
        ok &= render(table, dir + QStringLiteral("/tag_table_dark.png"));
        ok &= render_style_list(table, 1, dir + QStringLiteral("/tag_table_style_list_dark.png"));
    }
    {
        dataTagTable table;
        // The narrower width leaves less room for the two flexible columns than the 1500-pixel
        // tables do.
        table.resize(1000, 560);
        table.show();
        ok &= render(table, dir + QStringLiteral("/tag_table_dark_narrow.png"));
    }
    {
        // The second argument chooses the header language; "zh" gives the Chinese labels.
        dataTagTable table(nullptr, QStringLiteral("zh"));
        table.resize(1500, 560);
        table.show();
        ok &= render(table, dir + QStringLiteral("/tag_table_dark_zh.png"));
    }
    return ok ? 0 : 1;
}
