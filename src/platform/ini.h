#pragma once
// A small INI document that keeps what it does not change: key case and
// order, comments, blank lines and the exact value texts. Section and key
// lookup ignore case; "key = value" and "key: value" are both read.

#include <optional>
#include <string>
#include <vector>

namespace plotara {

class IniDocument {
public:
    // Reads a file; a missing file gives an empty document and false.
    bool load(const std::string& path);
    void parse(const std::string& text);

    bool has_section(const std::string& section) const;
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // Keys of a section in file order, as written.
    std::vector<std::string> keys(const std::string& section) const;
    // Changes a value in place or appends the key (and the section) at the end.
    void set(const std::string& section, const std::string& key, const std::string& value);

    std::string text() const;
    // Writes atomically, keeping the file's permissions; false on any failure.
    bool save(const std::string& path, std::string* error = nullptr) const;

private:
    struct Line {
        std::string raw;      // the line as read (or as last written)
        std::string section;  // section it belongs to (lower case); empty before the first header
        std::string key;      // lower-case key, empty for other lines
        bool header = false;
    };
    int find(const std::string& section, const std::string& key) const;
    std::vector<Line> lines_;
};

}  // namespace plotara
