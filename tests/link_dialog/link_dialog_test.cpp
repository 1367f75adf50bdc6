// The connection dialog with a fake server: construction and settings load,
// the database list refreshed on every opening of the combo, the OK checks,
// the test connection's outcomes, the save and its refusals, and the
// stand-alone "TSDB Dialog Test" window.
#include "link_fixture.h"

#include <platform/ini.h>
#include <platform/unexpected_error.h>

#include <QComboBox>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace plotara;
using namespace plotara::test;
using plotara::linkcfg::accepted_port;

namespace {

// Builds a TagInfo with only id and name set; the other fields keep their defaults.
korvid::TagInfo tag(int id, std::string name) {
    korvid::TagInfo t;
    t.tag_id = id;
    t.tag_name = std::move(name);
    return t;
}

QStringList items(const QComboBox* c) {
    QStringList out;
    for (int i = 0; i < c->count(); ++i) out << c->itemText(i);
    return out;
}

class Dialog : public LinkDialogTest {
protected:
    // Each dialog gets server_'s seams, so no network call is made.
    std::unique_ptr<TsdbConnectDialog> make() { return std::make_unique<TsdbConnectDialog>(nullptr, server_.seams()); }
    // Opens the database list as the user would, then closes it again.
    static void open_list(TsdbConnectDialog& d, const char* how) {
        // how selects the gesture: a click on the arrow, F4, Alt+Down, or showPopup for any other
        // string. The popup is then closed so the next opening starts fresh.
        QComboBox* c = d.dbname_combo;
        if (std::string(how) == "mouse") {
            // The style option is set up as for an editable combo, so subControlRect gives the
            // arrow where a user would click.
            QStyleOptionComboBox opt;
            opt.initFrom(c);
            opt.editable = true;
            opt.subControls = QStyle::SC_All;
            const QRect arrow = c->style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, c);
            QTest::mouseClick(c, Qt::LeftButton, Qt::NoModifier, arrow.center());
        } else if (std::string(how) == "F4") {
            QTest::keyClick(c, Qt::Key_F4);
        } else if (std::string(how) == "Alt+Down") {
            QTest::keyClick(c, Qt::Key_Down, Qt::AltModifier);
        } else {
            c->showPopup();
        }
        c->hidePopup();
    }

    FakeServer server_;
};

}  // namespace

TEST_F(Dialog, BuildsItsWindowFromTheSettingsFileWithoutTheServer) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    auto d = make();

    EXPECT_EQ(d->windowTitle(), "Connect to TSDB");
    EXPECT_FALSE(d->windowIcon().availableSizes().isEmpty());  // from pics next to the library
    EXPECT_EQ(d->host_input->text(), "db.example");
    EXPECT_EQ(d->port_input->text(), "6543");
    EXPECT_EQ(d->dbname_combo->currentText(), "tsdb_saved");
    EXPECT_TRUE(d->dbname_combo->isEditable());
    // Construction asks the server nothing, so the combo has no items and shows the saved name as
    // its edit text.
    EXPECT_EQ(d->dbname_combo->count(), 0);
    // No validator or mask; port text is checked only on OK or on a refresh.
    EXPECT_EQ(d->port_input->validator(), nullptr);
    EXPECT_EQ(d->port_input->inputMask(), "");

    // Expected layout: a grid of three label and field rows above a row holding OK and Cancel.
    auto* outer = qobject_cast<QVBoxLayout*>(d->layout());
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(outer->count(), 2);
    auto* grid = qobject_cast<QGridLayout*>(outer->itemAt(0)->layout());
    auto* row = qobject_cast<QHBoxLayout*>(outer->itemAt(1)->layout());
    ASSERT_TRUE(grid && row);
    const char* labels[] = {"TSDB Host:", "TSDB Port:", "Database Name:"};
    QWidget* fields[] = {d->host_input, d->port_input, d->dbname_combo};
    for (int r = 0; r < 3; ++r) {
        auto* label = qobject_cast<QLabel*>(grid->itemAtPosition(r, 0)->widget());
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), labels[r]);
        EXPECT_EQ(grid->itemAtPosition(r, 1)->widget(), fields[r]);
    }
    ASSERT_EQ(row->count(), 2);
    EXPECT_EQ(qobject_cast<QPushButton*>(row->itemAt(0)->widget())->text(), "OK");
    EXPECT_EQ(qobject_cast<QPushButton*>(row->itemAt(1)->widget())->text(), "Cancel");

    EXPECT_EQ(TSDBConn::ini_path, path_);
    // The whole section is loaded into tsdb_cfg, with autocommit as a bool and port as a number.
    EXPECT_EQ(TSDBConn::tsdb_cfg.keys(), (QStringList{"autocommit", "dbname", "host", "password", "port", "user"}));
    EXPECT_EQ(TSDBConn::tsdb_cfg.value("user"), "ops");
    EXPECT_EQ(TSDBConn::tsdb_cfg.value("password"), kSecret);
    EXPECT_EQ(TSDBConn::tsdb_cfg.value("autocommit"), false);
    // Nothing reached server_ during construction.
    EXPECT_TRUE(server_.list_calls.empty());
    EXPECT_TRUE(server_.connect_calls.empty());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Dialog, FallbacksForAbsentKeys) {
    // Only host is given; port falls back to 5432 and dbname to tsdb_default.
    write_config("[TSDBConnection]\nhost = only-host\n");
    auto d = make();
    EXPECT_EQ(d->host_input->text(), "only-host");
    EXPECT_EQ(d->port_input->text(), "5432");
    EXPECT_EQ(d->dbname_combo->currentText(), "tsdb_default");
}

