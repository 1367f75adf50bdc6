#pragma once
// The time bar under the Viewer tab's splitter: the play/pause button, the
// time ruler and the period selector (18 fixed window lengths, five quick
// buttons and a custom range). It keeps the shown window in the shared time
// settings (table_data_global.timeInfo) and tells the chart data feed, by three
// argument-less signals, whether to run live or to read one past window.
//
// Invariants:
// - Every slot writes the shared fields before it emits, and emits at most one
//   signal of its own; all connections are direct (GUI thread only).
// - The mode is three facts changed together: running_mode 1, is_playing true
//   and play_icon on the button (Running), or 2, false and pause_icon (History).
// - set_history_mode_signal comes only from the play button.
// - Epoch seconds travel as qint64; a window length is stored clamped to
//   1 .. the largest value timeInfo.duration_sec can hold.

#include <QIcon>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <array>
#include <cstdint>
#include <optional>

class QComboBox;
class QPushButton;

namespace plotara {

class TimeRuler;

// The selector's and the time bar's rules, free of widgets.
namespace timebar {

struct Period {
    const char* key;
    int seconds;
};
// The 18 periods, shortest first: the combo's items and the zoom's steps.
extern const std::array<Period, 18> PERIODS;
// The quick buttons' keys, left to right.
extern const std::array<const char*, 5> COMMON_KEYS;

// Refresh interval (s) for a window length: <= 1 h: 1, <= 2 h: 5, <= 8 h: 10,
// <= 1 d: 15, longer: 20.
int fresh_rate_for(std::int64_t duration_seconds);
// Index of the period with this length, none when no period has it.
std::optional<int> period_index_of_seconds(std::int64_t seconds);
// Index of the period with this key, none for another text.
std::optional<int> period_index_of_key(const QString& key);
// The period index a zoom step goes to from `index`: +1 one shorter, -1 one
// longer, both stopping at the ends; any other direction stays.
int zoom_step(int index, int direction);
// The stored length of a custom range: end - start, at least 1, at most the
// largest int.
int custom_length(std::int64_t start, std::int64_t end);
// A custom range the dialog passes on: end later than start and after the
// epoch's first second (an end at or before 1970-01-01 00:00:00 UTC would read
// as "follow now" downstream).
bool custom_range_valid(std::int64_t start, std::int64_t end);

}  // namespace timebar

// The row of period controls: "Custom", the period combo and five quick buttons.
// Announces each chosen period exactly once, before the check marks change.
class PeriodSelector : public QWidget {
    Q_OBJECT
signals:
    void duration_changed_signal(int duration_seconds, int fresh_rate);
    void custom_range_signal(qint64 start_ts, qint64 end_ts);

public slots:
    void combo_changed(const QString& text);
    void buttonClicked();
    // Runs the "Custom Time Range" dialog through exec_dialog; an accepted
    // range is announced when custom_range_valid holds, else the "Error"
    // warning goes through the dialogs module and nothing is announced.
    void open_custom_range_dialog();

public:
    PeriodSelector();

    void initUI();
    int get_fresh_rate(std::int64_t duration_seconds) const;
    // Selects the period of that length (announcing it once, also when it is
    // already shown); a length no period has changes nothing.
    void set_duration(std::int64_t duration_seconds);
    // +1: one period shorter, -1: one longer, from the combo's period; at the
    // ends of the list, or for another direction, nothing happens.
    void cursor_zoom_in(int direction = 1);

    QPushButton* custom_range_btn = nullptr;
    QComboBox* combo = nullptr;
    QStringList common_keys;
    QList<QPushButton*> common_buttons;
};

class TimeBar : public QWidget {
    Q_OBJECT
signals:
    void time_ctrl_change_signal();   // run live
    void set_history_mode_signal();   // stop refreshing, keep the loaded window
    void read_history_data_signal();  // read once the window ending at endtime

public slots:
    void on_play_button_clicked();
    // endtime >= 0: show the window ending then (History); < 0: follow now.
    void on_slider_value_changed(qint64 endtime);
    void duration_changed(int duration_seconds, int fresh_rate);
    // A failure on the way (the ruler cannot re-centre on an end late in 9999)
    // keeps what was written and goes to report_unexpected_error.
    void on_custom_range(qint64 start_ts, qint64 end_ts);
    // direction +1 / -1 steps the period shorter / longer, 0 re-applies the
    // stored length; always ends with exactly one read_history_data_signal,
    // unless it fails (reported as in on_custom_range).
    void cursor_zoom_in(int direction, qint64 cursor_time);

public:
    // Emits nothing; leaves duration_sec 1800 and fresh_rate 1 ("30min").
    TimeBar();

    void initUI();

    QIcon play_icon;
    QIcon pause_icon;
    QPushButton* play_button = nullptr;
    bool is_playing = true;
    TimeRuler* slider = nullptr;
    PeriodSelector* periodSelector = nullptr;

private:
    void enter_history_mode();

    int duration_changes_ = 0;  // runs of duration_changed, so a zoom knows whether its step read already
};

}  // namespace plotara
