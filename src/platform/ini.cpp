#include "ini.h"

#include <QSaveFile>
#include <QString>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string_view>

namespace plotara {
namespace {

std::string lower(const std::string& s) { return QString::fromStdString(s).toLower().toStdString(); }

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
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // byte-order mark
    std::vector<Section> out;
    Section* current = nullptr;
    std::size_t line_no = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        auto end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string t = trim(std::string(text.substr(start, end - start)));
        start = end + 1;
        ++line_no;

        if (t.empty() || t.front() == '#' || t.front() == ';') continue;
        if (t.front() == '[' && t.back() == ']' && t.size() > 2) {
            const std::string name = t.substr(1, t.size() - 2);
            auto it = std::find_if(out.begin(), out.end(), [&](const Section& s) { return s.name == name; });
            if (it == out.end()) it = out.insert(out.end(), Section{name, {}});
            current = &*it;
            continue;
        }
        const auto pos = t.find_first_of("=:");
        if (pos == std::string::npos) fail(line_no, "neither a section header, a key line nor a comment");
        const std::string key = lower(trim(t.substr(0, pos)));
        if (key.empty()) fail(line_no, "key line without a key");
        if (!current) fail(line_no, "key line before the first section header");
        const std::string value = trim(t.substr(pos + 1));
        auto& entries = current->entries;
        const auto it = std::find_if(entries.begin(), entries.end(), [&](const auto& e) { return e.first == key; });
        if (it == entries.end())
            entries.emplace_back(key, value);
        else
            it->second = value;  // a repeated key: the last value holds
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
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(body.data(), static_cast<qint64>(body.size())) != static_cast<qint64>(body.size()) ||
        !file.commit()) {
        if (error) *error = file.errorString().toStdString();
        return false;
    }
    return true;
}

}  // namespace plotara
