// The tag picker's "Refresh": against a real server (also one whose
// catalogue stays locked) and against a closed loopback port.
#include "logcapture.h"
#include <plotara/sharedState.h>
#include <plotara/tagPicker.h>
#include "testdb.h"
#include "tsdbcfg.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

using namespace plotara;
using plotara::test::use_settings;
using Entry = SelectionDialog::SelectionEntry;

namespace {

korvid::TagInfo tag(int id, std::string name, std::string desc) {
    korvid::TagInfo t;
    t.tag_id = id;
    t.tag_name = std::move(name);
    t.description["desc"] = std::move(desc);
    return t;
}

// A loopback port that nothing listens on.
int closed_loopback_port() {
    // Binding to port 0 makes the kernel pick a free port; the socket is closed without listen, so
    // nothing accepts on that port afterwards. If bind or getsockname fails, port 1 is returned
    // instead.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        ::close(fd);
        return 1;
    }
    ::close(fd);
    return ntohs(addr.sin_port);
}

QStringList entries(const SelectionDialog& d, bool visible_only) {
    QStringList out;
    for (int i = 0; i < d.signal_list->count(); ++i)
        if (!visible_only || !d.signal_list->item(i)->isHidden()) out << d.signal_list->item(i)->text();
    return out;
}

// Warning lines are kept along with error lines, so a test that expects exactly one line also
// catches a stray warning.
std::vector<std::string> error_lines(const test::LogCapture& log) {
    std::vector<std::string> out;
    for (const auto& l : log.lines())
        if (l.rfind("error|", 0) == 0 || l.rfind("warning|", 0) == 0) out.push_back(l);
    return out;
}

class Refresh : public ::testing::Test {
protected:
    // The seeded catalogue holds GONE (id 99), which the database fixture lacks, so a kept list
    // can be told apart from a refreshed one.
    void SetUp() override { TSDBConn::tag_list = {tag(7, "P-101", "old"), tag(99, "GONE", "removed since")}; }
    void TearDown() override {
        TSDBConn::tag_list.clear();
        TSDBConn::tsdb_cfg.clear();
    }
};

TEST_F(Refresh, UnreachableServerLogsOneLineAndKeepsListAndCatalogue) {
    korvid::ConnSettings s;
    s.host = "127.0.0.1";
    s.port = closed_loopback_port();
    s.user = "viewer";
    s.password = "s3cret-pw";
    s.dbname = "tsdb_plant";
    use_settings(s);

    SelectionDialog d;
    d.search_box->setText("p-1");
    const QStringList before = entries(d, false);
    test::LogCapture log;
    d.refresh_button->click();

    const auto lines = error_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error|刷新 tag 表失败: ", 0), 0u) << lines[0];
    EXPECT_GT(lines[0].size(), std::string("error|刷新 tag 表失败: ").size()) << "the error's message follows";
    // The password from the settings must not appear in the logged connection error.
    EXPECT_EQ(lines[0].find("s3cret-pw"), std::string::npos);
    ASSERT_EQ(TSDBConn::tag_list.size(), 2u);
    EXPECT_EQ(TSDBConn::tag_list[1].tag_name, "GONE");
    EXPECT_EQ(entries(d, false), before);
    // The search text p-1, typed before the click, still hides GONE, which shows that the failed
    // refresh neither rebuilt nor reset the filtered list.
    EXPECT_EQ(entries(d, true), QStringList({"7: P-101 (old)"})) << "search state kept";
}

class RefreshDb : public Refresh {
protected:
    void SetUp() override {
        Refresh::SetUp();
        PLOTARA_REQUIRE_DB(db);
        // The fixture rows cover a non-ASCII description with an extra key, an empty JSON object
        // and a deleted tag, which the refresh must leave out.
        db->exec(R"sql(
            INSERT INTO public.tag_info (tag_id, tag_name, description, deleted) VALUES
              (12, 'TI-12', '{"desc": "Temperatur Kühler", "unit": "°C"}', false),
              (7,  'P-101', '{"desc": "Feed pump"}', false),
              (8,  'P-102', '{}', false),
              (40, 'OLD-40', '{"desc": "retired"}', true);
        )sql");
    }
    std::unique_ptr<test::TestDb> db;
};

