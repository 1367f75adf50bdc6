#include "ini.h"

#include <QByteArray>
#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <sstream>

namespace plotara {
namespace {

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// Splits "key = value" / "key: value" at the first delimiter.
bool split_entry(const std::string& raw, std::string& key, std::string& value) {
    const auto pos = raw.find_first_of("=:");
    if (pos == std::string::npos) return false;
    key = trim(raw.substr(0, pos));
    value = trim(raw.substr(pos + 1));
    return !key.empty();
}

}  // namespace

bool IniDocument::load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        lines_.clear();
        return false;
    }
    std::stringstream ss;
    ss << in.rdbuf();
    parse(ss.str());
    return true;
}

void IniDocument::parse(const std::string& text) {
    lines_.clear();
    std::string section;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string raw = text.substr(start, end - start);
        if (!raw.empty() && raw.back() == '\r') raw.pop_back();
        start = end + 1;

        Line line{raw, section, {}, false};
        const std::string t = trim(raw);
        if (!t.empty() && t.front() == '[' && t.back() == ']') {
            section = lower(trim(t.substr(1, t.size() - 2)));
            line.section = section;
            line.header = true;
        } else if (!t.empty() && t.front() != '#' && t.front() != ';' && raw.front() != ' ' && raw.front() != '\t') {
            std::string key, value;
            if (split_entry(raw, key, value)) line.key = lower(key);
        }
        lines_.push_back(std::move(line));
    }
}

int IniDocument::find(const std::string& section, const std::string& key) const {
    const std::string s = lower(section), k = lower(key);
    int found = -1;
    for (std::size_t i = 0; i < lines_.size(); ++i)
        if (!lines_[i].header && lines_[i].section == s && lines_[i].key == k) found = static_cast<int>(i);
    return found;  // the last occurrence wins, as when read into a map
}

bool IniDocument::has_section(const std::string& section) const {
    const std::string s = lower(section);
    return std::any_of(lines_.begin(), lines_.end(), [&](const Line& l) { return l.header && l.section == s; });
}

std::optional<std::string> IniDocument::value(const std::string& section, const std::string& key) const {
    const int i = find(section, key);
    if (i < 0) return std::nullopt;
    std::string k, v;
    split_entry(lines_[static_cast<std::size_t>(i)].raw, k, v);
    return v;
}

std::vector<std::string> IniDocument::keys(const std::string& section) const {
    const std::string s = lower(section);
    std::vector<std::string> out;
    for (const auto& l : lines_) {
        if (l.header || l.section != s || l.key.empty()) continue;
        std::string k, v;
        split_entry(l.raw, k, v);
        if (std::none_of(out.begin(), out.end(), [&](const std::string& o) { return lower(o) == l.key; }))
            out.push_back(k);
    }
    return out;
}

void IniDocument::set(const std::string& section, const std::string& key, const std::string& value) {
    const int i = find(section, key);
    if (i >= 0) {
        Line& l = lines_[static_cast<std::size_t>(i)];
        const auto pos = l.raw.find_first_of("=:");
        const std::string name = trim(l.raw.substr(0, pos));
        l.raw = name + " " + l.raw[pos] + " " + value;
        return;
    }
    const std::string s = lower(section);
    // Insert after the last line of the section, or append a new section.
    int last = -1;
    for (std::size_t j = 0; j < lines_.size(); ++j)
        if (lines_[j].section == s && (lines_[j].header || !trim(lines_[j].raw).empty())) last = static_cast<int>(j);
    Line entry{key + " = " + value, s, lower(key), false};
    if (last < 0) {
        if (!lines_.empty() && !trim(lines_.back().raw).empty()) lines_.push_back(Line{"", lines_.back().section, {}, false});
        lines_.push_back(Line{"[" + section + "]", s, {}, true});
        lines_.push_back(std::move(entry));
    } else {
        lines_.insert(lines_.begin() + last + 1, std::move(entry));
    }
}

std::string IniDocument::text() const {
    std::string out;
    for (const auto& l : lines_) {
        out += l.raw;
        out += '\n';
    }
    return out;
}

bool IniDocument::save(const std::string& path, std::string* error) const {
    QSaveFile file(QString::fromStdString(path));
    const std::string body = text();
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()) ||
        !file.commit()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace plotara
