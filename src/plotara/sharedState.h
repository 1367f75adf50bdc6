#pragma once
// Process-wide state shared by every window: the 16 tag rows and the time
// settings, the loaded chart data, the connection settings and the tag
// catalogue. One instance of each lives in this library for the whole process.

#include "arrays.h"

#include <korvid/korvid.h>

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <Qt>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace plotara {

inline constexpr int MAXLINE = 16;
extern const std::array<const char*, 10> LINE_COLORS;
extern const std::array<Qt::PenStyle, 5> LINE_STYLES;

// One tag row.
struct TableDatum {
    int DBID = -1;              // -1: the row holds no tag
    QString TagName;
    QString Description;
    double Cursor = kNaN;       // always NaN: cursor values go straight to the views
    double Current = kNaN;      // newest live value, NaN when none
    double UpperLimit = 100.0;  // value drawn at 100 % of the plot
    double LowerLimit = 0.0;    // value drawn at 0 %
    // True while the limit holds the whole number of a row reset (100, 0):
    // its text is then plain digits, see limit_text. Whoever stores another
    // number in the limit clears its flag; swaps and copies carry it along.
    bool UpperLimitWhole = false;
    bool LowerLimitWhole = false;
    bool Show = true;
    QString Color;              // "#rrggbb"; empty means no colour
    Qt::PenStyle LineStyle = Qt::SolidLine;
    int LineWidth = 2;
};

// Time settings of the shown window.
struct TimeInfo {
    int duration_sec = 300;
    std::int64_t endtime = 0;  // -1: follow the current time
    double currenttime = 0.0;  // whole epoch seconds
    int running_mode = 1;      // 1 running, 2 history
    int fresh_rate = 1;        // seconds
};

struct TableData {
    TableData();
    TableData(const TableData&) = delete;
    TableData& operator=(const TableData&) = delete;

    std::array<TableDatum, MAXLINE> tableData;
    TimeInfo timeInfo;
};

// Chart data last loaded by the feed. The arrays are replaced whole, never
// edited in place, so a column handed out earlier stays consistent.
struct GraphData {
    GraphData() = default;
    GraphData(const GraphData&) = delete;
    GraphData& operator=(const GraphData&) = delete;

    std::map<int, int> address;  // tag id -> column of data_array
    SharedTimes time_array = std::make_shared<const TimeVec>();
    SharedMatrix data_array = std::make_shared<const FloatMatrix>();
    double fresh_time = 0.0;
    QString sample_unit = QStringLiteral("sec");

    // The tag's column of data_array without copying, or an empty view.
    ColumnView get_data(int key) const;
};

// Connection settings and the tag catalogue (class-level members only).
class TSDBConn {
public:
    TSDBConn() = delete;

    // "host", "port", "user", "password", "dbname", "autocommit".
    static QVariantMap tsdb_cfg;
    static std::vector<korvid::TagInfo> tag_list;
    static QString ini_path;

    // tsdb_cfg as korvid keyword settings.
    static korvid::ConnSettings settings(std::optional<int> connect_timeout = std::nullopt);
};

// Stores the reset limits: the whole numbers 100 and 0.
void reset_limits(TableDatum& row);

// The plain text of a limit: digits only for a whole-number limit ("100",
// "0"), else the shortest round-trip text ("100.0", "1e+16", "nan").
QString limit_text(double value, bool whole);

extern TableData table_data_global;
extern GraphData graph_data_global;

}  // namespace plotara

// The published arrays travel in queued signals.
Q_DECLARE_METATYPE(plotara::SharedTimes)
Q_DECLARE_METATYPE(plotara::SharedMatrix)