TEST_F(RefreshDb, ReplacesTheCatalogueAndTheListButNotTheRows) {
    use_settings(db->settings(/*autocommit=*/false));
    SelectionDialog d;
    d.populate_selected_signals({"P-101", "GONE"});
    const QString row0 = d.selected_table->item(0, 0)->text();
    // The search zz hides every entry first, so the later check that all entries are visible shows
    // that the refresh does not re-apply the filter.
    d.search_box->setText("zz");
    ASSERT_TRUE(entries(d, true).isEmpty());

    test::LogCapture log;
    d.refresh_button->click();
    EXPECT_TRUE(error_lines(log).empty());

    ASSERT_EQ(TSDBConn::tag_list.size(), 3u) << "deleted tags are left out";
    // The rows were inserted as 12, 7, 8, but the test expects the new list in tag_id order.
    EXPECT_EQ(TSDBConn::tag_list[0].tag_id, 7);
    EXPECT_EQ(TSDBConn::tag_list[2].desc(), "Temperatur Kühler");
    const QStringList listed = {"7: P-101 (Feed pump)", "8: P-102 ()", "12: TI-12 (Temperatur Kühler)"};
    EXPECT_EQ(entries(d, false), listed);
    EXPECT_EQ(entries(d, true), listed) << "the search is not re-run";
    EXPECT_EQ(d.search_box->text(), "zz");
    d.search_box->setText("kühler");
    EXPECT_EQ(entries(d, true), QStringList({"12: TI-12 (Temperatur Kühler)"}));

    EXPECT_EQ(d.selected_table->item(0, 0)->text(), row0) << "rows keep their texts";
    // Row 1 still shows GONE from the old catalogue, because the refresh leaves the row texts as
    // they were.
    EXPECT_EQ(d.selected_table->item(1, 0)->text(), "99: GONE (removed since)");

    // The refresh's own connection is gone again.
    auto probe = korvid::get_conn(db->settings(true));
    std::int64_t others = -1;
    // Polls up to 100 times, 20 ms apart, because an ended backend can stay in pg_stat_activity
    // for a short while; others starts at -1 so the first query always runs.
    for (int i = 0; i < 100 && others != 0; ++i) {
        if (i) QThread::msleep(20);
        others = probe
                     ->fetch_one("SELECT count(*) FROM pg_stat_activity "
                                 "WHERE datname = current_database() AND pid <> pg_backend_pid()")
                     .get_int64(0, 0);
    }
    EXPECT_EQ(others, 0);

    // OK resolves the rows against the refreshed catalogue, in which id 99 no longer exists.
    d.on_ok_button_clicked();
    ASSERT_EQ(d.selected_signals.size(), 16u);
    EXPECT_EQ(d.selected_signals[0], Entry({7, "P-101", "Feed pump"}));
    EXPECT_EQ(d.selected_signals[1], std::nullopt) << "a tag the new catalogue lacks";
}

TEST_F(RefreshDb, MissingDatabaseLogsAndKeepsTheCatalogue) {
    korvid::ConnSettings s = db->settings(true);
    // The suffix names a database that does not exist on a reachable server, so the failure comes
    // from the server after connecting, not from a refused port.
    s.dbname += "_missing";
    use_settings(s);
    SelectionDialog d;
    test::LogCapture log;
    d.refresh_button->click();
    const auto lines = error_lines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("error|刷新 tag 表失败: ", 0), 0u) << lines[0];
    EXPECT_EQ(TSDBConn::tag_list.size(), 2u);
    EXPECT_EQ(entries(d, false), QStringList({"7: P-101 (old)", "99: GONE (removed since)"}));
}

// A catalogue locked by maintenance (an ALTER TABLE, say): the refresh waits
// on the GUI thread, so it gives up at the limit, logs and keeps the list.
TEST_F(RefreshDb, LockedCatalogueGivesUpAtTheLimitAndKeepsTheList) {
    use_settings(db->settings(false));
    // With autocommit off, the second connection keeps its ACCESS EXCLUSIVE lock on tag_info until
    // rollback, so the refresh's read of that table blocks.
    auto maintenance = korvid::get_conn(db->settings(false));
    maintenance->execute("LOCK TABLE public.tag_info IN ACCESS EXCLUSIVE MODE");
    SelectionDialog d;
    const QStringList before = entries(d, false);
    test::LogCapture log;
    QElapsedTimer took;
    took.start();
    d.refresh_button->click();
    // The click must take at least the limit minus 50 ms of timer slack, and must end within 1.5 s
    // past it.
    EXPECT_GE(took.elapsed(), kGuiAnswerLimit.count() - 50);
    EXPECT_LT(took.elapsed(), kGuiAnswerLimit.count() + 1500);
    EXPECT_EQ(error_lines(log),
              std::vector<std::string>{"error|刷新 tag 表失败: no answer from the server in time"});
    EXPECT_EQ(TSDBConn::tag_list.size(), 2u);
    EXPECT_EQ(entries(d, false), before);
    // The rollback releases the lock, so the fixture's destructor can then drop the database.
    maintenance->rollback();
}

}  // namespace
