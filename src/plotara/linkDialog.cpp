/*
 * Implements the widget-free rules for the settings file and the connection dialog that uses them.
 * linkcfg turns the text of config.ini into the six-entry map kept in TSDBConn::tsdb_cfg, and
 * writes host, port and dbname back into that text. The dialog loads the map when it is built,
 * refreshes the database list through its seams whenever the combo opens, and on OK checks the
 * fields, tests a connection, stores the tag catalogue and saves. LinkSeams lets each server call
 * be replaced; the constructor fills empty members with the korvid functions. The test window and
 * run_dialog_test_program wrap one dialog into a minimal program.
 */
#include "linkDialog.h"

#include <korvid/korvid.h>

#include <plotara/exec_shim.h>
#include <plotara/sharedState.h>
#include <platform/dialogs.h>
#include <platform/libdir.h>
#include <platform/log.h>
#include <platform/unexpected_error.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWidget>

#include <charconv>
#include <iostream>
#include <limits>
#include <stdexcept>

namespace plotara {

// ------------------------------------------------------------ linkcfg

namespace linkcfg {
namespace {

// The same key strings name the entries of the settings map and the keys in the file.
const QString kHost = QStringLiteral("host");
const QString kPort = QStringLiteral("port");
const QString kUser = QStringLiteral("user");
const QString kPassword = QStringLiteral("password");
const QString kDbname = QStringLiteral("dbname");
const QString kAutocommit = QStringLiteral("autocommit");

// Only A to Z are changed; other bytes, UTF-8 included, pass through.
std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// The whole file; nullopt with `error` set when it cannot be opened or read.
std::optional<std::string> read_all(const QString& path, QString* error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // A read error after a successful open still fails, so a partial text is never returned.
    if (file.error() != QFileDevice::NoError) {
        if (error) *error = file.errorString();
        return std::nullopt;
    }
    return bytes.toStdString();
}

}  // namespace

std::optional<std::int64_t> parse_integer(std::string_view text) {
    if (text.empty()) return std::nullopt;
    bool negative = false;
    if (text.front() == '+' || text.front() == '-') {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    bool saturated = false;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const int digit = c - '0';
        // Detects overflow before it happens: at value 922337203685477580, digit 8 exceeds the
        // limit (max-8)/10 = 922337203685477579, while digit 7 still fits and gives exactly the
        // maximum.
        if (!saturated && value > (std::numeric_limits<std::int64_t>::max() - digit) / 10) saturated = true;
        // After saturation the loop only checks that the remaining characters are digits.
        if (!saturated) value = value * 10 + digit;
    }
    // "-9223372036854775808" also saturates, and the minimum it returns is then its exact value.
    if (saturated) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -value : value;
}

std::optional<bool> parse_boolean(std::string_view text) {
    const std::string t = ascii_lower(text);
    // The empty text matches no word and gives none.
    if (t == "1" || t == "yes" || t == "true" || t == "on") return true;
    if (t == "0" || t == "no" || t == "false" || t == "off") return false;
    return std::nullopt;
}

std::optional<int> accepted_port(const QString& text) {
    const auto v = parse_integer(text.trimmed().toStdString());
    // "0", "65536" and saturated values all fall outside and give none.
    if (!v || *v < 1 || *v > 65535) return std::nullopt;
    return static_cast<int>(*v);
}

QVariantMap read_settings(const std::optional<std::string>& text) {
    IniDocument doc;
    if (text) doc.parse(*text);
    // get yields nullopt for an absent key or section, which selects the fallback.
    const auto get = [&](const QString& key) { return doc.value(kSection, key.toStdString()); };
    const auto text_of = [&](const QString& key, const char* fallback) {
        return QString::fromStdString(get(key).value_or(fallback));
    };

    int port = 5432;
    // The file's port only has to fit an int; the 1 to 65535 range is enforced at OK, so a file
    // port of 0 still loads.
    if (const auto raw = get(kPort)) {
        const auto v = parse_integer(*raw);
        if (!v) throw IniError("port is not an integer: \"" + *raw + "\"");
        if (*v < std::numeric_limits<int>::min() || *v > std::numeric_limits<int>::max())
            throw IniError("port is out of range: \"" + *raw + "\"");
        port = static_cast<int>(*v);
    }
    bool autocommit = false;
    if (const auto raw = get(kAutocommit)) {
        const auto v = parse_boolean(*raw);
        if (!v) throw IniError("autocommit is not a boolean: \"" + *raw + "\"");
        autocommit = *v;
    }
    QVariantMap cfg;
    cfg.insert(kHost, text_of(kHost, "localhost"));
    cfg.insert(kPort, port);
    cfg.insert(kUser, text_of(kUser, "postgres"));
    cfg.insert(kPassword, text_of(kPassword, ""));
    cfg.insert(kDbname, text_of(kDbname, "tsdb_default"));
    cfg.insert(kAutocommit, autocommit);
    return cfg;
}

std::string saved_text(const std::optional<std::string>& old_text, const std::string& host, int port,
                       const std::string& dbname) {
    IniDocument doc;
    if (old_text) doc.parse(*old_text);
    // set() refuses a value with a line break or another control character:
    // a name like "tsdb_x\nhost = elsewhere" would otherwise add a line.
    doc.set(kSection, "host", host);
    // std::to_string gives plain decimal with no grouping or sign for positive ports.
    doc.set(kSection, "port", std::to_string(port));
    doc.set(kSection, "dbname", dbname);
    return doc.text();
}

std::optional<std::string> read_file(const QString& path) { return read_all(path, nullptr); }

void save_settings(const QString& ini_path, const std::string& host, int port, const std::string& dbname) {
    std::optional<std::string> old_text;
    // Only an existing entry is read; a missing file saves over an empty text.
    if (QFileInfo::exists(ini_path)) {
        QString why;
        old_text = read_all(ini_path, &why);
        if (!old_text) throw std::runtime_error("cannot read " + ini_path.toStdString() + ": " + why.toStdString());
    }
    IniDocument doc;
    // The built text is parsed again and saved under kFileName relative to the working directory;
    // ini_path is only read and named in the log.
    doc.parse(saved_text(old_text, host, port, dbname));
    std::string why;
    if (!doc.save(kFileName, &why)) throw std::runtime_error("cannot write " + std::string(kFileName) + ": " + why);
    log().info("Configuration saved to {}", ini_path.toStdString());
}

}  // namespace linkcfg

// ------------------------------------------------------------ dialog

namespace {

// A combo whose popup operation can be put behind a hook (the dialog's list
// refresh); every way of opening the list goes through showPopup.
class HookedCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Empty means the plain Qt popup.
    std::function<void()> popup_hook;
    // Opens the list past the hook, so the hook can show it without calling itself again.
    void base_showPopup() { QComboBox::showPopup(); }
    void showPopup() override {
        if (popup_hook)
            popup_hook();
        else
            QComboBox::showPopup();
    }
};

// Exception texts are taken as UTF-8.
QString what_text(const std::exception& e) { return QString::fromUtf8(e.what()); }

}  // namespace

