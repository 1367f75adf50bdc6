/*
 * The Exportor tab: the left list shows every tag of TSDBConn::tag_list and the right list the
 * tags to export, moved between them by the arrow buttons and double-clicks, with click handlers
 * rebuilding Shift and Ctrl selection. export_data checks the tags, times and sampling text in a
 * fixed order, asks for a file and a confirmation, then starts a WorkerThread whose progress
 * drives the bar. Export stays disabled until the worker's finished signal reaches
 * on_task_completed. The destructor stops and waits for a running worker; export_rules holds the
 * text and time helpers behind the dialogs.
 */
#include "exportPanel.h"

#include <plotara/sharedState.h>

#include <platform/clock.h>
#include <platform/dialogs.h>
#include <platform/timetext.h>

#include <QApplication>
#include <QDateTime>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include <charconv>
#include <cmath>
#include <ctime>
#include <set>
#include <string>

namespace plotara {

namespace export_rules {

namespace {

constexpr const char* kTimeFormat = "%Y-%m-%d %H:%M:%S";

// The host's UTC offset at the instant, in seconds.
std::int64_t utc_offset_at(std::int64_t epoch) {
    const auto t = static_cast<std::time_t>(epoch);
    std::tm tm{};
    // A failed conversion gives offset 0, so the instant is treated as UTC; tm_gmtoff is seconds
    // east of UTC.
    if (!localtime_r(&t, &tm)) return 0;
    return static_cast<std::int64_t>(tm.tm_gmtoff);
}

// Rounds toward negative infinity: -1 / 86400 gives -1 where C++ division gives 0, so a negative
// span still leaves a rest in 0 to 86399.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if (a % b != 0 && ((a < 0) != (b < 0))) --q;
    return q;
}

}  // namespace

std::optional<std::int64_t> read_sampling_time(const QString& text) {
    const std::string s = text.toStdString();
    const char* first = s.data();
    const char* const last = s.data() + s.size();
    // Only a '+' is skipped; the digit check then rejects "", "+", "-3" and " 5" before
    // from_chars, which would otherwise accept a minus sign.
    if (first != last && *first == '+') ++first;
    if (first == last || *first < '0' || *first > '9') return std::nullopt;  // no sign but "+", digits only
    std::int64_t value = 0;
    const auto [ptr, ec] = std::from_chars(first, last, value);
    // Trailing text ("5s") and values past int64 (from_chars reports out of range) both give
    // nullopt; no range check is made here, so "0" gives 0.
    if (ec != std::errc() || ptr != last) return std::nullopt;
    return value;
}

QString default_file_name(std::int64_t end_ts) {
    return QStringLiteral("export_") + local_time_text(end_ts, "%Y%m%d_%H%M%S") + QStringLiteral(".csv");
}

// Each end is shifted by its own UTC offset, so the result counts local wall-clock time: across a
// change that skips an hour, 23 elapsed hours between the same local times show as 1 day, 0 hours.
// 90061 seconds give 1 day, 1 hour, 1 minute; the leftover second is dropped.
Duration wall_clock_duration(std::int64_t start_ts, std::int64_t end_ts) {
    const std::int64_t d = (end_ts + utc_offset_at(end_ts)) - (start_ts + utc_offset_at(start_ts));
    Duration out;
    out.days = floor_div(d, 86400);
    const std::int64_t rest = d - 86400 * out.days;
    out.hours = rest / 3600;
    out.minutes = rest % 3600 / 60;
    return out;
}

// Seven lines joined by '\n' with no trailing newline; both times are local and the duration comes
// from wall_clock_duration.
QString confirmation_text(const QString& file_name, std::int64_t start_ts, std::int64_t end_ts, int tag_count,
                          std::int64_t sampling_time) {
    const Duration d = wall_clock_duration(start_ts, end_ts);
    const QStringList lines = {
        QStringLiteral("Do you want to export data to csv as following?"),
        QStringLiteral("File name: ") + file_name,
        QStringLiteral("From: ") + local_time_text(start_ts, kTimeFormat),
        QStringLiteral("To: ") + local_time_text(end_ts, kTimeFormat),
        QStringLiteral("Duaration: %1 days, %2 hours, %3 minutes").arg(d.days).arg(d.hours).arg(d.minutes),
        QStringLiteral("Number of tags: %1").arg(tag_count),
        QStringLiteral("Sampling Time: %1 seconds").arg(sampling_time),
    };
    return lines.join(QLatin1Char('\n'));
}

}  // namespace export_rules

namespace {

const QString kExportError = QStringLiteral("Export Error");

// now_epoch seconds are floored to whole milliseconds before conversion to a local date-time.
QDateTime now_local() {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(std::floor(now_epoch() * 1000.0)));
}

