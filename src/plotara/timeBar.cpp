/*
 * Builds the time bar: a play button, a TimeRuler and a period selector, all of which write the
 * shared table_data_global.timeInfo. The selector's combo, preset buttons and Custom dialog end in
 * duration_changed_signal or custom_range_signal, and TimeBar turns those into a duration, a
 * refresh rate and an end time. TimeBar then emits time_ctrl_change_signal in running mode or
 * read_history_data_signal in history mode. A ruler end time below zero means running, and zero or
 * more means history. duration_changes_ counts the duration signals received, so a zoom can tell
 * whether one of them already caused a read.
 */
#include "timeBar.h"

#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>
#include <plotara/timeRuler.h>

#include <platform/clock.h>
#include <platform/dialogs.h>
#include <platform/libdir.h>
#include <platform/unexpected_error.h>

#include <QComboBox>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSize>
#include <QSizePolicy>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>

namespace plotara {
namespace timebar {

// Keys with their lengths in seconds, in strictly ascending length. zoom_step depends on this
// order, and the combo lists them in this order, so a combo entry and a PERIODS entry share the
// same index.
const std::array<Period, 18> PERIODS = {{
    {"5min", 5 * 60},
    {"15min", 15 * 60},
    {"30min", 30 * 60},
    {"1h", 1 * 3600},
    {"2h", 2 * 3600},
    {"4h", 4 * 3600},
    {"8h", 8 * 3600},
    {"12h", 12 * 3600},
    {"1d", 1 * 86400},
    {"2d", 2 * 86400},
    {"3d", 3 * 86400},
    {"7d", 7 * 86400},
    {"14d", 14 * 86400},
    {"30d", 30 * 86400},
    {"60d", 60 * 86400},
    {"90d", 90 * 86400},
    {"180d", 180 * 86400},
    {"365d", 365 * 86400},
}};

// Each key here is also a PERIODS key. A button whose text matched no key would be checked on
// click but emit nothing.
const std::array<const char*, 5> COMMON_KEYS = {"3d", "1d", "8h", "2h", "30min"};

// Longer windows get larger rates. For example, 30min (1800) gives 1, 2h (7200) gives 5, 8h
// (28800) gives 10, 1d gives 15 and 3d gives 20.
int fresh_rate_for(std::int64_t duration_seconds) {
    if (duration_seconds <= 3600) return 1;
    if (duration_seconds <= 7200) return 5;
    if (duration_seconds <= 28800) return 10;
    if (duration_seconds <= 86400) return 15;
    return 20;
}

// Only an exact match counts. A custom length such as 5400 s finds no index, so set_duration
// ignores it.
std::optional<int> period_index_of_seconds(std::int64_t seconds) {
    for (std::size_t i = 0; i < PERIODS.size(); ++i)
        if (PERIODS[i].seconds == seconds) return static_cast<int>(i);
    return std::nullopt;
}

std::optional<int> period_index_of_key(const QString& key) {
    for (std::size_t i = 0; i < PERIODS.size(); ++i)
        if (key == QLatin1String(PERIODS[i].key)) return static_cast<int>(i);
    return std::nullopt;
}

// Direction -1 widens the window to the next longer period, and 1 narrows it to the next shorter
// one, each clamped at the ends. From 1h (index 3), -1 gives 2h and 1 gives 30min. Any other
// direction keeps the index.
int zoom_step(int index, int direction) {
    const int last = static_cast<int>(PERIODS.size()) - 1;
    if (direction == -1) return std::min(index + 1, last);
    if (direction == 1) return std::max(index - 1, 0);
    return index;
}

// The range length is clamped to at least 1 second. For example, start = end - 10800 gives 10800.
int custom_length(std::int64_t start, std::int64_t end) {
    constexpr std::int64_t kMax = std::numeric_limits<decltype(TimeInfo::duration_sec)>::max();
    // Both ends come from date editors (years 1..9999), so the difference fits.
    return static_cast<int>(std::clamp<std::int64_t>(end - start, 1, kMax));
}

// Besides end after start, the end must lie after the epoch, so an end at or before 0 is refused.
bool custom_range_valid(std::int64_t start, std::int64_t end) { return end > start && end > 0; }

}  // namespace timebar

// ---------------------------------------------------------------- PeriodSelector

PeriodSelector::PeriodSelector() : QWidget(nullptr) { initUI(); }

void PeriodSelector::initUI() {
    auto* layout = new QHBoxLayout();
    layout->setSpacing(4);
    layout->setContentsMargins(0, 0, 0, 0);
    setLayout(layout);

    custom_range_btn = new QPushButton(QStringLiteral("Custom"));
    custom_range_btn->setToolTip(QStringLiteral("Custom Time Range"));
    custom_range_btn->setMinimumWidth(64);
    connect(custom_range_btn, &QPushButton::clicked, this, &PeriodSelector::open_custom_range_dialog);
    layout->addWidget(custom_range_btn);

    combo = new QComboBox();
    combo->setMinimumWidth(80);
    // Items are added before the signal is connected, so filling the combo (which makes "5min"
    // current) emits nothing.
    for (const auto& period : timebar::PERIODS) combo->addItem(QString::fromLatin1(period.key));
    connect(combo, &QComboBox::currentTextChanged, this, &PeriodSelector::combo_changed);
    layout->addWidget(combo);

    auto* buttons_layout = new QHBoxLayout();
    buttons_layout->setSpacing(2);
    common_buttons.clear();
    common_keys.clear();
    for (const char* key : timebar::COMMON_KEYS) common_keys.append(QString::fromLatin1(key));
    // Buttons are checkable only to mark the active preset. combo_changed and buttonClicked keep
    // at most one of them checked.
    for (const QString& key : common_keys) {
        auto* button = new QPushButton(key);
        button->setMinimumWidth(50);
        button->setCheckable(true);
        connect(button, &QPushButton::clicked, this, &PeriodSelector::buttonClicked);
        common_buttons.append(button);
        buttons_layout->addWidget(button);
    }
    auto* container = new QWidget();
    container->setLayout(buttons_layout);
    layout->addWidget(container);

    // This runs last because it needs the combo, the connection and the buttons. "5min" differs
    // from "30min", so the combo change runs combo_changed, which checks the 30min button. No
    // receiver is connected yet at construction time.
    set_duration(30 * 60);
}

int PeriodSelector::get_fresh_rate(std::int64_t duration_seconds) const {
    return timebar::fresh_rate_for(duration_seconds);
}

void PeriodSelector::combo_changed(const QString& text) {
    const auto index = timebar::period_index_of_key(text);
    if (!index) return;
    const int seconds = timebar::PERIODS[*index].seconds;
    emit duration_changed_signal(seconds, get_fresh_rate(seconds));
    // A period without a preset button (for example 4h) leaves every button unchecked.
    for (QPushButton* button : common_buttons) button->setChecked(button->text() == text);
}

void PeriodSelector::buttonClicked() {
    auto* clicked = qobject_cast<QPushButton*>(sender());
    if (clicked == nullptr) return;
    // A second click unchecks a checkable button, so this loop checks the clicked button again and
    // unchecks all the others.
    for (QPushButton* button : common_buttons) button->setChecked(button == clicked);
    const QString text = clicked->text();
    const auto index = timebar::period_index_of_key(text);
    if (!index) return;
    const int seconds = timebar::PERIODS[*index].seconds;
    // Either branch emits duration_changed_signal exactly once. A changed combo text emits through
    // combo_changed, and an unchanged text would emit nothing, so the signal is emitted directly.
    if (combo->currentText() != text)
        combo->setCurrentText(text);
    else
        emit duration_changed_signal(seconds, get_fresh_rate(seconds));
}

void PeriodSelector::set_duration(std::int64_t duration_seconds) {
    const auto index = timebar::period_index_of_seconds(duration_seconds);
    if (!index) return;
    const QString key = QString::fromLatin1(timebar::PERIODS[*index].key);
    // This is the same pattern as buttonClicked, so re-applying the current period still emits the
    // signal.
    if (combo->currentText() != key)
        combo->setCurrentText(key);
    else
        combo_changed(key);
}

void PeriodSelector::cursor_zoom_in(int direction) {
    const auto index = timebar::period_index_of_key(combo->currentText());
    if (!index) return;
    const int next = timebar::zoom_step(*index, direction);
    // At either end of PERIODS the index does not move and nothing is emitted.
    // TimeBar::cursor_zoom_in detects that case through its counter.
    if (next != *index) combo->setCurrentText(QString::fromLatin1(timebar::PERIODS[next].key));
}

void PeriodSelector::open_custom_range_dialog() {
    QDialog dlg(this);
    dlg.setWindowTitle(QStringLiteral("Custom Time Range"));
    auto* layout = new QVBoxLayout(&dlg);

    auto* start_edit = new QDateTimeEdit();
    start_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    start_edit->setCalendarPopup(true);
    auto* end_edit = new QDateTimeEdit();
    end_edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    end_edit->setCalendarPopup(true);

    // now_epoch() gives seconds, which are floored to whole milliseconds for QDateTime.
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(now_epoch() * 1000.0)));
    end_edit->setDateTime(now);
    // The proposed start lies the current window length before now, so accepting the dialog
    // unchanged keeps the length.
    start_edit->setDateTime(now.addSecs(-static_cast<qint64>(table_data_global.timeInfo.duration_sec)));

    layout->addWidget(new QLabel(QStringLiteral("Start Time:")));
    layout->addWidget(start_edit);
    layout->addWidget(new QLabel(QStringLiteral("End Time:")));
    layout->addWidget(end_edit);
    auto* btn_box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(btn_box, &QDialogButtonBox::accepted, &dlg, &QDialog::accept);
    connect(btn_box, &QDialogButtonBox::rejected, &dlg, &QDialog::reject);
    layout->addWidget(btn_box);

    // The editors are owned by dlg through its layout, so they can still be read here after exec
    // returns.
    if (exec_dialog(&dlg) != QDialog::Accepted) return;

    // Any sub-second part shown in the editors is dropped.
    const qint64 start_ts = start_edit->dateTime().toSecsSinceEpoch();
    const qint64 end_ts = end_edit->dateTime().toSecsSinceEpoch();
    if (!timebar::custom_range_valid(start_ts, end_ts)) {
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("End time must be later than start time"));
        return;
    }
    emit custom_range_signal(start_ts, end_ts);
}

