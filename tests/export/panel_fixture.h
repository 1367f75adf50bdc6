/*
 * Test helpers that drive the export panel through its real widgets while standing in for the
 * platform dialogs. A DialogLog installs itself as the dialogs runner for as long as it lives, so
 * it has to exist before the panel asks for a dialog. Tests queue replies with answer_path and
 * answer_button and inspect the recorded requests afterwards. The list helpers click at a row's
 * centre and read item text, selection and hidden state by row index.
 */
#pragma once
// Helpers for the export panel tests: a catalogue setter, a dialogs runner
// that records every request and answers from a queue, and list clicks.

#include "export_fixture.h"

#include <plotara/exportPanel.h>
#include <plotara/sharedState.h>

#include <platform/clock.h>
#include <platform/dialogs.h>

#include <QListWidget>
#include <QTest>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace plotara::test {

inline korvid::TagInfo tag(int id, const std::string& name, const std::string& desc, bool with_desc = true) {
    korvid::TagInfo t;
    t.tag_id = id;
    t.tag_name = name;
    // With with_desc false the description map gets no "desc" entry at all, rather than an empty
    // one.
    if (with_desc) t.description["desc"] = desc;
    return t;
}

// Records every dialog; answers from `replies` in order, then with an empty
// reply (no path, no button).
class DialogLog {
public:
    DialogLog() {
        dialogs::set_runner([this](const dialogs::Request& r) {
            requests.push_back(r);
            // Once the queue runs dry each request gets a default-constructed Reply.
            if (replies.empty()) return dialogs::Reply{};
            dialogs::Reply reply = replies.front();
            replies.pop_front();
            return reply;
        });
    }
    // The runner captures this, so it is cleared here to keep it from being called on a destroyed
    // log.
    ~DialogLog() { dialogs::set_runner({}); }

    void answer_path(const QString& path) {
        dialogs::Reply r;
        r.path = path;
        replies.push_back(r);
    }
    void answer_button(QMessageBox::StandardButton b) {
        dialogs::Reply r;
        r.button = b;
        replies.push_back(r);
    }
    // "kind|title|text" of every request.
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const auto& r : requests)
            out.push_back(std::to_string(static_cast<int>(r.kind)) + "|" + r.title.toStdString() + "|" +
                          r.text.toStdString());
        return out;
    }

    std::vector<dialogs::Request> requests;
    std::deque<dialogs::Reply> replies;
};

inline void click_row(QListWidget* list, int row, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    const QRect r = list->visualItemRect(list->item(row));
    // The centre comes from visualItemRect, which is in viewport coordinates, so the click goes to
    // the viewport rather than the list itself.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, mods, r.center());
}

inline void double_click_row(QListWidget* list, int row) {
    const QRect r = list->visualItemRect(list->item(row));
    // The plain click first selects the row before the double click arrives.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, r.center());
}

inline std::vector<int> selected_rows(QListWidget* list) {
    std::vector<int> rows;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->isSelected()) rows.push_back(i);
    return rows;
}

inline std::vector<std::string> row_texts(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i) out.push_back(list->item(i)->text().toStdString());
    return out;
}

inline std::vector<std::string> visible_texts(QListWidget* list) {
    std::vector<std::string> out;
    for (int i = 0; i < list->count(); ++i)
        if (!list->item(i)->isHidden()) out.push_back(list->item(i)->text().toStdString());
    return out;
}

// Processes events until `pred` holds (at most 20 s).
inline bool wait_for(const std::function<bool()>& pred) {
    // The limit counts only the 10 ms sleeps, not time spent in pred or handling events, so real
    // waiting can run longer. A pred that already holds returns true without processing any event.
    for (int waited = 0; !pred(); waited += 10) {
        if (waited > 20000) return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace plotara::test