void set_up_date_time_edit(QDateTimeEdit* edit) {
    edit->setDateTime(now_local());
    edit->setCalendarPopup(true);
    edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    // Keyboard editing starts on the hour field.
    edit->setCurrentSection(QDateTimeEdit::HourSection);
}

// Moves `item` from `from` to the end of `to` as a new row with its text.
void move_item(QListWidgetItem* item, QListWidget* from, QListWidget* to) {
    // Only the text is carried over: the new row is appended at the end, and the taken item is
    // deleted with anything else it held.
    to->addItem(item->text());
    delete from->takeItem(from->row(item));
}

void move_selected(QListWidget* from, QListWidget* to) {
    // Selection order, as the list returns it; hidden rows included.
    const QList<QListWidgetItem*> items = from->selectedItems();
    for (QListWidgetItem* item : items) move_item(item, from, to);
}

}  // namespace

// ------------------------------------------------------------ construction

ExportPanelWidget::ExportPanelWidget(QWidget* parent, ExportSeams worker_seams)
    : QWidget(parent), worker_seams_(std::move(worker_seams)) {
    initUI();
}

ExportPanelWidget::~ExportPanelWidget() {
    // Stop then wait, so the QThread owned by worker_thread is not destroyed while it still runs.
    if (worker_thread && worker_thread->isRunning()) {
        worker_thread->stop();
        worker_thread->wait();
    }
}

void ExportPanelWidget::initUI() {
    auto* main_layout = new QVBoxLayout(this);

    auto* content_layout = new QHBoxLayout;
    auto* db_tags_group = new QGroupBox(QStringLiteral("DB tags"));
    auto* db_tags_layout = new QVBoxLayout(db_tags_group);
    auto* search_layout = new QHBoxLayout;
    search_box = new QLineEdit;
    search_box->setPlaceholderText(QStringLiteral("Search"));
    search_layout->addWidget(search_box);
    db_tags_layout->addLayout(search_layout);
    listWidget1 = new QListWidget;
    db_tags_layout->addWidget(listWidget1);
    connect(search_box, &QLineEdit::textChanged, this, &ExportPanelWidget::search);

    auto* export_tags_group = new QGroupBox(QStringLiteral("Export tags"));
    auto* export_tags_layout = new QVBoxLayout(export_tags_group);
    listWidget2 = new QListWidget;
    export_tags_layout->addWidget(listWidget2);

    auto* button_layout = new QVBoxLayout;
    button_layout->addStretch();
    move_to_right_button = new QPushButton(QStringLiteral(">>"));
    connect(move_to_right_button, &QPushButton::clicked, this, &ExportPanelWidget::move_to_right);
    move_to_left_button = new QPushButton(QStringLiteral("<<"));
    connect(move_to_left_button, &QPushButton::clicked, this, &ExportPanelWidget::move_to_left);
    button_layout->addWidget(move_to_right_button);
    button_layout->addWidget(move_to_left_button);
    button_layout->addStretch();

    content_layout->addWidget(db_tags_group);
    content_layout->addLayout(button_layout);
    content_layout->addWidget(export_tags_group);
    main_layout->addLayout(content_layout);

    auto* export_settings_group = new QGroupBox(QStringLiteral("Export Settings"));
    auto* export_settings_layout = new QFormLayout(export_settings_group);
    start_time_edit = new QDateTimeEdit;
    set_up_date_time_edit(start_time_edit);
    end_time_edit = new QDateTimeEdit;
    set_up_date_time_edit(end_time_edit);
    const QLocale english(QLocale::English);
    start_time_edit->setLocale(english);
    end_time_edit->setLocale(english);
    // The validator bounds the field to 1 to 1000000 but still lets intermediate texts such as ""
    // stand, so export_data reads the text again.
    sampling_time_edit = new QLineEdit(QStringLiteral("1"));
    sampling_time_edit->setValidator(new QIntValidator(1, 1000000, sampling_time_edit));
    export_settings_layout->addRow(QStringLiteral("Start Time:"), start_time_edit);
    export_settings_layout->addRow(QStringLiteral("End Time:"), end_time_edit);
    export_settings_layout->addRow(QStringLiteral("Sampling Time (s):"), sampling_time_edit);
    main_layout->addWidget(export_settings_group);

    auto* export_button_layout = new QHBoxLayout;
    export_button_layout->addStretch();
    export_button = new QPushButton(QStringLiteral("Export"));
    connect(export_button, &QPushButton::clicked, this, &ExportPanelWidget::export_data);
    export_button_layout->addWidget(export_button);
    cancel_button = new QPushButton(QStringLiteral("Cancel"));
    // Cancel is enabled only while a worker runs; export_data and on_task_completed switch it.
    cancel_button->setEnabled(false);
    export_button_layout->addWidget(cancel_button);
    progress_bar = new QProgressBar;
    progress_bar->setValue(0);
    export_button_layout->addWidget(progress_bar);
    main_layout->addLayout(export_button_layout);

    listWidget1->setSelectionMode(QAbstractItemView::MultiSelection);
    listWidget2->setSelectionMode(QAbstractItemView::MultiSelection);
    // Runs after both lists exist because populate_listWidget1 clears listWidget2 as well.
    populate_listWidget1();

    connect(listWidget1, &QListWidget::itemDoubleClicked, this, &ExportPanelWidget::move_single_item_to_right);
    connect(listWidget2, &QListWidget::itemDoubleClicked, this, &ExportPanelWidget::move_single_item_to_left);
    // -1 means no row remembered, so a first Shift click acts as a plain click.
    last_selected_row_list1 = -1;
    last_selected_row_list2 = -1;
    connect(listWidget1, &QListWidget::itemClicked, this, &ExportPanelWidget::handle_item_clicked_list1);
    connect(listWidget2, &QListWidget::itemClicked, this, &ExportPanelWidget::handle_item_clicked_list2);

    instructions_label =
        new QLabel(QStringLiteral("Hints: Use Shift or Ctrl to select multiple items. Double-click to move items."));
    instructions_label->setAlignment(Qt::AlignCenter);
    main_layout->addWidget(instructions_label);

    worker_thread.reset();
}