TEST_F(Dialog, NoSettingsFileFailsTheConstruction) {
    // A preset map that every failed construction must leave as it is.
    TSDBConn::tsdb_cfg = {{"host", "kept"}};
    // Three ways the path is not a readable file: missing, a directory, or a symlink to nothing.
    for (const char* what : {"absent", "folder", "dangling link"}) {
        SCOPED_TRACE(what);
        // Clears whatever the previous case left at the path.
        QFile::remove(path_);
        QDir().rmdir(path_);
        if (std::string(what) == "folder") {
            ASSERT_TRUE(QDir().mkdir(path_));
        } else if (std::string(what) == "dangling link") {
            ASSERT_TRUE(QFile::link(dir_.path() + "/gone.ini", path_));
        }
        log_.clear();
        try {
            make();
            ADD_FAILURE() << "constructed";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), "Configuration file not found: " + path_.toStdString());
        }
        // The same message, with the full path, is logged at error level.
        EXPECT_EQ(log_.lines(), std::vector<std::string>{"error|Configuration file not found: " + path_.toStdString()});
        EXPECT_EQ(TSDBConn::tsdb_cfg, (QVariantMap{{"host", "kept"}}));
    }
    QFile::remove(path_);
    // A link to a regular file counts as the file.
    write_config(config_for("linked", 5432, "tsdb_l"), dir_.path() + "/real.ini");
    // A symlink to a real file is followed.
    ASSERT_TRUE(QFile::link(dir_.path() + "/real.ini", path_));
    EXPECT_EQ(make()->host_input->text(), "linked");
}

// The settings path is the working directory joined with the file name,
// also where the working directory is the root.
TEST_F(Dialog, SettingsPathInTheRootDirectory) {
    // Changes the process's current directory; joining "/" with the file name must give a single
    // slash.
    ASSERT_TRUE(QDir::setCurrent("/"));
    try {
        make();
    } catch (const std::exception& e) {
        // The root may already hold a config.ini, so the message is only checked when it does not.
        if (!QFileInfo::exists("/config.ini")) {
            EXPECT_EQ(std::string(e.what()), "Configuration file not found: /config.ini");
        }
    }
    EXPECT_EQ(TSDBConn::ini_path.toStdString(), "/config.ini");
}

TEST_F(Dialog, MalformedSettingsFailTheConstructionAndKeepTheMap) {
    TSDBConn::tsdb_cfg = {{"host", "kept"}};
    // A port with letters, a non-boolean autocommit, a line without a separator, and a password
    // with a raw non-ASCII byte each throw IniError.
    for (const char* text : {"[TSDBConnection]\nport = 54a2\n", "[TSDBConnection]\nautocommit = sure\n",
                             "[TSDBConnection]\nno separator here\n",
                             "[TSDBConnection]\npassword = p\xE4ss\n"}) {
        write_config(text);
        EXPECT_THROW(make(), IniError) << text;
        // The map is only replaced once the file parses.
        EXPECT_EQ(TSDBConn::tsdb_cfg, (QVariantMap{{"host", "kept"}}));
    }
}

