#include "ini.h"

#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace plotara {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// Qt's UTF-8 decoding drops a leading U+FEFF; it is part of the name here
// (dropped, "\uFEFF#k" would be written as the comment "#k").
std::string lower(const std::string& s) {
    if (std::string_view(s).substr(0, kBom.size()) == kBom) return std::string(kBom) + lower(s.substr(kBom.size()));
    return QString::fromStdString(s).toLower().toStdString();
}

// A control character (C0, DEL or C1) anywhere in `s`. Written raw, a line
// break would start a line of its own, and the others do not survive the
// reader's trimming.
bool has_control(std::string_view s) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c == 0x7F) return true;
        if (c == 0xC2 && i + 1 < s.size()) {
            const auto next = static_cast<unsigned char>(s[i + 1]);
            if (next >= 0x80 && next <= 0x9F) return true;  // U+0080..U+009F
        }
    }
    return false;
}

// Whether `s` is well-formed UTF-8: no stray continuation byte, no cut
// sequence, no overlong form, no surrogate, nothing above U+10FFFF. (Qt's
// decoding would turn such bytes into U+FFFD without a word.)
bool is_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;   // range of the second byte
        unsigned char high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;   // overlong below U+0800
            if (c == 0xED) high = 0x9F;  // surrogates U+D800..U+DFFF
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;   // overlong below U+10000
            if (c == 0xF4) high = 0x8F;  // above U+10FFFF
        } else {
            return false;  // continuation byte, C0, C1 or F5..FF
        }
        if (s.size() - i < length) return false;
        const auto second = static_cast<unsigned char>(s[i + 1]);
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < length; ++k)
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        i += length;
    }
    return true;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\f\v");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r\f\v");
    return s.substr(b, e - b + 1);
}

[[noreturn]] void fail(std::size_t line_no, const char* what) {
    throw IniError("settings file line " + std::to_string(line_no) + ": " + what);
}

}  // namespace

bool IniDocument::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        sections_.clear();
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) {
        sections_.clear();
        return false;
    }
    parse(ss.str());
    return true;
}

void IniDocument::parse(const std::string& input) {
    std::string_view text(input);
    if (text.substr(0, kBom.size()) == kBom) text.remove_prefix(kBom.size());  // byte-order mark
    std::vector<Section> out;
    // Lookups by name while reading, so a long file reads in linear time.
    std::unordered_map<std::string, std::size_t> section_at;
    std::vector<std::unordered_map<std::string, std::size_t>> entry_at;
    std::size_t current = 0;
    bool in_section = false;
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++line_no;
        // The file is UTF-8: a Latin-1 value would reach the server altered,
        // and a NUL byte would cut it where it is handed on as a C string.
        if (line.find('\0') != std::string_view::npos) fail(line_no, "holds a NUL byte");
        if (!is_utf8(line)) fail(line_no, "not UTF-8 text");
        const std::string t = trim(std::string(line));

        if (t.empty() || t.front() == '#' || t.front() == ';') continue;
        if (t.front() == '[' && t.back() == ']' && t.size() > 2) {
            std::string name = t.substr(1, t.size() - 2);
            const auto [it, added] = section_at.try_emplace(name, out.size());
            if (added) {
                out.push_back(Section{std::move(name), {}});
                entry_at.emplace_back();
            }
            current = it->second;
            in_section = true;
            continue;
        }
        const auto pos = t.find_first_of("=:");
        if (pos == std::string::npos) fail(line_no, "neither a section header, a key line nor a comment");
        std::string key = lower(trim(t.substr(0, pos)));
        if (key.empty()) fail(line_no, "key line without a key");
        if (!in_section) fail(line_no, "key line before the first section header");
        std::string value = trim(t.substr(pos + 1));
        auto& entries = out[current].entries;
        const auto [it, added] = entry_at[current].try_emplace(key, entries.size());
        if (added)
            entries.emplace_back(std::move(key), std::move(value));
        else
            entries[it->second].second = std::move(value);  // a repeated key: the last value holds
    }
    sections_ = std::move(out);
}

const IniDocument::Section* IniDocument::section(const std::string& name) const {
    const auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == name; });
    return it == sections_.end() ? nullptr : &*it;
}

bool IniDocument::has_section(const std::string& name) const { return section(name) != nullptr; }

std::optional<std::string> IniDocument::value(const std::string& name, const std::string& key) const {
    const Section* s = section(name);
    if (!s) return std::nullopt;
    const std::string k = lower(key);
    for (const auto& [ek, ev] : s->entries)
        if (ek == k) return ev;
    return std::nullopt;
}

std::vector<std::string> IniDocument::keys(const std::string& name) const {
    std::vector<std::string> out;
    if (const Section* s = section(name))
        for (const auto& e : s->entries) out.push_back(e.first);
    return out;
}

void IniDocument::set(const std::string& name, const std::string& key, const std::string& value) {
    if (has_control(key) || has_control(name))
        throw IniError("settings key or section name holds a line break or a control character");
    if (has_control(value)) throw IniError("settings value of \"" + key + "\" holds a line break or a control character");
    auto it = std::find_if(sections_.begin(), sections_.end(), [&](const Section& s) { return s.name == name; });
    if (it == sections_.end()) it = sections_.insert(sections_.end(), Section{name, {}});
    const std::string k = lower(key);
    auto& entries = it->entries;
    const auto e = std::find_if(entries.begin(), entries.end(), [&](const auto& p) { return p.first == k; });
    if (e == entries.end())
        entries.emplace_back(k, value);
    else
        e->second = value;
}

std::string IniDocument::text() const {
    std::string out;
    for (const Section& s : sections_) {
        out += "[" + s.name + "]\n";
        for (const auto& [k, v] : s.entries) out += k + " = " + v + "\n";
        out += "\n";
    }
    return out;
}

bool IniDocument::save(const std::string& path, std::string* error) const {
    QSaveFile file(QString::fromStdString(path));
    const std::string body = text();
    // QSaveFile::commit() does not notice a failed flush of its write buffer
    // (disk full, file size limit) and would rename a cut file into place:
    // flush first.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()) ||
        !file.flush() || !file.commit()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace plotara