// ------------------------------------------------------------ the lists

QStringList ExportPanelWidget::_taginfo_to_list() const {
    // One text per tag in tag_list order; tag_id_of_text and tag_column_of_text later read the id
    // and column back from this same text.
    QStringList texts;
    for (const korvid::TagInfo& tag : TSDBConn::tag_list) texts.append(tag_display_text(tag));
    return texts;
}

void ExportPanelWidget::populate_listWidget1() {
    listWidget1->clear();
    // Clearing the right list too means any refill of the left list drops the current export
    // selection.
    listWidget2->clear();
    for (const QString& text : _taginfo_to_list()) listWidget1->addItem(new QListWidgetItem(text));
}

void ExportPanelWidget::search() {
    // Case-insensitive substring match; an empty search shows every row. Hiding a row does not
    // deselect it.
    const QString needle = search_box->text().toLower();
    for (int row = 0; row < listWidget1->count(); ++row) {
        QListWidgetItem* item = listWidget1->item(row);
        item->setHidden(!item->text().toLower().contains(needle));
    }
}

void ExportPanelWidget::load_screen_tags(const std::vector<int>& tag_ids, std::int64_t start_ts,
                                         std::int64_t end_ts) {
    // Both lists are rebuilt from tag_list, so tags moved by hand before are dropped.
    listWidget2->clear();
    populate_listWidget1();
    // Duplicate ids collapse; an id absent from tag_list is skipped without notice.
    const std::set<std::int64_t> wanted(tag_ids.begin(), tag_ids.end());
    // Walking from the bottom keeps takeItem from shifting rows still to visit; the matches
    // therefore land in the right list in reverse tag_list order.
    for (int row = listWidget1->count() - 1; row >= 0; --row) {
        const auto id = tag_id_of_text(listWidget1->item(row)->text());
        if (id && wanted.count(*id)) listWidget2->addItem(listWidget1->takeItem(row));
    }
    // The seconds are shown as local time in the edits.
    start_time_edit->setDateTime(QDateTime::fromSecsSinceEpoch(start_ts));
    end_time_edit->setDateTime(QDateTime::fromSecsSinceEpoch(end_ts));
}

// The lists already toggle the clicked item in MultiSelection mode; this rebuilds the selection
// the usual way. Any list_name other than "list1" uses the second list's remembered row.
void ExportPanelWidget::handle_item_clicked(QListWidgetItem* item, QListWidget* list_widget,
                                            const QString& list_name) {
    const Qt::KeyboardModifiers modifiers = QApplication::keyboardModifiers();
    const int current_row = list_widget->row(item);
    const bool first_list = list_name == QLatin1String("list1");
    const int remembered = first_list ? last_selected_row_list1 : last_selected_row_list2;

    // An exact match: Shift+Ctrl, or Shift with no remembered row, falls through to a plain click.
    // With row 2 remembered, a Shift click on row 5 adds rows 2 to 5 to the selection without
    // clearing others.
    if (modifiers == Qt::ShiftModifier && remembered >= 0) {
        const int from = std::min(current_row, remembered);
        const int to = std::max(current_row, remembered);
        for (int row = from; row <= to; ++row)
            if (QListWidgetItem* it = list_widget->item(row)) it->setSelected(true);  // rows past the end: none
    } else if (modifiers == Qt::ControlModifier) {
        // The list has toggled the item already.
    } else {
        list_widget->clearSelection();
        item->setSelected(true);
    }
    (first_list ? last_selected_row_list1 : last_selected_row_list2) = current_row;
}

