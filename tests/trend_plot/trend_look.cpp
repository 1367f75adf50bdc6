// Renders the trend plot with a synthetic window in the light and the dark
// theme, plus a sampler of common widgets under the dark style sheet, as PNG
// files for a person to look at. Not a test: run by hand.
//   trend_look <output-dir> [samples]      synthetic window
//   trend_look <output-dir> db SECONDS     the last SECONDS of the TSDB named by
//                                          the PG* variables (raw samples)
#include <plotara/seriesFetch.h>
#include <plotara/trendPlot2.h>

#include <korvid/korvid.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMainWindow>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>

using namespace plotara;

namespace {

// Fills the shared graph data with n one-second samples ending at end (the first one at end - n +
// 1) for tags 200..205 in columns 0..5, and gives rows 0..5 those tags with their names, limits
// and line styles.
void load_synthetic(std::int64_t end, std::size_t n) {
    const std::size_t tags = 6;
    TimeVec t(n);
    FloatMatrix m(n, tags);
    for (std::size_t i = 0; i < n; ++i) {
        t[i] = end - static_cast<std::int64_t>(n - 1 - i);
        const double x = static_cast<double>(i);
        m.at(i, 0) = static_cast<float>(50 + 30 * std::sin(x / 25.0));
        // At sample 240 this column reaches 80, the upper limit of its row, and later samples draw
        // clipped above the plot.
        m.at(i, 1) = static_cast<float>(20 + 0.25 * x);            // ramps past its upper limit
        // The value switches between 2.5 and 7.5 every 40 samples.
        m.at(i, 2) = (i / 40) % 2 ? 7.5f : 2.5f;                    // steps
        // Samples 101 to 139 are NaN, leaving a break in the curve.
        m.at(i, 3) = (i > 100 && i < 140) ? kNaN32 : static_cast<float>(400 + 80 * std::cos(x / 9.0));  // a gap
        m.at(i, 4) = static_cast<float>(0.02 + 0.01 * std::sin(x / 5.0));
        m.at(i, 5) = static_cast<float>(-3 + 0.02 * x);
    }
    // address maps each tag id to its column; it is cleared first so no tag from a previous load
    // keeps a column.
    graph_data_global.address.clear();
    for (int c = 0; c < static_cast<int>(tags); ++c) graph_data_global.address[200 + c] = c;
    graph_data_global.time_array = std::make_shared<const TimeVec>(std::move(t));
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    // The "sec" unit makes the mouse wheel move the cursor one second per step.
    graph_data_global.sample_unit = "sec";

    const struct {
        const char* name;
        const char* desc;
        double lo, hi;
        Qt::PenStyle style;
    } rows[] = {
        {"FIC101.PV", "Feed flow", 0, 100, Qt::SolidLine},
        {"TIC204.PV", "Reactor temperature", 0, 80, Qt::SolidLine},
        {"XV300.ZSO", "Valve open", 0, 10, Qt::DashLine},
        {"PI410.PV", "Header pressure", 300, 500, Qt::SolidLine},
        {"AI520.PV", "O2 analyser", 0, 0.05, Qt::DotLine},
        {"LI610.PV", "Tank level", -5, 5, Qt::SolidLine},
    };
    // Row r takes tag 200 + r, the tag that owns column r in address above.
    for (int r = 0; r < 6; ++r) {
        TableDatum& d = table_data_global.tableData[static_cast<std::size_t>(r)];
        d.DBID = 200 + r;
        d.TagName = rows[r].name;
        d.Description = rows[r].desc;
        d.LowerLimit = rows[r].lo;
        d.UpperLimit = rows[r].hi;
        d.LineStyle = rows[r].style;
    }
}

// Reads the newest `seconds` of up to six tags of the database named by the
// PG* environment variables into the shared graph data and tag rows.
void load_from_db(std::int64_t seconds) {
    // A PGPORT that is unset or not a number reads as 0.
    korvid::ConnSettings cs;
    cs.host = qEnvironmentVariable("PGHOST").toStdString();
    cs.port = qEnvironmentVariableIntValue("PGPORT");
    cs.user = qEnvironmentVariable("PGUSER").toStdString();
    cs.password = qEnvironmentVariable("PGPASSWORD").toStdString();
    cs.dbname = qEnvironmentVariable("PGDATABASE").toStdString();
    auto conn = korvid::get_conn(cs);
    const auto tags = korvid::get_all_tags(*conn);
    std::vector<int> ids;
    // The first six tags that get_all_tags returns go to rows 0..5; ids keeps the same order and
    // becomes the column order below.
    for (std::size_t i = 0; i < tags.size() && i < 6; ++i) {
        TableDatum& d = table_data_global.tableData[i];
        d.DBID = tags[i].tag_id;
        d.TagName = QString::fromStdString(tags[i].tag_name);
        d.Description = QString::fromStdString(tags[i].desc());
        ids.push_back(tags[i].tag_id);
    }
    // The window ends at the newest timestamp in tsdata, cut down to a whole second, read from row
    // 0, column 0 of the result.
    const std::int64_t end =
        conn->fetch_one("SELECT floor(EXTRACT(EPOCH FROM max(time_stamp)))::bigint FROM tsdata").get_int64(0, 0);
    // The block covers the last seconds up to end, aligned on one time array with one value column
    // per id.
    SeriesBlock block = fetch_tsdata_aligned_numpy(*conn, ids, ts_to_aware(static_cast<double>(end - seconds)),
                                                   ts_to_aware(static_cast<double>(end)));
    graph_data_global.address.clear();
    // Column c belongs to ids[c], the tag in row c.
    for (std::size_t c = 0; c < ids.size(); ++c) graph_data_global.address[ids[c]] = static_cast<int>(c);
    graph_data_global.time_array = std::make_shared<const TimeVec>(std::move(block.times));
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(block.values));
    graph_data_global.sample_unit = "sec";
    // Limits around each tag's values in the window, as a user would set them.
    for (std::size_t c = 0; c < ids.size(); ++c) {
        // lo and hi start at the opposite infinities and take the window's smallest and largest
        // non-NaN values.
        float lo = INFINITY, hi = -INFINITY;
        for (const float v : graph_data_global.get_data(ids[c]))
            if (!std::isnan(v)) lo = std::min(lo, v), hi = std::max(hi, v);
        // A tag with only NaN in the window leaves lo above hi, and its row's limits stay as they
        // were.
        if (lo <= hi) {
            table_data_global.tableData[c].LowerLimit = std::floor(lo);
            // For example lo 3.2 and hi 8.7 give limits 3 and 9 + 5.5 * 0.2 = 10.1, leaving
            // headroom above the curve.
            table_data_global.tableData[c].UpperLimit = std::ceil(hi) + (hi - lo) * 0.2;
        }
    }
}