TEST_F(Dialog, EveryWayOfOpeningTheListRefreshesItFirst) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    auto d = make();
    d->show();
    int expected = 0;
    for (const char* how : {"mouse", "F4", "Alt+Down", "program"}) {
        SCOPED_TRACE(how);
        // A different list for each gesture shows the refresh happened before the popup opened.
        server_.names = {"tsdb_" + std::string(how), "tsdb_z"};
        open_list(*d, how);
        // Exactly one list request per opening.
        ASSERT_EQ(server_.list_calls.size(), static_cast<std::size_t>(++expected));
        EXPECT_EQ(items(d->dbname_combo), (QStringList{QString("tsdb_") + how, "tsdb_z"}));
        EXPECT_EQ(d->dbname_combo->currentText(), QString("tsdb_") + how);
    }
    // The whole settings map goes to the library as keyword settings.
    const korvid::ConnSettings& s = server_.list_calls.back();
    EXPECT_EQ(s.host, "db.example");
    EXPECT_EQ(s.port, 6543);
    EXPECT_EQ(s.user, "ops");
    EXPECT_EQ(s.password, kSecret);
    EXPECT_EQ(s.dbname, "tsdb_saved");
    // No connect_timeout is set, so the library's own default applies.
    EXPECT_FALSE(s.connect_timeout.has_value());
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(Dialog, RefreshWritesHostAndPortAndHandlesItsFailures) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    auto d = make();

    // A port that is no integer: the host is written, nothing is asked.
    for (const char* port : {"", "54a2", "5432.0", "  "}) {
        boxes_.clear();
        d->host_input->setText("  other-host \t");
        d->port_input->setText(port);
        d->_refresh_databases();
        EXPECT_EQ(box_lines(), std::vector<std::string>{"warning|Error|Port must be an integer"}) << port;
        EXPECT_TRUE(server_.list_calls.empty());
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("host"), "other-host");
        EXPECT_EQ(d->host_input->text(), "  other-host \t");
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("port"), 6543);
        EXPECT_EQ(d->dbname_combo->currentText(), "tsdb_saved");
    }

    // Out-of-range integers reach the library, which refuses them.
    for (const char* port : {"0", "-1", "70000", " +0080 "}) {
        d->port_input->setText(port);
        d->_refresh_databases();
        EXPECT_EQ(server_.list_calls.back().port, accepted_port(port).value_or(std::stoi(port))) << port;
        // The port written to the map is the one sent.
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("port"), server_.list_calls.back().port);
    }
    // A number no port type can hold is refused like the library would.
    boxes_.clear();
    const auto calls = server_.list_calls.size();
    // Too large for an int: the dialog reports a list error itself, calls nothing and throws
    // nothing.
    d->port_input->setText("99999999999999999999");
    EXPECT_NO_THROW(d->_refresh_databases());
    EXPECT_EQ(server_.list_calls.size(), calls);
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].title, "Database List Error");
    EXPECT_TRUE(boxes_[0].text.startsWith("Failed to fetch database list:\n")) << boxes_[0].text.toStdString();

    // A failed list request leaves items and text as they were.
    d->port_input->setText("6543");
    // Fills the combo with server_'s default names before the failure case.
    d->_refresh_databases();
    ASSERT_EQ(items(d->dbname_combo), (QStringList{"tsdb_alpha", "tsdb_beta"}));
    d->dbname_combo->setEditText("typed_name");
    boxes_.clear();
    // list_error makes the next request fail with this text, which the box repeats.
    server_.list_error = "could not connect to server: Connection refused";
    d->_refresh_databases();
    EXPECT_EQ(box_lines(), std::vector<std::string>{
                               "warning|Database List Error|Failed to fetch database list:\n"
                               "could not connect to server: Connection refused"});
    // The failed refresh leaves the items and the typed text intact.
    EXPECT_EQ(items(d->dbname_combo), (QStringList{"tsdb_alpha", "tsdb_beta"}));
    EXPECT_EQ(d->dbname_combo->currentText(), "typed_name");
}

