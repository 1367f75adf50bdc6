#pragma once
// Helpers for the feed tests: a fake database (series reads that record their
// calls and can be held at a gate), a controllable clock, and setters for the
// shared rows and the loaded window.

#include <plotara/feedTimer.h>
#include <plotara/sharedState.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace plotara::test {

// Value of tag `tag` at time `t` in the fake data: exact in float32, so any
// row landing at the wrong time shows.
inline float fake_value(int tag, std::int64_t t) { return static_cast<float>(tag * 100000 + (t % 100000)); }

inline SeriesBlock grid_block(const std::vector<int>& tags, std::int64_t start, std::int64_t end, int step = 1) {
    SeriesBlock b;
    for (std::int64_t t = start; t <= end; t += step) b.times.push_back(t);
    b.values = FloatMatrix(b.times.size(), tags.size());
    for (std::size_t r = 0; r < b.times.size(); ++r)
        for (std::size_t c = 0; c < tags.size(); ++c) b.values.at(r, c) = fake_value(tags[c], b.times[r]);
    return b;
}

// Series reads that answer from fake_value on the one-second grid (or the
// step of an aggregate table) and record every call.
class FakeDb {
public:
    struct Call {
        std::string table;   // "" for the raw read
        std::string column;  // value column of an aggregate read
        std::vector<int> tags;
        std::int64_t start = 0;
        std::int64_t end = 0;
    };

    SeriesReads reads() {
        SeriesReads r;
        r.raw = [this](korvid::Connection&, const std::vector<int>& tags, const korvid::AwareDateTime& s,
                       const korvid::AwareDateTime& e) { return answer({"", "", tags, secs(s), secs(e)}); };
        r.aggregated = [this](korvid::Connection&, std::string_view table, std::string_view column,
                              const std::vector<int>& tags, const korvid::AwareDateTime& s,
                              const korvid::AwareDateTime& e) {
            return answer({std::string(table), std::string(column), tags, secs(s), secs(e)});
        };
        return r;
    }

    std::vector<Call> calls() {
        std::lock_guard g(m_);
        return calls_;
    }
    // Holds every read at the gate until open_gate(); waits for one to arrive.
    void close_gate() {
        std::lock_guard g(m_);
        gate_open_ = false;
    }
    void open_gate() {
        {
            std::lock_guard g(m_);
            gate_open_ = true;
        }
        cv_.notify_all();
    }
    // Waits (the event loop runs meanwhile) until n reads have arrived.
    bool wait_held(int n = 1) {
        for (int waited = 0; waited < 20000; waited += 5) {
            {
                std::lock_guard g(m_);
                if (held_ >= n) return true;
            }
            QTest::qWait(5);
        }
        return false;
    }
    std::atomic<bool> fail{false};

private:
    static std::int64_t secs(const korvid::AwareDateTime& d) { return d.epoch_us / 1000000; }
    SeriesBlock answer(Call c) {
        std::unique_lock g(m_);
        calls_.push_back(c);
        ++held_;
        cv_.notify_all();
        cv_.wait(g, [&] { return gate_open_; });
        g.unlock();
        if (fail) throw korvid::Error("boom");
        const int step = c.table == "tsdata_minutely" ? 60 : c.table == "tsdata_hourly" ? 3600 : 1;
        return grid_block(c.tags, (c.start + step - 1) / step * step, c.end, step);
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<Call> calls_;
    bool gate_open_ = true;
    int held_ = 0;
};

// Shared state back to its start values.
inline void reset_shared_state() {
    for (auto& row : table_data_global.tableData) {
        row.DBID = -1;
        row.Current = kNaN;
    }
    auto& ti = table_data_global.timeInfo;
    ti.duration_sec = 300;
    ti.endtime = 0;
    ti.currenttime = 0;
    ti.running_mode = 1;
    ti.fresh_rate = 1;
    graph_data_global.address.clear();
    graph_data_global.time_array = std::make_shared<const TimeVec>();
    graph_data_global.data_array = std::make_shared<const FloatMatrix>();
    graph_data_global.fresh_time = 0.0;
    graph_data_global.sample_unit = QStringLiteral("sec");
}

inline void set_rows(const std::vector<int>& ids) {
    for (std::size_t i = 0; i < table_data_global.tableData.size(); ++i)
        table_data_global.tableData[i].DBID = i < ids.size() ? ids[i] : -1;
}

// History mode over the window [end - duration, end] for the tags.
inline void set_history(const std::vector<int>& tags, std::int64_t end, int duration) {
    set_rows(tags);
    auto& ti = table_data_global.timeInfo;
    ti.running_mode = 2;
    ti.endtime = end;
    ti.duration_sec = duration;
}

// Puts a loaded window into graph_data_global as a publication would.
inline void set_cache(const TimeVec& times, const std::vector<int>& tags, const QString& unit = "sec") {
    FloatMatrix m(times.size(), tags.size());
    for (std::size_t r = 0; r < times.size(); ++r)
        for (std::size_t c = 0; c < tags.size(); ++c) m.at(r, c) = fake_value(tags[c], times[r]);
    graph_data_global.time_array = std::make_shared<const TimeVec>(times);
    graph_data_global.data_array = std::make_shared<const FloatMatrix>(std::move(m));
    graph_data_global.address.clear();
    for (std::size_t c = 0; c < tags.size(); ++c) graph_data_global.address[tags[c]] = static_cast<int>(c);
    graph_data_global.sample_unit = unit;
}

inline TimeVec range(std::int64_t from, std::int64_t to, std::int64_t step = 1) {
    TimeVec t;
    for (std::int64_t x = from; x <= to; x += step) t.push_back(x);
    return t;
}

// Lets the event loop run until the feed has no work out.
inline bool settle(const DispDataTimer& feed, int timeout_ms = 20000) {
    for (int waited = 0; feed._busy(); waited += 5) {
        if (waited >= timeout_ms) return false;
        QTest::qWait(5);
    }
    return true;
}

// The longest time the event loop goes without running a 10 ms timer, from
// construction on.
class Heartbeat {
public:
    Heartbeat() {
        clock_.start();
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            longest_ = std::max(longest_, clock_.elapsed() - last_);
            last_ = clock_.elapsed();
        });
        timer_.start(10);
    }
    qint64 longest() const { return std::max(longest_, clock_.elapsed() - last_); }

private:
    QElapsedTimer clock_;
    QTimer timer_;
    qint64 last_ = 0;
    qint64 longest_ = 0;
};

// What counts as the window not answering.
constexpr qint64 kLongestStallMs = 500;

// Waits until `spy` has at least n signals (event loop runs meanwhile).
inline bool wait_count(QSignalSpy& spy, int n, int timeout_ms = 20000) {
    while (spy.count() < n)
        if (!spy.wait(timeout_ms)) return spy.count() >= n;
    return true;
}

// Checks that the loaded window holds exactly `times`, each row with the
// values of its own time in the columns of graph_data_global.address.
inline void expect_window(const TimeVec& times) {
    EXPECT_EQ(*graph_data_global.time_array, times);
    const FloatMatrix& v = *graph_data_global.data_array;
    ASSERT_EQ(v.rows(), times.size());
    for (const auto& [tag, col] : graph_data_global.address)
        for (std::size_t r = 0; r < times.size(); ++r)
            ASSERT_EQ(v.at(r, static_cast<std::size_t>(col)), fake_value(tag, times[r])) << "row " << r;
}

}  // namespace plotara::test
