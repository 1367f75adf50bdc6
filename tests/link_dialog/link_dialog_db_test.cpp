// The connection dialog against the real server: the database list, the test
// connection with the catalogue read, their failures (also a catalogue that
// stays locked), and the stand-alone
// window's dialog connecting.
#include "link_fixture.h"
#include "testdb.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

using namespace plotara;
using namespace plotara::test;

namespace {

// A loopback port that nothing listens on.
int closed_loopback_port() {
    // Binding port 0 on loopback lets the kernel pick a free port. The port is read back and the
    // socket closed, so nothing listens there. If bind or getsockname fails, port 1 is returned.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Collects the combo's item texts in order.
QStringList items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

class DialogDb : public LinkDialogTest {
protected:
    void SetUp() override {
        // The base setup runs first, then the database check. The password, if any, becomes
        // secret_, and the settings file is written for this server.
        LinkDialogTest::SetUp();
        PLOTARA_REQUIRE_DB(db_);
        const korvid::ConnSettings s = db_->settings();
        if (!s.password.empty()) secret_ = s.password;
        write_config(config_for(s.host, s.port, db_->name(), s.user));
        // Three tags, one of them deleted, so the catalogue read has something to filter.
        db_->exec(
            "INSERT INTO public.tag_info (tag_id, tag_name, description, deleted) VALUES "
            "(12, 'TI-12', '{\"desc\": \"Temperature\"}', false), (3, 'P-3', '{}', false), "
            "(7, 'OLD-7', '{\"desc\": \"removed\"}', true)");
    }

    // The real korvid calls, with the test connections kept to check they
    // were closed.
    LinkSeams recording_seams() {
        LinkSeams s;
        // Wraps the real get_conn and keeps each returned connection in opened_, so tests can
        // check afterwards that it was closed.
        s.get_conn = [this](const korvid::ConnSettings& cs) {
            auto c = korvid::get_conn(cs);
            opened_.push_back(c);
            return c;
        };
        return s;
    }

    std::unique_ptr<TestDb> db_;
    std::vector<korvid::ConnectionPtr> opened_;
};

}  // namespace

TEST_F(DialogDb, TheListContainsMyDatabase) {
    TsdbConnectDialog d(nullptr, recording_seams());
    d.show();
    // Opening the popup makes the dialog refresh the list from the server.
    d.dbname_combo->showPopup();
    d.dbname_combo->hidePopup();
    EXPECT_TRUE(boxes_.empty()) << box_lines()[0];
    EXPECT_TRUE(items(d.dbname_combo).contains(QString::fromStdString(db_->name())));
    for (const QString& name : items(d.dbname_combo)) EXPECT_TRUE(name.startsWith("tsdb")) << name.toStdString();
    // After the refresh, the current text is the first name listed.
    EXPECT_EQ(d.dbname_combo->currentText(), items(d.dbname_combo).value(0));
}

TEST_F(DialogDb, OkConnectsLoadsTheCatalogueClosesAndSaves) {
    TsdbConnectDialog d(nullptr, recording_seams());
    // accept() runs the OK path directly: connect, read the catalogue, close, save.
    d.accept();
    EXPECT_TRUE(boxes_.empty()) << box_lines()[0];
    EXPECT_EQ(d.result(), QDialog::Accepted);
    ASSERT_EQ(opened_.size(), 1u);
    // The dialog closed the one connection it opened after reading the catalogue.
    EXPECT_FALSE(opened_[0]->is_open());
    ASSERT_EQ(TSDBConn::tag_list.size(), 2u);  // deleted tags left out, in id order
    EXPECT_EQ(TSDBConn::tag_list[0].tag_id, 3);
    EXPECT_EQ(TSDBConn::tag_list[1].tag_name, "TI-12");
    EXPECT_EQ(TSDBConn::tag_list[1].desc(), "Temperature");
    // The saved file now names the test database.
    EXPECT_NE(config_bytes().find("dbname = " + db_->name() + "\n"), std::string::npos);
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"info|Configuration saved to " + path_.toStdString()});
}