// Builds a main window of common widgets in set states (checked and unchecked, selected, disabled,
// partly filled), all owned through their layouts and the window; the caller owns the returned
// window.
QWidget* widget_sampler() {
    auto* win = new QMainWindow;
    auto* tabs = new QTabWidget;
    auto* page = new QWidget;
    auto* v = new QVBoxLayout(page);
    auto* split = new QSplitter(Qt::Vertical);
    auto* table = new QTableWidget(4, 5);
    table->setHorizontalHeaderLabels({"Show", "Tag", "Lower", "Upper", "Cursor"});
    for (int r = 0; r < 4; ++r) {
        auto* show = new QTableWidgetItem;
        show->setCheckState(r % 2 ? Qt::Unchecked : Qt::Checked);
        table->setItem(r, 0, show);
        table->setItem(r, 1, new QTableWidgetItem(QString("TAG%1.PV").arg(r)));
        table->setItem(r, 2, new QTableWidgetItem("0"));
        table->setItem(r, 3, new QTableWidgetItem("100"));
        table->setItem(r, 4, new QTableWidgetItem("42.00"));
    }
    // A selected row and a current list item put the selection colours into the grab.
    table->selectRow(1);
    split->addWidget(table);
    auto* list = new QListWidget;
    list->addItems({"101: FIC101.PV (Feed flow)", "102: TIC204.PV (Reactor temperature)", "103: XV300.ZSO ()"});
    list->setCurrentRow(0);
    split->addWidget(list);
    v->addWidget(split);
    auto* box = new QGroupBox("Time");
    auto* h = new QHBoxLayout(box);
    auto* combo = new QComboBox;
    combo->addItems({"5min", "1h", "1d"});
    h->addWidget(combo);
    // The same instant the tests use as 14:00:00 UTC, shown here in local time.
    auto* edit = new QDateTimeEdit(QDateTime::fromSecsSinceEpoch(1709647200));
    edit->setCalendarPopup(true);
    h->addWidget(edit);
    auto* spin = new QSpinBox;
    spin->setValue(16);
    h->addWidget(spin);
    h->addWidget(new QLineEdit("search"));
    auto* check = new QCheckBox("Auto");
    check->setChecked(true);
    h->addWidget(check);
    h->addWidget(new QRadioButton("Raw"));
    auto* slider = new QSlider(Qt::Horizontal);
    slider->setValue(60);
    h->addWidget(slider);
    h->addWidget(new QPushButton("Play"));
    auto* disabled = new QPushButton("Disabled");
    disabled->setEnabled(false);
    h->addWidget(disabled);
    v->addWidget(box);
    auto* progress = new QProgressBar;
    progress->setValue(37);
    v->addWidget(progress);
    tabs->addTab(page, "Viewer");
    tabs->addTab(new QWidget, "Exportor");
    win->setCentralWidget(tabs);
    win->statusBar()->showMessage("2024-03-05 14:04:59");
    win->resize(1000, 520);
    return win;
}

}  // namespace

