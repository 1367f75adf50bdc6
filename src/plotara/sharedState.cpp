/*
 * Holds the shared line palette and pen styles, the sample-unit table, the helpers that build and
 * parse tag display texts, and the process-wide TableData, GraphData and TSDBConn state. The
 * display text made by tag_display_text, "<id>: <name> (<desc>)", is what tag_id_of_text and
 * tag_column_of_text split apart again. TSDBConn::settings turns the static tsdb_cfg map into
 * korvid connection settings, so tsdb_cfg must be filled before a connection is made.
 */
#include "sharedState.h"

#include <platform/clock.h>
#include <platform/numtext.h>

#include <charconv>
#include <string>

namespace plotara {

const std::array<const char*, 10> LINE_COLORS = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                                 "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
const std::array<Qt::PenStyle, 5> LINE_STYLES = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                 Qt::DashDotDotLine};

const std::array<SampleUnit, 4>& sample_units() {
    // The function-local static is built once, on the first call, so the aggregate steps are asked
    // of korvid at that moment and reused afterwards.
    static const std::array<SampleUnit, 4> units = {{
        {SAMPLE_SEC, "", 1},
        {SAMPLE_MIN, "tsdata_minutely", korvid::aggregate_table_step("tsdata_minutely")},
        {SAMPLE_HOUR, "tsdata_hourly", korvid::aggregate_table_step("tsdata_hourly")},
        {SAMPLE_DAY, "tsdata_daily", korvid::aggregate_table_step("tsdata_daily")},
    }};
    return units;
}

const SampleUnit* find_sample_unit(const QString& name) {
    for (const SampleUnit& unit : sample_units())
        if (name == QLatin1String(unit.name)) return &unit;
    return nullptr;
}

QString tag_display_text(const korvid::TagInfo& tag) {
    return QString::number(tag.tag_id) + QStringLiteral(": ") + QString::fromStdString(tag.tag_name) +
           QStringLiteral(" (") + QString::fromStdString(tag.desc()) + QStringLiteral(")");
}

std::optional<std::int64_t> tag_id_of_text(const QString& text) {
    const QString trimmed = text.trimmed();
    const int colon = trimmed.indexOf(QLatin1Char(':'));
    if (colon < 0) return std::nullopt;
    const std::string part = trimmed.left(colon).trimmed().toStdString();
    const char* first = part.data();
    const char* const last = part.data() + part.size();
    // from_chars takes "-" but not "+"; the "+" must be followed by a digit.
    if (first != last && *first == '+') {
        ++first;
        // A "+" must be followed by a digit, so "+" alone and "+-5" are rejected here; without
        // this check "+-5" would reach from_chars as "-5" and parse.
        if (first == last || *first < '0' || *first > '9') return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Leftover text such as "12a" leaves ptr short of last, and a number beyond 64 bits sets
    // result_out_of_range; both give nullopt.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

QString tag_column_of_text(const QString& text) {
    const int colon = text.indexOf(QLatin1Char(':'));
    if (colon < 0) return {};
    const QString rest = text.mid(colon + 1);
    const int paren = rest.indexOf(QLatin1Char('('));
    // For "7: flow (rate)", rest is " flow (rate)" and the result is "flow".
    return (paren < 0 ? rest : rest.left(paren)).trimmed();
}

QColor row_color_or_palette(const QString& color_text, int row) {
    const QColor color(color_text);
    if (color.isValid()) return color;
    const auto n = static_cast<int>(LINE_COLORS.size());
    // The double modulo keeps the index in range for a negative row: row -1 gives ((-1 % 10) + 10)
    // % 10 = 9.
    return QColor(QLatin1String(LINE_COLORS[static_cast<std::size_t>(((row % n) + n) % n)]));
}

TableData::TableData() {
    // The 16 rows cycle through the 10 colours, so rows 10 to 15 repeat colours 0 to 5.
    for (std::size_t i = 0; i < tableData.size(); ++i)
        tableData[i].Color = QString::fromLatin1(LINE_COLORS[i % LINE_COLORS.size()]);
    const std::int64_t now = now_seconds();
    timeInfo.endtime = now;
    timeInfo.currenttime = static_cast<double>(now);
}

ColumnView GraphData::get_data(int key) const {
    const auto it = address.find(key);
    // A missing key, a negative column or a column past the current matrix width all give an empty
    // view instead of an out-of-range column.
    if (it == address.end() || it->second < 0 || static_cast<std::size_t>(it->second) >= data_array->cols())
        return {};
    return ColumnView(data_array, static_cast<std::size_t>(it->second));
}

void reset_limits(TableDatum& row) {
    row.UpperLimit = 100.0;
    row.LowerLimit = 0.0;
    row.UpperLimitWhole = true;
    row.LowerLimitWhole = true;
}

QString limit_text(double value, bool whole) {
    return QString::fromStdString(whole ? fixed_text(value, 0) : shortest_text(value));
}

QVariantMap TSDBConn::tsdb_cfg;
std::vector<korvid::TagInfo> TSDBConn::tag_list;
QString TSDBConn::ini_path = QStringLiteral("config.ini");

korvid::ConnSettings TSDBConn::settings(std::optional<int> connect_timeout, std::chrono::milliseconds answer_limit) {
    korvid::ConnSettings s;
    s.host = tsdb_cfg.value(QStringLiteral("host")).toString().toStdString();
    // Absent keys fall back to port 5432 and autocommit false; host, user, password and dbname
    // become empty strings.
    s.port = tsdb_cfg.value(QStringLiteral("port"), 5432).toInt();
    s.user = tsdb_cfg.value(QStringLiteral("user")).toString().toStdString();
    s.password = tsdb_cfg.value(QStringLiteral("password")).toString().toStdString();
    s.dbname = tsdb_cfg.value(QStringLiteral("dbname")).toString().toStdString();
    s.autocommit = tsdb_cfg.value(QStringLiteral("autocommit"), false).toBool();
    s.connect_timeout = connect_timeout;
    s.answer_limit = answer_limit;
    return s;
}

// Made when the library is loaded, in this order.
TableData table_data_global;
GraphData graph_data_global;

}  // namespace plotara