TEST_F(Dialog, AnEmptyListShowsInfo) {
    write_config(config_for("db.example", 5432, "tsdb_saved"));
    auto d = make();
    server_.names = {};
    d->_refresh_databases();  // first opening: the saved name stays
    EXPECT_EQ(box_lines(), std::vector<std::string>{"information|Info|No database found starting with 'tsdb'"});
    EXPECT_EQ(d->dbname_combo->count(), 0);
    // No names on the first refresh: an info box, an empty combo, and the saved text kept.
    EXPECT_EQ(d->dbname_combo->currentText(), "tsdb_saved");

    server_.names = {"tsdb_one"};
    d->_refresh_databases();
    EXPECT_EQ(d->dbname_combo->currentText(), "tsdb_one");
    server_.names = {};
    d->_refresh_databases();  // after a list: items and text are gone
    EXPECT_EQ(d->dbname_combo->count(), 0);
    EXPECT_EQ(d->dbname_combo->currentText(), "");
}

// OK's checks stop at the first failure; each value is written as it passes.
TEST_F(Dialog, OkChecksInOrder) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    // message is the expected warning. written counts how many of host, port and dbname reach
    // tsdb_cfg before a check stops OK; port "0" stops with only host written.
    const struct {
        const char* host;
        const char* port;
        const char* dbname;
        const char* message;  // nullptr: all checks pass
        int written;          // how many of host, port, dbname are written
    } cases[] = {
        {"   ", "bad", "", "Host cannot be empty", 0},
        {"h", "0", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "-1", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "65536", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "80x", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "99999999999999999999", "tsdb_x", "Port must be a valid integer between 1 and 65535", 1},
        {"h", "5432", "  ", "Please select or enter a database name", 2},
        {" h ", " 0080 ", " tsdb_x ", nullptr, 3},
        {"h", "+80", "tsdb_x", nullptr, 3},
        {"h", "1", "tsdb_x", nullptr, 3},
        {"h", "65535", "not_in_any_list", nullptr, 3},
    };
    // A connect error ends every case that passes all checks, so each case is rejected and shows
    // exactly one box.
    server_.connect_error = "stop here";
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port + "|" + c.dbname);
        auto d = make();
        // A snapshot of the map, so that fields not written can be checked unchanged.
        const QVariantMap before = TSDBConn::tsdb_cfg;
        boxes_.clear();
        server_.connect_calls.clear();
        d->host_input->setText(c.host);
        d->port_input->setText(c.port);
        d->dbname_combo->setEditText(c.dbname);
        d->accept();
        EXPECT_EQ(d->result(), QDialog::Rejected);
        ASSERT_EQ(boxes_.size(), 1u);
        if (c.message) {
            EXPECT_EQ(box_lines()[0], std::string("warning|Error|") + c.message);
            EXPECT_TRUE(server_.connect_calls.empty());
        } else {
            EXPECT_EQ(boxes_[0].title, "Connection Failed");
            ASSERT_EQ(server_.connect_calls.size(), 1u);
        }
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("host"), c.written >= 1 ? QString(c.host).trimmed() : before.value("host"));
        // The port is written as the parsed integer: " 0080 " and "+80" both become 80.
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("port"),
                  c.written >= 2 ? QVariant(accepted_port(c.port).value_or(-1)) : before.value("port"));
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("dbname"),
                  c.written >= 3 ? QString(c.dbname).trimmed() : before.value("dbname"));
    }
}

TEST_F(Dialog, TestConnectionFailures) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    const std::string before = config_bytes();
    TSDBConn::tag_list = {tag(1, "OLD")};
    // The test connection fails three ways: get_conn throws, it returns no connection, or the
    // catalogue read throws. Each shows a critical box ending in the error text.
    const struct {
        const char* name;
        std::function<void(FakeServer&)> setup;
        const char* text;
    } cases[] = {
        {"get_conn throws", [](FakeServer& s) { s.connect_error = "timeout expired"; }, "timeout expired"},
        {"no connection", [](FakeServer& s) { s.connect_null = true; }, "Failed to connect to TSDB"},
        {"catalogue fails",
         [](FakeServer& s) { s.catalogue_error = "relation \"public.tag_info\" does not exist"; },
         "relation \"public.tag_info\" does not exist"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh FakeServer per case, so one case's settings do not carry into the next.
        server_ = FakeServer{};
        c.setup(server_);
        auto d = make();
        boxes_.clear();
        log_.clear();
        d->accept();
        EXPECT_EQ(box_lines(),
                  std::vector<std::string>{std::string("critical|Connection Failed|Cannot connect to TSDB\xEF\xBC\x9A\n") +
                                           c.text});
        EXPECT_EQ(d->result(), QDialog::Rejected);
        // On every failure the old catalogue, the file and the log stay untouched.
        EXPECT_EQ(TSDBConn::tag_list.size(), 1u);
        EXPECT_EQ(TSDBConn::tag_list[0].tag_name, "OLD");
        EXPECT_EQ(config_bytes(), before);
        EXPECT_TRUE(log_.lines().empty());
    }
}