TsdbConnectDialog::TsdbConnectDialog(QWidget* parent, LinkSeams seams) : QDialog(parent), seams_(std::move(seams)) {
    // Each empty seam is filled separately, so a caller can replace only one of them.
    if (!seams_.fetch_available_tsdbs) seams_.fetch_available_tsdbs = korvid::fetch_available_tsdbs;
    if (!seams_.get_conn) seams_.get_conn = [](const korvid::ConnSettings& s) { return korvid::get_conn(s); };
    if (!seams_.get_all_tags)
        seams_.get_all_tags = [](korvid::Connection& c, bool deleted) { return korvid::get_all_tags(c, deleted); };

    setWindowTitle(QStringLiteral("Connect to TSDB"));
    // Next to this library, whatever the working directory.
    setWindowIcon(QIcon(library_dir(reinterpret_cast<const void*>(&run_dialog_test_program)) +
                        QStringLiteral("/./pics/plotara_red_icon.ico")));
    // The widgets must exist before _load_config writes into them; an exception from loading
    // leaves the constructor.
    _build_ui();
    _load_config();
    _hook_combo_popup();
}

void TsdbConnectDialog::_build_ui() {
    // These texts are overwritten by _load_config from the file's values or fallbacks.
    host_input = new QLineEdit(QStringLiteral("localhost"));
    port_input = new QLineEdit(QStringLiteral("5432"));
    // Always created as HookedCombo, which the static_casts in _hook_combo_popup and
    // wrapped_showPopup depend on.
    dbname_combo = new HookedCombo;
    dbname_combo->setEditable(true);

    auto* grid = new QGridLayout;
    grid->addWidget(new QLabel(QStringLiteral("TSDB Host:")), 0, 0);
    grid->addWidget(host_input, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("TSDB Port:")), 1, 0);
    grid->addWidget(port_input, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("Database Name:")), 2, 0);
    grid->addWidget(dbname_combo, 2, 1);

    auto* ok = new QPushButton(QStringLiteral("OK"));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"));
    // Connects to the overridden accept, so OK runs the checks before closing.
    connect(ok, &QPushButton::clicked, this, &TsdbConnectDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &TsdbConnectDialog::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(ok);
    buttons->addWidget(cancel);

    auto* main = new QVBoxLayout;
    main->addLayout(grid);
    main->addLayout(buttons);
    setLayout(main);
}

