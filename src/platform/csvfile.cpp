#include "csvfile.h"

#include <sys/stat.h>

namespace plotara {

namespace {
constexpr std::size_t kFlushAt = 1 << 16;
}

std::string csv_field(std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(text);
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (const char c : text) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
    return out;
}

std::string csv_record(const std::vector<std::string>& fields) {
    std::string out;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i) out += ',';
        out += csv_field(fields[i]);
    }
    out += "\r\n";
    return out;
}

CsvFileWriter::CsvFileWriter(const QString& path) : file_(path) {
    if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail("cannot be opened");
    buffer_ = "\xEF\xBB\xBF";
}

CsvFileWriter::~CsvFileWriter() {
    if (file_.isOpen()) {
        // Keep what can still be written; errors here have nowhere to go.
        file_.write(buffer_.data(), static_cast<qint64>(buffer_.size()));
        file_.close();
    }
}

void CsvFileWriter::write_record(const std::vector<std::string>& fields) {
    if (!file_.isOpen()) throw CsvWriteError("CSV file " + file_.fileName().toStdString() + " is closed");
    buffer_ += csv_record(fields);
    if (buffer_.size() >= kFlushAt) write_out();
}

void CsvFileWriter::close() {
    if (!file_.isOpen()) return;
    write_out();
    if (!file_.flush()) fail("cannot be written");
    check_still_at_path();
    file_.close();
    if (file_.error() != QFileDevice::NoError) fail("cannot be closed");
}

void CsvFileWriter::write_out() {
    const qint64 n = static_cast<qint64>(buffer_.size());
    if (n == 0) return;
    const qint64 written = file_.write(buffer_.data(), n);
    buffer_.clear();
    if (written != n) fail("cannot be written");
}

void CsvFileWriter::check_still_at_path() {
    // Writes into a file whose folder (or the file itself) was removed, or
    // that was moved away, still succeed: the open file lives on where
    // nobody finds it. It is saved only while it has a name and is the file
    // its path leads to.
    struct stat open_file {};
    struct stat at_path {};
    const char* what = nullptr;
    if (::fstat(file_.handle(), &open_file) != 0)
        what = "cannot be checked";
    else if (open_file.st_nlink == 0 || ::stat(QFile::encodeName(file_.fileName()).constData(), &at_path) != 0)
        what = "was removed while being written";
    else if (at_path.st_dev != open_file.st_dev || at_path.st_ino != open_file.st_ino)
        what = "was replaced while being written";
    if (!what) return;
    const std::string message = "CSV file " + file_.fileName().toStdString() + " " + what;
    buffer_.clear();
    file_.close();
    throw CsvWriteError(message);
}

void CsvFileWriter::fail(const char* what) {
    const std::string message =
        "CSV file " + file_.fileName().toStdString() + " " + what + ": " + file_.errorString().toStdString();
    buffer_.clear();
    if (file_.isOpen()) file_.close();
    throw CsvWriteError(message);
}

}  // namespace plotara
