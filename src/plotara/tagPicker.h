#pragma once
// The tag picker: a modal dialog that lists the database's tag catalogue
// (with search and refresh) and arranges the 16 selection rows that the tag
// table takes over when the dialog is accepted.

#include <QDialog>
#include <QPoint>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QTableWidget;

namespace plotara {

class SelectionDialog : public QDialog {
    Q_OBJECT

public:
    // The tag a selection row resolves to when OK is pressed, taken from the
    // catalogue current at that moment.
    struct SelectionEntry {
        int tag_id = -1;
        QString tag_name;
        QString description;  // the catalogue's "desc" text, empty when absent

        friend bool operator==(const SelectionEntry&, const SelectionEntry&) = default;
    };

    // Reads the title's host, port and dbname from TSDBConn::tsdb_cfg; a
    // missing one throws std::out_of_range. Lists TSDBConn::tag_list as cached.
    SelectionDialog();

    // Display texts of TSDBConn::tag_list, one per record, in its order.
    QStringList _taginfo_to_list() const;
    // The id before the first ":" of each row's text, -1 for a row that has none.
    std::vector<std::int64_t> get_selected_tag_ids() const;

public slots:
    void show_signal_list_context_menu(const QPoint& pos);

public:
    // Fills the rows from tag-table names (one per row) matched by exact name.
    void populate_selected_signals(const QStringList& tag_names);

public slots:
    void refresh_tag_list();
    void insert_signal_to_selected(QListWidgetItem* item);
    void show_table_context_menu(const QPoint& pos);

public:
    void _swap_table_rows(int row1, int row2);

public slots:
    void search();
    void on_ok_button_clicked();
    void on_reset_button_clicked();

public:
    void highlight_duplicates();

    QTableWidget* selected_table = nullptr;
    QLineEdit* search_box = nullptr;
    QListWidget* signal_list = nullptr;
    QPushButton* refresh_button = nullptr;
    QPushButton* cancel_button = nullptr;
    QPushButton* ok_button = nullptr;
    // Empty until OK; then one entry per selection row, nullopt for no tag.
    std::vector<std::optional<SelectionEntry>> selected_signals;
};

}  // namespace plotara
