#pragma once
// Process-wide state shared by every window: the 16 tag rows and the time
// settings, the loaded chart data, the connection settings and the tag
// catalogue. One instance of each lives in this library for the whole process.

#include <platform/arrays.h>

#include <korvid/korvid.h>

#include <QColor>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <Qt>

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace plotara {

inline constexpr int MAXLINE = 16;
extern const std::array<const char*, 10> LINE_COLORS;
extern const std::array<Qt::PenStyle, 5> LINE_STYLES;

// Values of TimeInfo::running_mode.
inline constexpr int RUNNING_MODE = 1;  // the window follows the current time
inline constexpr int HISTORY_MODE = 2;  // the window ends at TimeInfo::endtime

// Sample units of the loaded data (GraphData::sample_unit): the name, the
// aggregate table it reads ("" for "sec": one-second samples from the raw
// table) and the seconds between two samples. The aggregate steps are
// korvid's buckets of those tables (korvid::aggregate_table_step).
inline constexpr const char* SAMPLE_SEC = "sec";
inline constexpr const char* SAMPLE_MIN = "min";
inline constexpr const char* SAMPLE_HOUR = "hour";
inline constexpr const char* SAMPLE_DAY = "day";

struct SampleUnit {
    const char* name;
    const char* table;
    int step_sec;
};

// The four units: sec, min, hour, day.
const std::array<SampleUnit, 4>& sample_units();

// The unit named exactly `name` (lower case), or nullptr.
const SampleUnit* find_sample_unit(const QString& name);

// ---------------------------------------------------------------- tag texts

// The display text of a tag: "<id>: <name> (<desc>)".
QString tag_display_text(const korvid::TagInfo& tag);

// The tag id of a display text: the part before the first ":" (blanks
// around the text and the part dropped) as a decimal whole number with an
// optional sign; nullopt for anything else or a number beyond 64 bits.
std::optional<std::int64_t> tag_id_of_text(const QString& text);

// The tag name of a display text: the part after the first ":" and before
// the first "(" after it, blanks around it dropped; the whole rest of the
// text when it has no "("; empty when the text has no ":".
QString tag_column_of_text(const QString& text);

// The colour of a row's Color text, or the row's palette colour
// LINE_COLORS[row % 10] when the text names no colour.
QColor row_color_or_palette(const QString& color_text, int row);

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
    int running_mode = RUNNING_MODE;  // RUNNING_MODE or HISTORY_MODE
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
    QString sample_unit = QString::fromLatin1(SAMPLE_SEC);

    // The tag's column of data_array without copying, or an empty view.
    ColumnView get_data(int key) const;
};

// How long a statement waits for the server's answer before the connection
// is given up: reads made on the GUI thread (the tag picker's refresh, the
// connection dialog's reads) wait as long as korvid's connect timeout; the
// feed's and the export's reads, on threads of their own, up to 30 s, which
// no healthy read of an allowed window comes near.
inline constexpr std::chrono::milliseconds kGuiAnswerLimit{korvid::kDefaultConnectTimeout * 1000};
inline constexpr std::chrono::milliseconds kReadAnswerLimit{30000};

// Connection settings and the tag catalogue (class-level members only).
class TSDBConn {
public:
    TSDBConn() = delete;

    // "host", "port", "user", "password", "dbname", "autocommit".
    static QVariantMap tsdb_cfg;
    static std::vector<korvid::TagInfo> tag_list;
    static QString ini_path;

    // tsdb_cfg as korvid keyword settings; every statement on a connection
    // made from them waits at most `answer_limit` for its answer.
    static korvid::ConnSettings settings(std::optional<int> connect_timeout = std::nullopt,
                                         std::chrono::milliseconds answer_limit = kGuiAnswerLimit);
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