// ---------------------------------------------------------------- TimeBar

TimeBar::TimeBar() : QWidget(nullptr) {
    // The directory of the library holding this code, found from one of its function addresses.
    // The icons are looked up in its pics folder.
    const QString dir = library_dir(reinterpret_cast<const void*>(&timebar::fresh_rate_for));
    play_icon = QIcon(QDir::cleanPath(dir + QStringLiteral("/./pics/play.svg")));
    pause_icon = QIcon(QDir::cleanPath(dir + QStringLiteral("/./pics/pause.svg")));
    initUI();

    connect(periodSelector, &PeriodSelector::duration_changed_signal, this, &TimeBar::duration_changed);
    connect(periodSelector, &PeriodSelector::custom_range_signal, this, &TimeBar::on_custom_range);
    connect(play_button, &QPushButton::clicked, this, &TimeBar::on_play_button_clicked);
    connect(slider, &TimeRuler::changed_endtime_signal, this, &TimeBar::on_slider_value_changed);

    // These match the selector's initial 30min choice, since fresh_rate_for(1800) is 1. They are
    // written directly because the selector's first signal fired before this connection was made.
    table_data_global.timeInfo.duration_sec = 30 * 60;
    table_data_global.timeInfo.fresh_rate = 1;
}

void TimeBar::initUI() {
    auto* layout = new QHBoxLayout();
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    play_button = new QPushButton();
    // The play icon stands for playing. enter_history_mode shows the pause icon instead.
    is_playing = true;
    play_button->setIcon(play_icon);
    play_button->setIconSize(QSize(45, 45));
    play_button->setFixedSize(50, 50);
    play_button->setFlat(true);
    play_button->setStyleSheet(
        QStringLiteral("QPushButton {background: transparent; border: none;} QPushButton:pressed {background: "
                       "rgba(0,0,0,30); border-radius:4px;}"));
    layout->addWidget(play_button, 0, Qt::AlignVCenter);

    slider = new TimeRuler();
    slider->setMinimumHeight(40);
    slider->setMinimumWidth(300);
    slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    layout->addWidget(slider, 5);

    periodSelector = new PeriodSelector();
    periodSelector->setMinimumWidth(300);
    periodSelector->setMaximumWidth(400);
    periodSelector->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    layout->addWidget(periodSelector, 0, Qt::AlignVCenter);

    setLayout(layout);
}