void TsdbConnectDialog::_load_config() {
    // Made absolute against the current directory when the dialog is built; the save reads from
    // this path later.
    TSDBConn::ini_path = QDir::current().absoluteFilePath(QLatin1String(linkcfg::kFileName));
    // isFile refuses a directory as well as a missing path.
    if (!QFileInfo(TSDBConn::ini_path).isFile()) {
        const std::string msg = "Configuration file not found: " + TSDBConn::ini_path.toStdString();
        log().error("{}", msg);
        throw std::runtime_error(msg);
    }
    // A file that exists but cannot be read reaches read_settings as nullopt and loads every
    // fallback.
    TSDBConn::tsdb_cfg = linkcfg::read_settings(linkcfg::read_file(TSDBConn::ini_path));

    host_input->setText(TSDBConn::tsdb_cfg.value(QStringLiteral("host")).toString());
    port_input->setText(QString::number(TSDBConn::tsdb_cfg.value(QStringLiteral("port")).toInt()));
    dbname_combo->setEditText(TSDBConn::tsdb_cfg.value(QStringLiteral("dbname")).toString());
}

void TsdbConnectDialog::_hook_combo_popup() {
    // The combo is a child of the dialog, so the captured this lives as long as the hook can run.
    static_cast<HookedCombo*>(dbname_combo)->popup_hook = [this] { wrapped_showPopup(); };
}

void TsdbConnectDialog::wrapped_showPopup() {
    _refresh_databases();
    // The list opens even after a failed refresh, still holding its earlier items.
    static_cast<HookedCombo*>(dbname_combo)->base_showPopup();
}

void TsdbConnectDialog::_refresh_databases() {
    // The host is stored before the port check, so it stays in the map even when the port is
    // rejected.
    TSDBConn::tsdb_cfg[QStringLiteral("host")] = host_input->text().trimmed();
    const QString port_text = port_input->text().trimmed();
    const auto port = linkcfg::parse_integer(port_text.toStdString());
    if (!port) {
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Port must be an integer"));
        return;
    }
    try {
        // Out of the int range the server cannot be asked at all.
        if (*port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max())
            throw korvid::Error("port " + port_text.toStdString() + " is out of range");
        TSDBConn::tsdb_cfg[QStringLiteral("port")] = static_cast<int>(*port);
        const std::vector<std::string> names = seams_.fetch_available_tsdbs(TSDBConn::settings());
        QStringList items;
        for (const std::string& n : names) items << QString::fromStdString(n);
        // The old items go only after the fetch has succeeded; a failure keeps them.
        dbname_combo->clear();
        dbname_combo->addItems(items);
        // The first name the server returns becomes the current text.
        if (!items.isEmpty())
            dbname_combo->setCurrentText(items.front());
        else
            dialogs::information(this, QStringLiteral("Info"), QStringLiteral("No database found starting with 'tsdb'"));
    } catch (const std::exception& e) {
        dialogs::warning(this, QStringLiteral("Database List Error"),
                         QStringLiteral("Failed to fetch database list:\n") + what_text(e));
    }
}