// Grabs the light plot, the dark plot, its menu and the sampler in both themes, then for synthetic
// data a one-sample window, into the output directory.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(".");
    // The window ends one minute before now.
    const std::int64_t end = QDateTime::currentSecsSinceEpoch() - 60;
    // The database mode needs the "db" word and a seconds argument; otherwise the second argument
    // is a sample count read with atoi, so "trend_look out db" without seconds loads zero samples.
    const bool from_db = argc > 3 && std::string(argv[2]) == "db";
    if (from_db)
        load_from_db(std::atoll(argv[3]));
    else
        load_synthetic(end, argc > 2 ? std::atoi(argv[2]) : 300);

    GraphWidget w;
    w.resize(1280, 620);
    w.show();
    // The redraw runs only after the widget is shown and sized, and selecting row 0 fills the
    // value labels.
    w.on_graph_data_ready();
    w.on_selected_row_changed(0);
    // The cursor goes 40% of the way across the view, between the left (weight 0.6) and right
    // (weight 0.4) ends.
    w.v_line->setValue(w.getViewBox()->viewRange().x.first * 0.6 + w.getViewBox()->viewRange().x.second * 0.4);
    // Hovering row 3 draws its pen wider in the grab.
    w.set_hovered_row(3);
    // Pending events run before each grab so it shows the finished layout and paint.
    app.processEvents();
    w.grab().save(out + "/trend_light.png");
    // The dark theme sets the application style sheet, so the menu and the sampler built
    // afterwards are dark too.
    w.dark_action->trigger();
    app.processEvents();
    w.grab().save(out + "/trend_dark.png");
    w.context_menu->popup(QPoint(100, 100));
    app.processEvents();
    w.context_menu->grab().save(out + "/menu_dark.png");
    w.context_menu->hide();

    QWidget* sampler = widget_sampler();
    sampler->show();
    app.processEvents();
    sampler->grab().save(out + "/widgets_dark.png");
    // The plot's light action clears the application style sheet again, so the same sampler is
    // grabbed a second time in the light look.
    w.light_action->trigger();
    app.processEvents();
    sampler->grab().save(out + "/widgets_light.png");
    delete sampler;

    // In database mode the one-sample grab is skipped, since it would replace the database window
    // with synthetic data.
    if (from_db) return 0;
    // A window of one sample: the view shows one second around it.
    load_synthetic(end, 1);
    // The one-sample window gives a zero time span; the redraw still shows the sample in view.
    w.on_graph_data_ready();
    app.processEvents();
    w.grab().save(out + "/trend_single.png");
    std::printf("written to %s\n", qPrintable(out));
    return 0;
}