void TimeBar::enter_history_mode() {
    is_playing = false;
    play_button->setIcon(pause_icon);
    table_data_global.timeInfo.running_mode = HISTORY_MODE;
}

void TimeBar::on_play_button_clicked() {
    if (is_playing) {
        enter_history_mode();
        emit set_history_mode_signal();
    } else {
        // This branch changes no mode itself. The switch back to running happens only in
        // on_slider_value_changed, for a negative end time.
        slider->setValueToNow();
    }
}

void TimeBar::on_slider_value_changed(qint64 endtime) {
    auto& ti = table_data_global.timeInfo;
    const int mode = ti.running_mode;
    // A ruler time of zero or more pins the window end, so running mode is left first. In any mode
    // other than RUNNING_MODE or HISTORY_MODE, every branch is skipped.
    if (endtime >= 0 && (mode == RUNNING_MODE || mode == HISTORY_MODE)) {
        if (mode == RUNNING_MODE) enter_history_mode();
        ti.endtime = endtime;
        emit read_history_data_signal();
    } else if (endtime < 0 && mode == HISTORY_MODE) {
        ti.running_mode = RUNNING_MODE;
        ti.endtime = endtime;
        is_playing = true;
        play_button->setIcon(play_icon);
        emit time_ctrl_change_signal();
    } else if (endtime < 0 && mode == RUNNING_MODE) {
        ti.endtime = endtime;
        emit time_ctrl_change_signal();
    }
}