TEST_F(Dialog, SuccessfulOkLoadsTheCatalogueSavesAndAccepts) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    server_.tags = {tag(3, "P-1"), tag(9, "T-2")};
    auto d = make();
    d->host_input->setText(" new-host ");
    // "0042" is parsed to 42 and the host is trimmed before they are sent.
    d->port_input->setText("0042");
    d->dbname_combo->setEditText("tsdb_new");
    d->accept();

    EXPECT_TRUE(boxes_.empty()) << box_lines()[0];
    EXPECT_EQ(d->result(), QDialog::Accepted);
    ASSERT_EQ(server_.connect_calls.size(), 1u);
    const korvid::ConnSettings& s = server_.connect_calls[0];
    EXPECT_EQ(s.host, "new-host");
    EXPECT_EQ(s.port, 42);
    EXPECT_EQ(s.user, "ops");
    EXPECT_EQ(s.password, kSecret);
    EXPECT_EQ(s.dbname, "tsdb_new");
    EXPECT_FALSE(s.autocommit);
    EXPECT_FALSE(s.connect_timeout.has_value());  // korvid's own default
    ASSERT_EQ(TSDBConn::tag_list.size(), 2u);
    EXPECT_EQ(TSDBConn::tag_list[1].tag_name, "T-2");
    // The saved file keeps the Logging section and the extra key, holds the tested host, port and
    // dbname, and writes autocommit as off.
    EXPECT_EQ(config_bytes(), "[Logging]\nlevel = info\n\n[TSDBConnection]\nhost = new-host\nport = 42\nuser = ops\n"
                              "password = " + std::string(kSecret) +
                                  "\ndbname = tsdb_new\nautocommit = off\nextra = kept\n\n");
    EXPECT_EQ(log_.lines(), std::vector<std::string>{"info|Configuration saved to " + path_.toStdString()});
}

// A failed save is reported, the file stays as it was, and the dialog is
// accepted all the same with the tested settings.
TEST_F(Dialog, FailedSaveWarnsAndStillAccepts) {
    // The save fails three ways: a dbname with a line break from the server's list, a file that no
    // longer parses, or a directory at the path. file_kept says whether the bytes can be compared
    // afterwards.
    const struct {
        const char* name;
        std::function<void()> spoil;  // after construction
        std::vector<std::string> names;      // the server's list
        bool file_kept;
    } cases[] = {
        {"name with a line break from the server", [] {}, {"tsdb_x\nhost = attacker.example"}, true},
        {"file no longer parses", [this] { write_config("[TSDBConnection]\npassword = pw\ngarbage\n"); },
         {"tsdb_a"}, true},
        {"folder in the file's place",
         [this] {
             QFile::remove(path_);
             QDir().mkdir(path_);
         },
         {"tsdb_a"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir().rmdir(path_);
        write_config(config_for("db.example", 6543, "tsdb_saved"));
        server_.names = c.names;
        server_.tags = {tag(5, "NEW")};
        auto d = make();
        c.spoil();
        const std::string before = config_bytes();
        // The refresh makes the server's first name the dbname, line break included.
        d->_refresh_databases();
        boxes_.clear();
        log_.clear();
        d->accept();
        ASSERT_EQ(boxes_.size(), 1u);
        EXPECT_EQ(boxes_[0].kind, dialogs::Kind::Warning);
        EXPECT_EQ(boxes_[0].title, "Config Save Warning");
        EXPECT_TRUE(boxes_[0].text.startsWith("Connection successful but failed to save config:\n"))
            << boxes_[0].text.toStdString();
        EXPECT_EQ(d->result(), QDialog::Accepted);
        // The map holds the tested dbname even though the save failed.
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("dbname"), QString::fromStdString(c.names[0]).trimmed());
        EXPECT_EQ(TSDBConn::tag_list.size(), 1u);
        if (c.file_kept) {
            EXPECT_EQ(config_bytes(), before);
        }
        EXPECT_TRUE(log_.lines().empty());
    }
}

TEST_F(Dialog, SaveCreatesTheFileDeletedMeanwhile) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    auto d = make();
    // Removed after construction; the save writes a new file holding only this section.
    ASSERT_TRUE(QFile::remove(path_));
    d->accept();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    EXPECT_EQ(config_bytes(), "[TSDBConnection]\nhost = db.example\nport = 6543\ndbname = tsdb_saved\n\n");
}