void ExportPanelWidget::handle_item_clicked_list1(QListWidgetItem* item) {
    handle_item_clicked(item, listWidget1, QStringLiteral("list1"));
}

void ExportPanelWidget::handle_item_clicked_list2(QListWidgetItem* item) {
    handle_item_clicked(item, listWidget2, QStringLiteral("list2"));
}

void ExportPanelWidget::move_single_item_to_right(QListWidgetItem* item) { move_item(item, listWidget1, listWidget2); }

void ExportPanelWidget::move_single_item_to_left(QListWidgetItem* item) { move_item(item, listWidget2, listWidget1); }

void ExportPanelWidget::move_to_right() { move_selected(listWidget1, listWidget2); }

void ExportPanelWidget::move_to_left() { move_selected(listWidget2, listWidget1); }

// ------------------------------------------------------------ export

void ExportPanelWidget::export_data() {
    export_info info;
    // A text with no readable id contributes -1 to dbid_list; the column name is taken even then.
    for (int row = 0; row < listWidget2->count(); ++row) {
        const QString text = listWidget2->item(row)->text();
        info.dbid_list.push_back(static_cast<int>(tag_id_of_text(text).value_or(-1)));
        info.tag_list.append(tag_column_of_text(text));
    }
    // The checks run in this order, and the first failure shows its box and returns before any
    // file dialog.
    if (listWidget2->count() == 0) {
        dialogs::information(this, kExportError, QStringLiteral("No tags selected for export!"));
        return;
    }
    // Whole seconds only: milliseconds of the edits are dropped, matching their display format.
    const std::int64_t start = start_time_edit->dateTime().toSecsSinceEpoch();
    const std::int64_t end = end_time_edit->dateTime().toSecsSinceEpoch();
    if (end <= start) {
        dialogs::information(this, kExportError, QStringLiteral("End time must be greater than start time!"));
        return;
    }
    // Strictly greater, so a span exactly max_duration_seconds long passes.
    if (end - start > export_rules::max_duration_seconds) {
        dialogs::information(this, kExportError, QStringLiteral("Time range cannot exceed 5 days!"));
        return;
    }
    // The validator lets "" and "+" stand while editing; no export can use them.
    const std::optional<std::int64_t> sampling_time = export_rules::read_sampling_time(sampling_time_edit->text());
    if (!sampling_time) {
        dialogs::information(this, kExportError, QStringLiteral("Sampling time must be a whole number of seconds!"));
        return;
    }

    const QString file_name =
        dialogs::getSaveFileName(this, QStringLiteral("Save File"), export_rules::default_file_name(end),
                                 QStringLiteral("Text Files (*.csv);;All Files (*)"));
    // An empty name means the save dialog was cancelled; nothing has changed yet.
    if (file_name.isEmpty()) return;

    info.start_time_stamp = start;
    info.end_time_stamp = end;
    info.sampling_time = *sampling_time;
    info.file_name = file_name;

    const QString message =
        export_rules::confirmation_text(file_name, start, end, listWidget2->count(), *sampling_time);
    if (dialogs::question(this, QStringLiteral("Export Confirmation"), message,
                          QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;

    // The previous worker has finished (Export is disabled while one runs);
    // wait for its thread to be gone, then release it.
    if (worker_thread) {
        worker_thread->wait();
        worker_thread.reset();
    }
    worker_thread = std::make_unique<WorkerThread>(info, worker_seams_);
    WorkerThread* worker = worker_thread.get();
    // Each new worker gets fresh connections: finished re-enables the buttons, progress_updated
    // moves the bar, and Cancel calls the worker's stop.
    connect(worker, &QThread::finished, this, &ExportPanelWidget::on_task_completed);
    connect(worker, &WorkerThread::progress_updated, progress_bar, &QProgressBar::setValue);
    connect(cancel_button, &QPushButton::clicked, worker, &WorkerThread::stop);
    // Disabling Export keeps a second worker from starting until on_task_completed.
    export_button->setEnabled(false);
    cancel_button->setEnabled(true);
    progress_bar->setValue(0);
    worker->start();
}

void ExportPanelWidget::on_task_completed() {
    export_button->setEnabled(true);
    cancel_button->setEnabled(false);
    // The success box is shown only when the bar reads 100, so a run that was stopped early ends
    // without a message; the bar keeps its last value until the next export.
    if (progress_bar->value() == 100)
        dialogs::information(this, QStringLiteral("Export Complete"), QStringLiteral("Data export to csv successfully!"));
}

}  // namespace plotara