void TimeBar::duration_changed(int duration_seconds, int fresh_rate) {
    // cursor_zoom_in compares this count before and after asking the selector, to learn whether a
    // read was already emitted.
    ++duration_changes_;
    auto& ti = table_data_global.timeInfo;
    ti.duration_sec = duration_seconds;
    ti.fresh_rate = fresh_rate;
    // In a mode other than these two, the new values are stored but no signal is emitted.
    if (ti.running_mode == RUNNING_MODE)
        emit time_ctrl_change_signal();
    else if (ti.running_mode == HISTORY_MODE)
        emit read_history_data_signal();
}

void TimeBar::on_custom_range(qint64 start_ts, qint64 end_ts) {
    // Reached from the Custom button's click: a failure (an end too late in
    // 9999 for the ruler's scale, or a receiver of the read) ends the slot
    // where it arose, the window already written kept, and goes to the
    // unexpected-error box rather than through the event loop.
    try {
        auto& ti = table_data_global.timeInfo;
        // The order matters: the mode, end time, length and rate are all stored before the ruler
        // moves and the read is emitted. A failure part way through keeps the fields already
        // written. For example, a 3 h range gives a length of 10800 and a rate of 10.
        enter_history_mode();
        ti.endtime = end_ts;
        const int length = timebar::custom_length(start_ts, end_ts);
        ti.duration_sec = length;
        ti.fresh_rate = periodSelector->get_fresh_rate(length);
        slider->moveTimeValue(static_cast<double>(end_ts));
        emit read_history_data_signal();
    } catch (const std::exception& e) {
        report_unexpected_error(e);
    }
}

void TimeBar::cursor_zoom_in(int direction, qint64 cursor_time) {
    // As on_custom_range: a failure keeps what was written and is reported.
    try {
        auto& ti = table_data_global.timeInfo;
        if (ti.running_mode == RUNNING_MODE) {
            enter_history_mode();
            ti.endtime = cursor_time;
        } else if (ti.running_mode == HISTORY_MODE) {
            ti.endtime = cursor_time;
        }
        slider->moveTimeValue(static_cast<double>(cursor_time));
        // A duration signal sent during the zoom already emitted a read in history mode, and this
        // count keeps a second read from being emitted.
        const int before = duration_changes_;
        if (direction == 1 || direction == -1)
            periodSelector->cursor_zoom_in(direction);
        else if (direction == 0)
            periodSelector->set_duration(ti.duration_sec);
        // If the selector emitted nothing (a zoom at the end of the list, a length not in the
        // list, or another direction), the new end time still gets read here.
        if (duration_changes_ == before) emit read_history_data_signal();
    } catch (const std::exception& e) {
        report_unexpected_error(e);
    }
}

}  // namespace plotara
