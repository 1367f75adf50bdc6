#pragma once
// The floating value panel over the trend plot: one line per shown tag row
// with the row's colour, its name and its value at the cursor (mode "cursor")
// or its current live value (mode "realtime"). Dragged inside its parent with
// the left button; the wheel and its own menu change the font size.

#include <QPoint>
#include <QString>
#include <QVector>
#include <QWidget>

#include <optional>

class QLabel;

namespace plotara {

// Fixed-point text with two decimals, "-" for NaN (locale-free).
QString format_panel_value(double value);

class FloatingDataWindow : public QWidget {
    Q_OBJECT
public:
    explicit FloatingDataWindow(const QString& title = QStringLiteral("Data"),
                                const QString& mode = QStringLiteral("cursor"), QWidget* parent = nullptr);

    void switch_mode(const QString& mode);
    void change_font_size(int delta);
    void set_theme();

    int _font_size = 12;
    QString _mode;
    int highlight_row = -1;
    std::optional<QVector<double>> _last_cursor_values;
    QLabel* title_label = nullptr;
    QVector<QLabel*> value_labels;
    bool _dragging = false;
    QPoint _drag_start_pos;

public slots:
    // Redraws every line from the shared tag rows; `cursor_values` (one value
    // per row, in row order) is used in mode "cursor" only.
    void update_values(std::optional<QVector<double>> cursor_values = std::nullopt);
    void set_highlight_row(int row);

signals:
    void modeChanged(const QString& mode);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace plotara
