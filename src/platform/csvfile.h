#pragma once
// CSV files in the one dialect the application writes: UTF-8 beginning with
// the byte-order mark, fields separated by ",", CR LF after every record (the
// last one included), a field enclosed in double quotes only when it holds a
// comma, a double quote, CR or LF, with inner double quotes doubled.

#include <QFile>
#include <QString>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace plotara {

// A CSV file could not be opened, written or closed.
class CsvWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One field as it stands in a record.
std::string csv_field(std::string_view text);

// One record: the quoted fields joined by "," and ended by CR LF.
std::string csv_record(const std::vector<std::string>& fields);

// Writes records to a file. The constructor creates or empties the file and
// writes the byte-order mark; every failure throws CsvWriteError naming the
// file and the system's reason. What was written before a failure stays in
// the file. Records are buffered; close() writes out the rest and must be
// called for the file to be complete (the destructor closes silently).
// close() also fails when the file was removed (with its folder or alone) or
// moved away while it was written: writes into it succeed all the same, but
// no file is left at the path.
class CsvFileWriter {
public:
    explicit CsvFileWriter(const QString& path);
    ~CsvFileWriter();
    CsvFileWriter(const CsvFileWriter&) = delete;
    CsvFileWriter& operator=(const CsvFileWriter&) = delete;

    void write_record(const std::vector<std::string>& fields);
    void close();

private:
    void write_out();
    void check_still_at_path();
    [[noreturn]] void fail(const char* what);

    QFile file_;
    std::string buffer_;
};

}  // namespace plotara
