/*
 * Draws a frameless, translucent panel of up to MAXLINE rich-text lines, one per row of
 * table_data_global.tableData, and rebuilds each line from its shared row on every update_values
 * call. update_values keeps the last cursor values it was given, so set_highlight_row can redraw
 * without them. The panel hides itself when no row is shown. The font size lives in _font_size and
 * reaches the labels only through the style sheet that set_theme builds, so every size change must
 * call it. A left press starts a drag that move events follow, clamped to the parent, until any
 * button is released.
 */
#include "hoverPanel.h"

#include <platform/numtext.h>

#include <plotara/sharedState.h>

#include <QColor>
#include <QContextMenuEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace plotara {

QString format_panel_value(double value) {
    return QString::fromStdString(value_text(value, 2, "-"));
}

FloatingDataWindow::FloatingDataWindow(const QString& title, const QString& mode, QWidget* parent)
    : QWidget(parent) {
    setWindowFlags(Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    _font_size = 12;
    _mode = mode;
    // -1 matches no row index, so no line starts highlighted.
    highlight_row = -1;
    _last_cursor_values.reset();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(4);

    title_label = new QLabel(title, this);
    title_label->setObjectName(QStringLiteral("TitleLabel"));
    title_label->setAlignment(Qt::AlignCenter);
    layout->addWidget(title_label);

    // Label i always shows table row i; update_values relies on this index match.
    for (int i = 0; i < MAXLINE; ++i) {
        auto* label = new QLabel(QString(), this);
        // A rich-text label takes a left press and the moves that follow for
        // itself; the lines let the mouse through, so the panel can be
        // dragged by them too.
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->hide();
        layout->addWidget(label);
        value_labels.push_back(label);
    }
    _dragging = false;
    _drag_start_pos = QPoint(0, 0);
    // Called last because the style sheet reads _font_size.
    set_theme();
}

void FloatingDataWindow::set_theme() {
    setStyleSheet(QStringLiteral("QWidget { border-radius: 6px; }\n"
                                 "QLabel { background-color: transparent; font-family: \"Segoe UI\", Arial; "
                                 "font-size: %1px; padding: 0px; border: none; }\n"
                                 "QLabel#TitleLabel { font-weight: bold; padding-bottom: 4px; }")
                      .arg(_font_size));
}

void FloatingDataWindow::update_values(std::optional<QVector<double>> cursor_values) {
    _last_cursor_values = std::move(cursor_values);
    bool any_visible = false;
    for (int i = 0; i < MAXLINE; ++i) {
        // Rows are read by position; the panel keeps no copy of them.
        const TableDatum& row = table_data_global.tableData[static_cast<std::size_t>(i)];
        QLabel* label = value_labels[i];
        // A hidden or unbound row (DBID below zero) gives no line.
        if (!row.Show || row.DBID < 0) {
            label->hide();
            continue;
        }
        label->show();
        any_visible = true;

        // NaN, shown as "-", stays when the mode is neither "realtime" nor "cursor" or the cursor
        // vector is shorter than the row index.
        double value = kNaN;
        if (_mode == QLatin1String("realtime")) {
            value = row.Current;
        } else if (_mode == QLatin1String("cursor")) {
            if (_last_cursor_values && _last_cursor_values->size() > i) value = (*_last_cursor_values)[i];
        }
        const QColor color(row.Color);
        // An unparsable colour text draws a black marker.
        const QString colorText = color.isValid() ? color.name() : QStringLiteral("#000000");
        const QString& name = row.Description.isEmpty() ? row.TagName : row.Description;
        // Tag names and descriptions come from the catalogue and may hold
        // markup characters; they are shown as plain text.
        QString line = QStringLiteral("<span style=\"color:") + colorText +
                       QStringLiteral(";\">\u25A0</span> <span>") + name.toHtmlEscaped() +
                       QStringLiteral(": </span><span style=\"font-weight:bold;\">") + format_panel_value(value) +
                       QStringLiteral("</span>");
        // The highlight wraps the whole line, marker included.
        if (i == highlight_row)
            line = QStringLiteral("<span style=\"background-color:#ffd43b; color:#111;\">") + line +
                   QStringLiteral("</span>");
        label->setText(line);
    }
    // With no row shown, the whole panel disappears rather than showing only its title.
    setVisible(any_visible);
    // Shrinks or grows the frame to fit the lines now visible.
    adjustSize();
}

void FloatingDataWindow::set_highlight_row(int row) {
    // Skips a redraw when the row is unchanged.
    if (row == highlight_row) return;
    highlight_row = row;
    update_values(_last_cursor_values);
}

void FloatingDataWindow::switch_mode(const QString& mode) {
    // The lines keep their old values until the next update_values; only the title changes here.
    if (mode == _mode) return;
    _mode = mode;
    title_label->setText(mode == QLatin1String("cursor") ? QStringLiteral("Cursor Value")
                                                         : QStringLiteral("Current Value"));
    emit modeChanged(mode);
}

void FloatingDataWindow::change_font_size(int delta) {
    const int size = _font_size + delta;
    // Out-of-range sizes are ignored, not clamped: at 39, a step of +2 gives 41 and the size stays
    // 39.
    if (size < 8 || size > 40) return;
    _font_size = size;
    set_theme();
    adjustSize();
}

void FloatingDataWindow::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    QAction* bigger = menu.addAction(QStringLiteral("Increase Font (+)"));
    QAction* smaller = menu.addAction(QStringLiteral("Decrease Font (-)"));
    menu.addSeparator();
    QAction* cursor = menu.addAction(QStringLiteral("Show Cursor Value"));
    cursor->setCheckable(true);
    cursor->setChecked(_mode == QLatin1String("cursor"));
    QAction* current = menu.addAction(QStringLiteral("Show Current Value"));
    current->setCheckable(true);
    // Any mode other than "cursor" counts as current value.
    current->setChecked(_mode != QLatin1String("cursor"));
    // A dismissed menu returns null, which matches no action.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == bigger)
        change_font_size(2);
    else if (chosen == smaller)
        change_font_size(-2);
    else if (chosen == cursor)
        switch_mode(QStringLiteral("cursor"));
    else if (chosen == current)
        switch_mode(QStringLiteral("realtime"));
    event->accept();
}

void FloatingDataWindow::wheelEvent(QWheelEvent* event) {
    const int dy = event->angleDelta().y();
    // One wheel notch (120) is one pixel, against two from the menu; floor makes a half notch down
    // (-60) a step of -1 while +60 gives 0.
    const int steps = static_cast<int>(std::floor(static_cast<double>(dy) / 120.0));
    change_font_size(steps);
    event->accept();
}

void FloatingDataWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        _dragging = true;
        // The press point in widget coordinates, kept fixed under the cursor while dragging.
        _drag_start_pos = event->pos();
        event->accept();
    }
}

void FloatingDataWindow::mouseMoveEvent(QMouseEvent* event) {
    if (!_dragging) return;
    // Subtracting the press point gives the new top-left in own coordinates: a press at (10,5)
    // moved to (30,5) shifts the panel by (20,0).
    QPoint pos = mapToParent(event->pos() - _drag_start_pos);
    if (QWidget* p = parentWidget()) {
        // When the parent is smaller than the panel the upper bound is negative and max pins the
        // panel at 0.
        pos.setX(std::max(0, std::min(pos.x(), p->width() - width())));
        pos.setY(std::max(0, std::min(pos.y(), p->height() - height())));
    }
    move(pos);
    event->accept();
}

// Any button release ends the drag.
void FloatingDataWindow::mouseReleaseEvent(QMouseEvent*) { _dragging = false; }

}  // namespace plotara
