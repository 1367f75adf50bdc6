/*
 * Implements a modal picker that fills 16 selection rows with tags from the cached catalogue in
 * TSDBConn::tag_list. The left table holds the picks. The right list shows the catalogue and is
 * filtered by the search box. Picks reach the table by double-click or the list's context menu,
 * and the table's own menu moves or clears rows. Every change to the rows re-runs
 * highlight_duplicates. OK resolves each row's text back to a catalogue record in selected_signals
 * and accepts the dialog; Cancel only rejects.
 */
#include "tagPicker.h"

#include <platform/libdir.h>
#include <platform/log.h>
#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>

#include <korvid/korvid.h>

#include <QAction>
#include <QBrush>
#include <QColor>
#include <QDir>
#include <QHBoxLayout>
#include <QHash>
#include <QHeaderView>
#include <QIcon>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPalette>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

namespace plotara {
namespace {

// Fixed count of selection rows. get_selected_tag_ids and on_ok_button_clicked produce one entry
// per row, so callers always see 16 entries, however many rows are filled.
constexpr int kSelectionRows = 16;
constexpr int kRowHeight = 28;
constexpr int kButtonMinWidth = 70;
// Duplicate-row backgrounds. highlight_duplicates uses the dark one when the table's base colour
// has lightness below 128, and the light one otherwise.
const char* const kDarkDuplicate = "#6B2C2C";
const char* const kLightDuplicate = "#FFD6D6";

// Looks up a connection setting by its Latin-1 key. A missing key throws std::out_of_range naming
// the key, and nothing here catches it, so it leaves the constructor.
const QVariant& cfg_value(const char* key) {
    const auto it = TSDBConn::tsdb_cfg.constFind(QString::fromLatin1(key));
    if (it == TSDBConn::tsdb_cfg.constEnd())
        throw std::out_of_range(std::string("connection setting missing: ") + key);
    return it.value();
}

// Cells never filled (no item) and cells cleared to blank or whitespace text count alike as empty
// rows.
bool row_is_empty(const QTableWidgetItem* item) { return item == nullptr || item->text().trimmed().isEmpty(); }

}  // namespace

// The title shows host:port/dbname. If any of the three settings is missing, construction throws
// before any child widget exists.
SelectionDialog::SelectionDialog() : QDialog(nullptr) {
    setWindowTitle(QStringLiteral("Choose Signal from TSDB(") + cfg_value("host").toString() + QStringLiteral(":") +
                   cfg_value("port").toString() + QStringLiteral("/") + cfg_value("dbname").toString() +
                   QStringLiteral(")"));
    // The icon path is resolved relative to the library's directory. If the file does not load,
    // the default window icon stays.
    const QIcon icon(
        QDir::cleanPath(library_dir(&SelectionDialog::staticMetaObject) + QStringLiteral("/./pics/plotara_red_icon.ico")));
    if (!icon.isNull()) setWindowIcon(icon);
    resize(900, 600);

    auto* main_layout = new QVBoxLayout(this);
    auto* top_layout = new QHBoxLayout();
    main_layout->addLayout(top_layout);

    // The table is not editable, so its texts change only through list picks, the row menu and
    // populate_selected_signals.
    selected_table = new QTableWidget(this);
    selected_table->setRowCount(kSelectionRows);
    selected_table->setColumnCount(1);
    selected_table->setHorizontalHeaderLabels({QStringLiteral("Selected Signal")});
    selected_table->verticalHeader()->setVisible(true);
    selected_table->horizontalHeader()->setStretchLastSection(true);
    selected_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    selected_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    selected_table->setSelectionMode(QAbstractItemView::SingleSelection);
    selected_table->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(selected_table, &QTableWidget::customContextMenuRequested, this,
            &SelectionDialog::show_table_context_menu);
    selected_table->verticalHeader()->setDefaultSectionSize(kRowHeight);
    // One line per row: a long text is cut at its end, never wrapped out of
    // the fixed row height after the tag id.
    selected_table->setWordWrap(false);
    // Table and right column both get stretch 1, so they split the width evenly.
    top_layout->addWidget(selected_table, 1);

    auto* right_layout = new QVBoxLayout();
    top_layout->addLayout(right_layout, 1);
    auto* search_layout = new QHBoxLayout();
    search_box = new QLineEdit(this);
    search_box->setPlaceholderText(QStringLiteral("Search"));
    search_layout->addWidget(search_box);
    right_layout->addLayout(search_layout);
    signal_list = new QListWidget(this);
    right_layout->addWidget(signal_list, 1);
    signal_list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(signal_list, &QListWidget::customContextMenuRequested, this,
            &SelectionDialog::show_signal_list_context_menu);

    // The list starts from the cached catalogue without a database read; only Refresh re-reads it.
    signal_list->addItems(_taginfo_to_list());

    auto* bottom_layout = new QHBoxLayout();
    refresh_button = new QPushButton(QStringLiteral("Refresh"), this);
    cancel_button = new QPushButton(QStringLiteral("Cancel"), this);
    ok_button = new QPushButton(QStringLiteral("OK"), this);
    for (QPushButton* b : {refresh_button, cancel_button, ok_button}) {
        b->setMinimumWidth(kButtonMinWidth);
        // Otherwise showing the dialog makes "Refresh" its default button,
        // and Return in the search box would re-read the catalogue.
        b->setAutoDefault(false);
    }
    bottom_layout->addStretch(1);
    bottom_layout->addWidget(refresh_button);
    bottom_layout->addWidget(cancel_button);
    bottom_layout->addWidget(ok_button);

    // A double-click writes the item's text into the table's current row; see
    // insert_signal_to_selected for the case where no row is current.
    connect(signal_list, &QListWidget::itemDoubleClicked, this, &SelectionDialog::insert_signal_to_selected);
    connect(refresh_button, &QPushButton::clicked, this, &SelectionDialog::refresh_tag_list);
    connect(ok_button, &QPushButton::clicked, this, &SelectionDialog::on_ok_button_clicked);
    // Cancel only rejects, so selected_signals keeps whatever a previous OK left in it.
    connect(cancel_button, &QPushButton::clicked, this, &SelectionDialog::on_reset_button_clicked);
    main_layout->addLayout(bottom_layout);
    // Filtering runs on every keystroke, not on Return.
    connect(search_box, &QLineEdit::textChanged, this, &SelectionDialog::search);
}

// One display text per catalogue record, in tag_list order, built by tag_display_text.
QStringList SelectionDialog::_taginfo_to_list() const {
    QStringList texts;
    texts.reserve(static_cast<int>(TSDBConn::tag_list.size()));
    for (const korvid::TagInfo& tag : TSDBConn::tag_list) texts.append(tag_display_text(tag));
    return texts;
}

// Each row yields the id that tag_id_of_text reads from its text, or -1 when the row is empty or
// no id is read. Empty rows keep their slot, so index i is always row i.
std::vector<std::int64_t> SelectionDialog::get_selected_tag_ids() const {
    std::vector<std::int64_t> ids;
    ids.reserve(kSelectionRows);
    for (int row = 0; row < selected_table->rowCount(); ++row) {
        const QTableWidgetItem* item = selected_table->item(row, 0);
        const auto id = row_is_empty(item) ? std::nullopt : tag_id_of_text(item->text());
        ids.push_back(id.value_or(-1));
    }
    return ids;
}

// A right-click off any item shows no menu; the item is only added when the one menu entry is
// chosen.
void SelectionDialog::show_signal_list_context_menu(const QPoint& pos) {
    QListWidgetItem* item = signal_list->itemAt(pos);
    if (item == nullptr) return;
    QMenu menu(this);
    QAction* add = menu.addAction(QStringLiteral("Add to Selected"));
    QAction* chosen = exec_menu(&menu, signal_list->viewport()->mapToGlobal(pos));
    if (chosen != nullptr && chosen == add) insert_signal_to_selected(item);
}

// Builds a name index of the catalogue; when names repeat, the later tag wins because
// QHash::insert replaces. Row i takes tag_names[i]. An empty name or one not in the catalogue
// leaves row i as it is, and names past row 16 are dropped. Example: {"A", "", "Z"} with Z unknown
// fills only row 0.
void SelectionDialog::populate_selected_signals(const QStringList& tag_names) {
    QHash<QString, const korvid::TagInfo*> by_name;
    for (const korvid::TagInfo& tag : TSDBConn::tag_list) by_name.insert(QString::fromStdString(tag.tag_name), &tag);

    const int n = std::min(static_cast<int>(tag_names.size()), selected_table->rowCount());
    for (int row = 0; row < n; ++row) {
        const QString& name = tag_names[row];
        if (name.isEmpty()) continue;
        const auto it = by_name.constFind(name);
        if (it == by_name.constEnd()) continue;
        selected_table->setItem(row, 0, new QTableWidgetItem(tag_display_text(**it)));
    }
    // Rows filled from the tag table can repeat a name, so they are marked at once.
    highlight_duplicates();
}

// Re-reads the catalogue through a connection of its own under a deadline, then rebuilds the list
// from it.
void SelectionDialog::refresh_tag_list() {
    try {
        {
            // Our own connection for this one read, opened from the keyword
            // settings and closed again on every path.
            const korvid::ConnectionPtr conn = korvid::get_conn(TSDBConn::settings());
            std::vector<korvid::TagInfo> tags;
            {
                // The GUI thread waits for it: a server that does not answer
                // (a lock on the catalogue, say) costs the refresh, in time.
                const korvid::Connection::Deadline within(*conn, kGuiAnswerLimit);
                tags = korvid::get_all_tags(*conn, /*include_deleted=*/false);
            }
            // tag_list is replaced only after get_all_tags has returned, so a failed read keeps
            // the previous catalogue for every user of TSDBConn::tag_list.
            TSDBConn::tag_list = std::move(tags);
            conn->close();
        }
        // The list is rebuilt and the search filter is not reapplied, so all new items show until
        // the search text changes. Table rows keep their texts.
        signal_list->clear();
        signal_list->addItems(_taginfo_to_list());
    } catch (const std::exception& e) {
        log().error("刷新 tag 表失败: {}", e.what());
    }
}

// Writes into the current table row and does nothing when there is none. Afterwards the selection
// jumps to the first empty row below, so repeated picks fill consecutive rows. Example: current
// row 2, row 3 filled and row 4 empty selects row 4. When no empty row is below, the same row
// stays current and the next pick overwrites it.
void SelectionDialog::insert_signal_to_selected(QListWidgetItem* item) {
    const int row = selected_table->currentRow();
    if (row < 0 || item == nullptr) return;
    selected_table->setItem(row, 0, new QTableWidgetItem(item->text()));
    for (int below = row + 1; below < selected_table->rowCount(); ++below) {
        if (row_is_empty(selected_table->item(below, 0))) {
            selected_table->selectRow(below);
            break;
        }
    }
    highlight_duplicates();
}

void SelectionDialog::show_table_context_menu(const QPoint& pos) {
    // A right-click below the last row gives row -1, and no menu appears.
    const int row = selected_table->indexAt(pos).row();
    if (row < 0) return;
    QMenu menu(this);
    QAction* move_up = menu.addAction(QStringLiteral("Move Up"));
    QAction* move_down = menu.addAction(QStringLiteral("Move Down"));
    QAction* clear_row = menu.addAction(QStringLiteral("Clear Row"));
    QAction* chosen = exec_menu(&menu, selected_table->viewport()->mapToGlobal(pos));
    if (chosen == nullptr) return;
    if (chosen == clear_row) {
        // An empty-text item, which row_is_empty treats like a missing one.
        selected_table->setItem(row, 0, new QTableWidgetItem(QString()));
        highlight_duplicates();
    } else if (chosen == move_up) {
        // Move Up on row 0 and Move Down on the last row do nothing.
        if (row > 0) {
            _swap_table_rows(row, row - 1);
            selected_table->selectRow(row - 1);
            highlight_duplicates();
        }
    } else if (chosen == move_down) {
        if (row < selected_table->rowCount() - 1) {
            _swap_table_rows(row, row + 1);
            selected_table->selectRow(row + 1);
            highlight_duplicates();
        }
    }
}

// Swaps texts by creating fresh items, so any background on the old items is lost. That is why
// every caller re-runs highlight_duplicates afterwards.
void SelectionDialog::_swap_table_rows(int row1, int row2) {
    const QTableWidgetItem* item1 = selected_table->item(row1, 0);
    const QTableWidgetItem* item2 = selected_table->item(row2, 0);
    const QString text1 = item1 ? item1->text() : QString();
    const QString text2 = item2 ? item2->text() : QString();
    selected_table->setItem(row1, 0, new QTableWidgetItem(text2));
    selected_table->setItem(row2, 0, new QTableWidgetItem(text1));
}

// Case-insensitive substring filter that hides items rather than removing them. An empty search
// text matches every item and shows the whole list.
void SelectionDialog::search() {
    const QString needle = search_box->text().toLower();
    for (int i = 0; i < signal_list->count(); ++i) {
        QListWidgetItem* item = signal_list->item(i);
        item->setHidden(!item->text().toLower().contains(needle));
    }
}

// Resolves each row against the catalogue as it is at this moment, so an id that is no longer in
// it becomes nullopt, just like an empty row. Repeated ids in the catalogue keep the last record,
// through insert_or_assign.
void SelectionDialog::on_ok_button_clicked() {
    std::map<int, SelectionEntry> by_id;
    for (const korvid::TagInfo& tag : TSDBConn::tag_list)
        by_id.insert_or_assign(tag.tag_id, SelectionEntry{tag.tag_id, QString::fromStdString(tag.tag_name),
                                                          QString::fromStdString(tag.desc())});

    // Emptied on every OK, so the vector holds exactly one entry per row from this acceptance.
    selected_signals = {};
    for (int row = 0; row < selected_table->rowCount(); ++row) {
        const QTableWidgetItem* item = selected_table->item(row, 0);
        const auto id = row_is_empty(item) ? std::nullopt : tag_id_of_text(item->text());
        std::optional<SelectionEntry> entry;
        if (id) {
            // Catalogue ids are int; a wider id cannot be in it.
            const auto it = (*id >= std::numeric_limits<int>::min() && *id <= std::numeric_limits<int>::max()) ? by_id.find(static_cast<int>(*id)) : by_id.end();
            if (it != by_id.end()) entry = it->second;
        }
        selected_signals.push_back(std::move(entry));
    }
    accept();
}

void SelectionDialog::on_reset_button_clicked() { reject(); }

// Marks every row whose trimmed text occurs more than once, including the first occurrence.
// Example: rows 1 and 4 both read "X"; at row 4 the lookup finds row 1, so both get the highlight.
// A third "X" would simply repaint row 1.
void SelectionDialog::highlight_duplicates() {
    // Polish first so that an application style sheet has reached the
    // table's palette even before the dialog is shown.
    selected_table->ensurePolished();
    const bool dark = selected_table->palette().color(QPalette::Base).lightness() < 128;
    const QBrush highlight{QColor(QLatin1String(dark ? kDarkDuplicate : kLightDuplicate))};

    QHash<QString, int> first_row;
    for (int row = 0; row < selected_table->rowCount(); ++row) {
        QTableWidgetItem* item = selected_table->item(row, 0);
        // A row without an item gets an empty one, so later passes always find an item to colour;
        // the row is then skipped as empty.
        if (item == nullptr) {
            item = new QTableWidgetItem(QString());
            selected_table->setItem(row, 0, item);
            item->setData(Qt::BackgroundRole, QVariant());
            continue;
        }
        const QString text = item->text().trimmed();
        if (text.isEmpty()) continue;
        const auto it = first_row.constFind(text);
        if (it == first_row.constEnd()) {
            first_row.insert(text, row);
            // First sightings have their background cleared, so a row that stopped being a
            // duplicate after a move or a pick loses its highlight.
            item->setData(Qt::BackgroundRole, QVariant());
        } else {
            item->setBackground(highlight);
            if (QTableWidgetItem* first = selected_table->item(*it, 0)) first->setBackground(highlight);
        }
    }
}

}  // namespace plotara