void TsdbConnectDialog::accept() {
    const QString host = host_input->text().trimmed();
    if (host.isEmpty()) {
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Host cannot be empty"));
        return;
    }
    // Each field is written as soon as it passes, so a later failing check leaves the earlier
    // values in the map.
    TSDBConn::tsdb_cfg[QStringLiteral("host")] = host;

    const std::optional<int> port = linkcfg::accepted_port(port_input->text());
    if (!port) {
        dialogs::warning(this, QStringLiteral("Error"),
                         QStringLiteral("Port must be a valid integer between 1 and 65535"));
        return;
    }
    TSDBConn::tsdb_cfg[QStringLiteral("port")] = *port;

    const QString dbname = dbname_combo->currentText().trimmed();
    if (dbname.isEmpty()) {
        dialogs::warning(this, QStringLiteral("Error"), QStringLiteral("Please select or enter a database name"));
        return;
    }
    TSDBConn::tsdb_cfg[QStringLiteral("dbname")] = dbname;

    // The test connection, with korvid's own connect timeout; closed on every path.
    korvid::ConnectionPtr conn;
    try {
        conn = seams_.get_conn(TSDBConn::settings());
        // A null connection is turned into an error so the catch below handles it like any other
        // failure.
        if (!conn) throw korvid::Error("Failed to connect to TSDB");
        std::vector<korvid::TagInfo> tags;
        {
            // Bounded as a whole: the dialog waits for it on the GUI thread.
            const korvid::Connection::Deadline within(*conn, kGuiAnswerLimit);
            tags = seams_.get_all_tags(*conn, /*include_deleted=*/false);
        }
        // Assigned only after the read has succeeded, so a failure keeps the previous catalogue.
        TSDBConn::tag_list = std::move(tags);
    } catch (const std::exception& e) {
        dialogs::critical(this, QStringLiteral("Connection Failed"),
                          QStringLiteral("Cannot connect to TSDB\uFF1A\n") + what_text(e));
        if (conn) conn->close();  // once the box is dismissed
        return;
    }
    // On success the connection is closed before the save, so it is not held while the file is
    // written.
    conn->close();

    try {
        // The trimmed host and dbname are what the file receives.
        linkcfg::save_settings(TSDBConn::ini_path, host.toStdString(), *port, dbname.toStdString());
    } catch (const std::exception& e) {
        dialogs::warning(this, QStringLiteral("Config Save Warning"),
                         QStringLiteral("Connection successful but failed to save config:\n") + what_text(e));
    }
    // The base accept closes the dialog with Accepted; the override has no other way to close.
    QDialog::accept();
}

// ------------------------------------------------------------ stand-alone window

TsdbDialogTestWindow::TsdbDialogTestWindow(QWidget* parent) : QMainWindow(parent) {
    setWindowTitle(QStringLiteral("TSDB Dialog Test"));
    auto* central = new QWidget;
    auto* layout = new QVBoxLayout(central);
    auto* button = new QPushButton(QStringLiteral("Open Connection Dialog"));
    layout->addWidget(button);
    setCentralWidget(central);
    // Each click builds a fresh dialog, which reloads the file every time.
    connect(button, &QPushButton::clicked, this, &TsdbDialogTestWindow::show_dialog);
}

void TsdbDialogTestWindow::show_dialog() {
    try {
        // Built inside the try, so a missing or unreadable settings file reaches
        // report_unexpected_error.
        TsdbConnectDialog dialog(this);
        if (exec_dialog(&dialog) == QDialog::Accepted) {
            // The accepted values are read back from the shared map that accept filled.
            const QVariantMap& cfg = TSDBConn::tsdb_cfg;
            dialogs::information(this, QStringLiteral("Test Connection Successful"),
                                 QStringLiteral("Test connected to database:\nHost: ") +
                                     cfg.value(QStringLiteral("host")).toString() + QStringLiteral("\nPort: ") +
                                     QString::number(cfg.value(QStringLiteral("port")).toInt()) +
                                     QStringLiteral("\nDatabase: ") + cfg.value(QStringLiteral("dbname")).toString());
        } else {
            std::cout << "User cancelled or connection failed" << std::endl;
        }
    } catch (const std::exception& e) {
        report_unexpected_error(e);
    }
}

int run_dialog_test_program(int argc, char** argv) {
    // The application object has to exist before any widget is created.
    QApplication app(argc, argv);
    TsdbDialogTestWindow window;
    window.show();
    return exec_app(&app);
}

}  // namespace plotara
