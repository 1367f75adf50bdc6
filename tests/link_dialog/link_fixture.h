#pragma once
// Helpers for the connection dialog tests: a fresh working directory with
// its config.ini, message boxes recorded through the dialogs seam, a fake
// server behind the dialog's seams, and a check that the password never
// reaches a box or a log line.

#include "logcapture.h"
#include "temp_cwd.h"

#include <plotara/exec_shim.h>
#include <plotara/linkDialog.h>
#include <plotara/sharedState.h>
#include <platform/dialogs.h>

#include <korvid/korvid.h>

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace plotara::test {

inline constexpr const char* kSecret = "s3cr3t-PW;x";

// What the dialog asked of the server.
class FakeServer {
public:
    std::vector<std::string> names = {"tsdb_alpha", "tsdb_beta"};
    std::string list_error;     // non-empty: the list request throws this
    std::string connect_error;  // non-empty: get_conn throws this
    bool connect_null = false;  // get_conn returns no connection
    std::string catalogue_error;
    std::vector<korvid::TagInfo> tags;

    std::vector<korvid::ConnSettings> list_calls;
    std::vector<korvid::ConnSettings> connect_calls;
    int catalogue_calls = 0;

    LinkSeams seams() {
        LinkSeams s;
        s.fetch_available_tsdbs = [this](const korvid::ConnSettings& cs) {
            list_calls.push_back(cs);
            if (!list_error.empty()) throw korvid::Error(list_error);
            return names;
        };
        s.get_conn = [this](const korvid::ConnSettings& cs) -> korvid::ConnectionPtr {
            connect_calls.push_back(cs);
            if (!connect_error.empty()) throw korvid::Error(connect_error);
            if (connect_null) return nullptr;
            return std::make_shared<korvid::Connection>(nullptr, cs.autocommit);
        };
        s.get_all_tags = [this](korvid::Connection&, bool include_deleted) {
            ++catalogue_calls;
            EXPECT_FALSE(include_deleted);
            if (!catalogue_error.empty()) throw korvid::Error(catalogue_error);
            return tags;
        };
        return s;
    }
};

class LinkDialogTest : public InTempDir {
protected:
    void SetUp() override {
        InTempDir::SetUp();
        if (HasFatalFailure()) return;
        TSDBConn::tsdb_cfg.clear();
        TSDBConn::tag_list.clear();
        TSDBConn::ini_path = "config.ini";
        dialogs::set_runner([this](const dialogs::Request& r) {
            boxes_.push_back(r);
            return dialogs::Reply{{}, {}, QMessageBox::Ok};
        });
    }
    void TearDown() override {
        dialogs::set_runner({});
        set_dialog_runner({});
        InTempDir::TearDown();
        // The password reaches no box and no log line.
        for (const auto& b : boxes_) {
            EXPECT_FALSE(b.title.contains(QString::fromStdString(secret_))) << b.title.toStdString();
            EXPECT_FALSE(b.text.contains(QString::fromStdString(secret_))) << b.text.toStdString();
        }
        for (const auto& l : log_.lines()) EXPECT_EQ(l.find(secret_), std::string::npos) << l;
        TSDBConn::tsdb_cfg.clear();
        TSDBConn::tag_list.clear();
    }

    void write_config(const std::string& text, const QString& path = {}) {
        std::ofstream out((path.isEmpty() ? path_ : path).toStdString(), std::ios::binary | std::ios::trunc);
        out << text;
    }
    std::string config_bytes() const {
        std::ifstream in(path_.toStdString(), std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    // A config.ini naming a server, with the secret password and extra keys.
    std::string config_for(const std::string& host, int port, const std::string& dbname,
                           const std::string& user = "ops") const {
        return "[Logging]\nlevel = info\n\n[TSDBConnection]\nhost = " + host + "\nport = " + std::to_string(port) +
               "\nuser = " + user + "\npassword = " + secret_ + "\ndbname = " + dbname +
               "\nautocommit = off\nextra = kept\n";
    }

    // "kind|title|text" of each box shown so far.
    std::vector<std::string> box_lines() const {
        std::vector<std::string> out;
        for (const auto& b : boxes_) {
            const char* kind = b.kind == dialogs::Kind::Warning       ? "warning"
                               : b.kind == dialogs::Kind::Critical    ? "critical"
                               : b.kind == dialogs::Kind::Information ? "information"
                                                                      : "other";
            out.push_back(std::string(kind) + "|" + b.title.toStdString() + "|" + b.text.toStdString());
        }
        return out;
    }

    std::vector<dialogs::Request> boxes_;
    LogCapture log_;
    std::string secret_ = kSecret;  // the password in config.ini; never shown or logged
};

}  // namespace plotara::test