TEST_F(Dialog, CancelKeepsTheRefreshedHostAndLeavesTheFile) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    const std::string before = config_bytes();
    auto d = make();
    // The runner edits the fields and opens the popup, which refreshes and writes host and port,
    // then cancels.
    set_dialog_runner([&](QDialog* dialog) {
        d->host_input->setText("elsewhere");
        d->port_input->setText("7000");
        static_cast<TsdbConnectDialog*>(dialog)->dbname_combo->showPopup();
        dialog->reject();
        return dialog->result();
    });
    EXPECT_EQ(exec_dialog(d.get()), QDialog::Rejected);
    // The refresh wrote host and port to the map and Cancel does not undo that, but nothing is
    // saved to the file.
    EXPECT_EQ(TSDBConn::tsdb_cfg.value("host"), "elsewhere");
    EXPECT_EQ(TSDBConn::tsdb_cfg.value("port"), 7000);
    EXPECT_EQ(config_bytes(), before);
}

// ---------------------------------------------------------------- stand-alone window

TEST_F(Dialog, TestWindowShowsTheResultOfEachNewDialog) {
    write_config(config_for("db.example", 6543, "tsdb_saved"));
    TsdbDialogTestWindow w;
    w.show();
    EXPECT_EQ(w.windowTitle(), "TSDB Dialog Test");
    const auto buttons = w.centralWidget()->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 1);
    EXPECT_EQ(buttons[0]->text(), "Open Connection Dialog");
    EXPECT_NE(qobject_cast<QVBoxLayout*>(w.centralWidget()->layout()), nullptr);

    // Cancelled after a refresh moved the host: a message on standard output.
    std::vector<QString> hosts_seen;
    // Runs in place of exec: it checks the dialog's parent and changes the map, to show the next
    // dialog reloads from the file.
    set_dialog_runner([&](QDialog* dialog) {
        auto* d = static_cast<TsdbConnectDialog*>(dialog);
        EXPECT_EQ(dialog->parentWidget(), &w);
        hosts_seen.push_back(d->host_input->text());
        TSDBConn::tsdb_cfg["host"] = "refreshed-elsewhere";
        return int(QDialog::Rejected);
    });
    testing::internal::CaptureStdout();
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    // A rejected dialog prints one line on standard output and shows no box.
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "User cancelled or connection failed\n");
    EXPECT_TRUE(boxes_.empty());

    // A second click builds a new dialog from the file again; accepted, the
    // box names what the settings hold.
    set_dialog_runner([&](QDialog* dialog) {
        hosts_seen.push_back(static_cast<TsdbConnectDialog*>(dialog)->host_input->text());
        // The map was reloaded from the file, so the refreshed-elsewhere change is gone.
        EXPECT_EQ(TSDBConn::tsdb_cfg.value("host"), "db.example");
        return int(QDialog::Accepted);
    });
    QTest::mouseClick(buttons[0], Qt::LeftButton);
    EXPECT_EQ(hosts_seen, (std::vector<QString>{"db.example", "db.example"}));
    EXPECT_EQ(box_lines(), std::vector<std::string>{"information|Test Connection Successful|Test connected to database:\n"
                                                    "Host: db.example\nPort: 6543\nDatabase: tsdb_saved"});
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].parent, &w);
}

TEST_F(Dialog, TestWindowReportsAMissingSettingsFile) {
    // Fails the test if any dialog runs, since with no settings file the window must stop before
    // showing one.
    set_dialog_runner([](QDialog*) -> int {
        ADD_FAILURE() << "no dialog expected";
        return 0;
    });
    TsdbDialogTestWindow w;
    w.show_dialog();
    ASSERT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(boxes_[0].kind, dialogs::Kind::Critical);
    EXPECT_EQ(boxes_[0].title, "Unexpected Error");
    EXPECT_TRUE(boxes_[0].text.contains("Configuration file not found: " + path_)) << boxes_[0].text.toStdString();
    // Two error lines: the missing file first, then the unhandled exception.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"error|Configuration file not found: " + path_.toStdString(),
                                                      "error|Unhandled exception"}));
}
