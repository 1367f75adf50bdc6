#pragma once
// A small INI document for "config.ini".
//
// Reading: "[name]" section headers (names compare with letter case),
// "key = value" or "key: value" lines (blanks around both dropped, key names
// compare without letter case), whole-line comments starting with "#" or
// ";", empty lines ignored. Values are kept as written: no inline comments,
// no substitution. A line that is none of these, a key line before the
// first section header, or a line (comments included) that is not UTF-8
// text or holds a NUL byte, makes the read fail.
//
// Reading takes time linear in the size of the text.
//
// Writing: every section as its header line, then one "key = value" line per
// key in the order read (keys in lower case, new keys after the others), then
// one empty line; new sections after the others. Comments and layout are not
// kept.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace plotara {

class IniError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class IniDocument {
public:
    // Reads a file. A file that cannot be opened gives an empty document and
    // false; a file that cannot be parsed throws IniError.
    bool load(const std::string& path);
    // Replaces the document by `text`; throws IniError when it cannot be parsed.
    void parse(const std::string& text);

    bool has_section(const std::string& section) const;
    std::optional<std::string> value(const std::string& section, const std::string& key) const;
    // Keys of a section in the order read (lower case).
    std::vector<std::string> keys(const std::string& section) const;
    // Changes a value in place, or appends the key (and the section) at the end.
    // A value, key or section name holding a line break or any other control
    // character (C0, DEL, C1) throws IniError and changes nothing: written
    // raw it would read back as other lines.
    void set(const std::string& section, const std::string& key, const std::string& value);

    std::string text() const;
    // Writes atomically, keeping the file's permissions; false on any failure.
    bool save(const std::string& path, std::string* error = nullptr) const;

private:
    struct Section {
        std::string name;
        std::vector<std::pair<std::string, std::string>> entries;  // lower-case key, value
    };
    const Section* section(const std::string& name) const;
    std::vector<Section> sections_;
};

}  // namespace plotara
