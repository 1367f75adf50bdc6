#pragma once
// Helpers for the export tests: a recording fake of the worker's database
// (chunk reads answered from a value function, with a hook that runs inside a
// read), a progress recorder that is safe across threads, and file reading.

#include <plotara/exportPanelRead.h>

#include <gtest/gtest.h>

#include <QFile>

#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace plotara::test {

// The fake's sample of tag `tag` at second `t`; NaN is a gap.
using SampleFn = std::function<float(int tag, std::int64_t t)>;

// Value exact in float32, so a row at the wrong second shows.
inline float grid_value(int tag, std::int64_t t) { return static_cast<float>(tag * 10000 + (t % 10000)); }

class FakeExportDb {
public:
    struct Call {
        std::vector<int> tags;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    SampleFn sample = grid_value;
    // Runs inside every read, before it answers (index of the read from 0).
    std::function<void(int call_index, const Call&)> on_read;
    int connects = 0;
    int pauses = 0;

    ExportSeams seams() {
        ExportSeams s;
        s.connect = [this] {
            std::lock_guard g(m_);
            ++connects;
            if (connect_hook) connect_hook();
            return std::make_shared<korvid::Connection>(nullptr, true);
        };
        s.read = [this](korvid::Connection&, const std::vector<int>& tags, const korvid::AwareDateTime& a,
                        const korvid::AwareDateTime& b) {
            Call c{tags, a.epoch_us / 1000000, b.epoch_us / 1000000};
            int index;
            {
                std::lock_guard g(m_);
                index = static_cast<int>(calls_.size());
                calls_.push_back(c);
            }
            if (on_read) on_read(index, c);
            SeriesBlock block;
            for (std::int64_t t = c.start; t <= c.end; ++t) block.times.push_back(t);
            block.values = FloatMatrix(block.times.size(), tags.size());
            for (std::size_t r = 0; r < block.times.size(); ++r)
                for (std::size_t k = 0; k < tags.size(); ++k) block.values.at(r, k) = sample(tags[k], block.times[r]);
            return block;
        };
        s.pause = [this](std::chrono::milliseconds) {
            std::lock_guard g(m_);
            ++pauses;
        };
        return s;
    }
    std::function<void()> connect_hook;

    std::vector<Call> calls() {
        std::lock_guard g(m_);
        return calls_;
    }

private:
    std::mutex m_;
    std::vector<Call> calls_;
};

// Records progress_updated from whichever thread emits it.
class ProgressLog {
public:
    explicit ProgressLog(WorkerThread& w) {
        QObject::connect(&w, &WorkerThread::progress_updated, &w, [this](int v) {
            std::lock_guard g(m_);
            values_.push_back(v);
        }, Qt::DirectConnection);
    }
    std::vector<int> values() {
        std::lock_guard g(m_);
        return values_;
    }

private:
    std::mutex m_;
    std::vector<int> values_;
};

inline std::string read_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "<unreadable>";
    const QByteArray b = f.readAll();
    return std::string(b.constData(), static_cast<std::size_t>(b.size()));
}

// The records of a CSV file without the byte-order mark, split at CR LF.
inline std::vector<std::string> csv_lines(const std::string& content) {
    std::vector<std::string> lines;
    std::string body = content.rfind("\xEF\xBB\xBF", 0) == 0 ? content.substr(3) : content;
    std::size_t pos = 0;
    while (pos < body.size()) {
        const std::size_t next = body.find("\r\n", pos);
        if (next == std::string::npos) {
            lines.push_back(body.substr(pos) + "<no CRLF>");
            break;
        }
        lines.push_back(body.substr(pos, next - pos));
        pos = next + 2;
    }
    return lines;
}

// Runs the worker on its thread and waits for it.
inline void run_to_end(WorkerThread& w) {
    w.start();
    ASSERT_TRUE(w.wait(60000));
}

}  // namespace plotara::test