TEST_F(DialogDb, CatalogueFailureClosesTheConnectionAndKeepsTheOldCatalogue) {
    // A catalogue that the failed read must leave in place.
    TSDBConn::tag_list = {korvid::TagInfo{1, "KEEP", {}, false}};
    TsdbConnectDialog d(nullptr, recording_seams());
    d.dbname_combo->setEditText("postgres");  // reachable, but no tag catalogue
    const std::string before = config_bytes();
    // The box comes first; the connection is closed once it is dismissed.
    std::vector<bool> open_while_shown;
    // Runs in place of showing the box and records whether the last connection is still open at
    // that moment.
    dialogs::set_runner([this, &open_while_shown](const dialogs::Request& r) {
        boxes_.push_back(r);
        open_while_shown.push_back(!opened_.empty() && opened_.back()->is_open());
        return dialogs::Reply{{}, {}, QMessageBox::Ok};
    });
    d.accept();
    EXPECT_EQ(open_while_shown, std::vector<bool>{true});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, dialogs::Kind::Critical);
    EXPECT_EQ(boxes_[0].title, "Connection Failed");
    EXPECT_TRUE(boxes_[0].text.startsWith(QString::fromUtf8("Cannot connect to TSDB\xEF\xBC\x9A\n")));
    EXPECT_TRUE(boxes_[0].text.contains("tag_info")) << boxes_[0].text.toStdString();
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(opened_.size(), 1u);
    // Once the box is dismissed the connection is closed; the old catalogue and the file bytes are
    // unchanged.
    EXPECT_FALSE(opened_[0]->is_open());
    ASSERT_EQ(TSDBConn::tag_list.size(), 1u);
    EXPECT_EQ(TSDBConn::tag_list[0].tag_name, "KEEP");
    EXPECT_EQ(config_bytes(), before);
}

// A catalogue locked by maintenance: the read waits on the GUI thread, so it
// gives up at the limit with the dialog's failure box.
TEST_F(DialogDb, LockedCatalogueFailsAtTheLimit) {
    auto maintenance = korvid::get_conn(db_->settings(false));
    // A second connection holds the lock until the rollback at the end, so the dialog's tag read
    // waits.
    maintenance->execute("LOCK TABLE public.tag_info IN ACCESS EXCLUSIVE MODE");
    TSDBConn::tag_list = {korvid::TagInfo{1, "KEEP", {}, false}};
    TsdbConnectDialog d(nullptr, recording_seams());
    QElapsedTimer took;
    took.start();
    d.accept();
    // The elapsed time must lie at kGuiAnswerLimit, at most 50 ms below it and less than 1500 ms
    // above it.
    EXPECT_GE(took.elapsed(), kGuiAnswerLimit.count() - 50);
    EXPECT_LT(took.elapsed(), kGuiAnswerLimit.count() + 1500);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Connection Failed");
    EXPECT_EQ(boxes_[0].text,
              QString::fromUtf8("Cannot connect to TSDB\xEF\xBC\x9A\nno answer from the server in time"));
    EXPECT_EQ(d.result(), QDialog::Rejected);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_FALSE(opened_[0]->is_open());
    EXPECT_EQ(TSDBConn::tag_list[0].tag_name, "KEEP");
    maintenance->rollback();
}

TEST_F(DialogDb, UnreachableServer) {
    secret_ = kSecret;
    // The settings point at a loopback port with no listener, so both the list refresh and OK
    // fail.
    write_config(config_for("127.0.0.1", closed_loopback_port(), db_->name()));
    TsdbConnectDialog d(nullptr, recording_seams());
    d._refresh_databases();
    d.accept();
    // One box per failure, list error first; opened_ stays empty because get_conn throws before
    // returning.
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[0].title, "Database List Error");
    EXPECT_TRUE(boxes_[0].text.startsWith("Failed to fetch database list:\n"));
    EXPECT_GT(boxes_[0].text.size(), QString("Failed to fetch database list:\n").size());
    EXPECT_EQ(boxes_[1].title, "Connection Failed");
    EXPECT_GT(boxes_[1].text.size(), QString("Cannot connect to TSDB:\n").size());
    EXPECT_EQ(d.result(), QDialog::Rejected);
    EXPECT_TRUE(opened_.empty());
}

TEST_F(DialogDb, TestWindowDialogConnects) {
    TsdbDialogTestWindow w;
    w.show();
    // Runs in place of the modal exec: it refreshes the list, puts back the configured dbname, and
    // accepts.
    set_dialog_runner([](QDialog* dialog) {
        auto* d = static_cast<TsdbConnectDialog*>(dialog);
        d->dbname_combo->showPopup();  // the server's list, then back to mine
        d->dbname_combo->hidePopup();
        d->dbname_combo->setEditText(TSDBConn::tsdb_cfg.value("dbname").toString());
        d->accept();
        return d->result();
    });
    const korvid::ConnSettings s = db_->settings();
    w.show_dialog();
    ASSERT_EQ(box_lines().size(), 1u);
    // The success box names the host, port and database taken from the settings.
    EXPECT_EQ(box_lines()[0], "information|Test Connection Successful|Test connected to database:\nHost: " + s.host +
                                  "\nPort: " + std::to_string(s.port) + "\nDatabase: " + db_->name());
    EXPECT_EQ(TSDBConn::tag_list.size(), 2u);
}
