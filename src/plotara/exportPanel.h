#pragma once
// The "Exportor" tab: a DB-tag list (with a search filter) and an export
// list, the range and sampling settings, Export and Cancel, a progress bar.
// Export checks the input, asks for a file and a confirmation and starts one
// WorkerThread; its progress drives the bar, and the success box appears only
// when the bar stands at 100 once the worker's thread has finished.
//
// Invariants:
//  - at most one worker exists: the previous one has finished and is released
//    before the next one is created;
//  - the panel's destruction stops a running worker and waits for it;
//  - every box and the file dialog go through plotara::dialogs.

#include <plotara/exportPanelRead.h>

#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QProgressBar;
class QPushButton;

namespace plotara {

// The rules behind the Export button, free of widgets.
namespace export_rules {

// Longest range an export may cover: five days.
inline constexpr std::int64_t max_duration_seconds = 5 * 24 * 3600;

// The sampling field's text as a whole number of seconds: decimal digits with
// an optional leading "+" (leading zeros allowed); nullopt for anything else
// ("", "+", "1.5", " 5") or a number beyond 64 bits.
std::optional<std::int64_t> read_sampling_time(const QString& text);

// "export_<end as local %Y%m%d_%H%M%S>.csv".
QString default_file_name(std::int64_t end_ts);

// The range as the difference of the two local wall-clock readings, cut into
// whole days (rounded toward minus infinity), hours and minutes; left-over
// seconds are dropped.
struct Duration {
    std::int64_t days = 0;
    std::int64_t hours = 0;
    std::int64_t minutes = 0;
};
Duration wall_clock_duration(std::int64_t start_ts, std::int64_t end_ts);

// The seven lines of the confirmation box.
QString confirmation_text(const QString& file_name, std::int64_t start_ts, std::int64_t end_ts, int tag_count,
                          std::int64_t sampling_time);

}  // namespace export_rules

class ExportPanelWidget : public QWidget {
    Q_OBJECT
public Q_SLOTS:
    void search();
    // Rebuilds both lists: the catalogue rows whose ids are in `tag_ids` move
    // to the export list, last catalogue row first; sets the range editors.
    void load_screen_tags(const std::vector<int>& tag_ids, std::int64_t start_ts, std::int64_t end_ts);
    void move_single_item_to_right(QListWidgetItem* item);
    void move_single_item_to_left(QListWidgetItem* item);
    void move_to_right();
    void move_to_left();
    void handle_item_clicked_list1(QListWidgetItem* item);
    void handle_item_clicked_list2(QListWidgetItem* item);
    void export_data();
    void on_task_completed();

public:
    // `worker_seams` go to every worker the panel starts (tests, benchmarks);
    // the defaults read the database.
    explicit ExportPanelWidget(QWidget* parent = nullptr, ExportSeams worker_seams = {});
    ~ExportPanelWidget() override;

    void initUI();
    // Display texts of the tag catalogue, in catalogue order.
    QStringList _taginfo_to_list() const;
    // Empties both lists and fills the DB-tag list from the catalogue.
    void populate_listWidget1();
    // Click selection: plain, Shift range from the list's remembered row,
    // Ctrl toggle (by the list itself); remembers the clicked row.
    void handle_item_clicked(QListWidgetItem* item, QListWidget* list_widget, const QString& list_name);

    QLineEdit* search_box = nullptr;
    QListWidget* listWidget1 = nullptr;  // DB tags
    QListWidget* listWidget2 = nullptr;  // export tags, in column order
    QPushButton* move_to_right_button = nullptr;
    QPushButton* move_to_left_button = nullptr;
    QDateTimeEdit* start_time_edit = nullptr;
    QDateTimeEdit* end_time_edit = nullptr;
    QLineEdit* sampling_time_edit = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QProgressBar* progress_bar = nullptr;
    QLabel* instructions_label = nullptr;
    int last_selected_row_list1 = -1;
    int last_selected_row_list2 = -1;
    // The worker of the last export started; null before the first. A worker
    // runs while worker_thread && worker_thread->isRunning().
    std::unique_ptr<WorkerThread> worker_thread;

private:
    ExportSeams worker_seams_;
};

}  // namespace plotara
