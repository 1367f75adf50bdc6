#include "sharedState.h"

#include "interim_ground.h"
#include "numtext.h"

#include <chrono>

namespace plotara {

const std::array<const char*, 10> LINE_COLORS = {"#1f77b4", "#ff7f0e", "#2ca02c", "#d62728", "#9467bd",
                                                 "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf"};
const std::array<Qt::PenStyle, 5> LINE_STYLES = {Qt::SolidLine, Qt::DashLine, Qt::DotLine, Qt::DashDotLine,
                                                 Qt::DashDotDotLine};

TableData::TableData() {
    for (std::size_t i = 0; i < tableData.size(); ++i)
        tableData[i].Color = QString::fromLatin1(LINE_COLORS[i % LINE_COLORS.size()]);
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    timeInfo.endtime = now;
    timeInfo.currenttime = static_cast<double>(now);
}

ColumnView GraphData::get_data(int key) const {
    const auto it = address.find(key);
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

korvid::ConnSettings TSDBConn::settings(std::optional<int> connect_timeout) {
    korvid::ConnSettings s;
    s.host = tsdb_cfg.value(QStringLiteral("host")).toString().toStdString();
    s.port = tsdb_cfg.value(QStringLiteral("port"), 5432).toInt();
    s.user = tsdb_cfg.value(QStringLiteral("user")).toString().toStdString();
    s.password = tsdb_cfg.value(QStringLiteral("password")).toString().toStdString();
    s.dbname = tsdb_cfg.value(QStringLiteral("dbname")).toString().toStdString();
    s.autocommit = tsdb_cfg.value(QStringLiteral("autocommit"), false).toBool();
    s.connect_timeout = connect_timeout;
    return s;
}

// Made when the library is loaded, in this order.
TableData table_data_global;
GraphData graph_data_global;

}  // namespace plotara
