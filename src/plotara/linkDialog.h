#pragma once
// The connection dialog that every run passes before any other window: host,
// port and database (typed, or picked from the server's list, which is
// fetched again each time the list opens), a test connection that loads the
// tag catalogue, and the save of the tested choice to "config.ini". Also the
// small "TSDB Dialog Test" window of the library's stand-alone program.
//
// Invariants:
// - Building the dialog reads "config.ini" and replaces TSDBConn::tsdb_cfg as
//   a whole (host, port, user, password, dbname, autocommit); it never
//   touches the database. Afterwards entries are only overwritten in place.
// - TSDBConn::tag_list changes only on a successful catalogue read.
// - The test connection is closed on every path; no connection outlives OK.
// - "config.ini" is written only by a successful OK, atomically and keeping
//   its permissions (it holds the password); a failed save leaves it as it was.
// - The password is never shown, logged or put into a message.

#include <platform/ini.h>

#include <QDialog>
#include <QMainWindow>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class QComboBox;
class QLineEdit;

namespace korvid {
struct ConnSettings;
class Connection;
struct TagInfo;
}  // namespace korvid

namespace plotara {

// Rules of the settings file and of the dialog's port field, free of widgets.
namespace linkcfg {

inline constexpr const char* kSection = "TSDBConnection";
inline constexpr const char* kFileName = "config.ini";

// A decimal integer: optional sign, ASCII digits (leading zeros allowed),
// nothing else ("" and " 1" are none). A value beyond the 64-bit range
// saturates: it still is an integer, only an unusable one.
std::optional<std::int64_t> parse_integer(std::string_view text);

// 1, yes, true, on give true; 0, no, false, off give false; in any letter
// case; anything else is none.
std::optional<bool> parse_boolean(std::string_view text);

// The port OK accepts: the text without surrounding white space as an integer
// from 1 to 65535.
std::optional<int> accepted_port(const QString& text);

// The six connection settings from the text of a settings file, nullopt
// standing for a file that could not be opened (every fallback). An absent
// key, or an absent section, takes its fallback: host "localhost", port 5432,
// user "postgres", password "", dbname "tsdb_default", autocommit false.
// Throws IniError when the text cannot be parsed, when port is no integer (or
// outside the int range) or autocommit no boolean word.
QVariantMap read_settings(const std::optional<std::string>& text);

// The text the save writes over `old_text` (nullopt: no file yet): host,
// port (plain decimal) and dbname set in the section, which is appended when
// absent; every other key and section kept with its value. Throws IniError
// when old_text cannot be parsed or host or dbname holds a control character.
std::string saved_text(const std::optional<std::string>& old_text, const std::string& host, int port,
                       const std::string& dbname);

// The whole file, or nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const QString& path);

// The save step of OK. Reads `ini_path` when it exists as any file-system
// entry (a file that cannot be read or parsed fails the save), writes
// "config.ini" in the working directory atomically keeping its permissions,
// and logs "Configuration saved to " + ini_path. Throws (std::runtime_error or
// IniError) on any failure; the file is then as it was.
void save_settings(const QString& ini_path, const std::string& host, int port, const std::string& dbname);

}  // namespace linkcfg

// The dialog's way to the server. An empty member means the korvid function.
struct LinkSeams {
    std::function<std::vector<std::string>(const korvid::ConnSettings&)> fetch_available_tsdbs;
    std::function<std::shared_ptr<korvid::Connection>(const korvid::ConnSettings&)> get_conn;
    std::function<std::vector<korvid::TagInfo>(korvid::Connection&, bool include_deleted)> get_all_tags;
};

class TsdbConnectDialog : public QDialog {
    Q_OBJECT

public:
    // Builds the widgets and loads "config.ini" (throws, after logging,
    // "Configuration file not found: <path>" when there is no regular file;
    // throws IniError for a text it cannot read as settings). Nothing is
    // fetched from the server here. Run it with exec_dialog.
    explicit TsdbConnectDialog(QWidget* parent = nullptr, LinkSeams seams = {});

public slots:
    // OK: checks host, port and database name (writing each into
    // TSDBConn::tsdb_cfg as it passes), opens a test connection, loads the
    // tag catalogue, closes the connection, saves the choice and accepts.
    // Any failure before the save keeps the dialog open with a message box;
    // a failed save shows "Config Save Warning" and accepts all the same.
    void accept() override;

public:
    void _build_ui();
    void _load_config();
    // From here on every opening of the database list refreshes it first.
    void _hook_combo_popup();
    // Writes host (and port, when an integer) into TSDBConn::tsdb_cfg and
    // replaces the combo's items by the server's database list. Every failure
    // ends in a message box; it never throws.
    void _refresh_databases();
    // The combo's popup operation once hooked: refresh, then the list.
    void wrapped_showPopup();

    QLineEdit* host_input = nullptr;
    QLineEdit* port_input = nullptr;
    QComboBox* dbname_combo = nullptr;

private:
    LinkSeams seams_;
};

// The stand-alone program's window "TSDB Dialog Test": one button that opens
// a new connection dialog each time.
class TsdbDialogTestWindow : public QMainWindow {
    Q_OBJECT

public:
    explicit TsdbDialogTestWindow(QWidget* parent = nullptr);

public slots:
    // Runs a new dialog; accepted: an information box with host, port and
    // database; otherwise "User cancelled or connection failed" on standard
    // output. A dialog that cannot be built goes to report_unexpected_error.
    void show_dialog();
};

// The stand-alone program: the application, the window, the event loop.
int run_dialog_test_program(int argc, char** argv);

}  // namespace plotara
