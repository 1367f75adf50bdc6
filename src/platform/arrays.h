#pragma once
// Numeric arrays shared by every part of Plotara: the 64-bit time axis,
// the row-major 32-bit float matrix [time x tag] and strided column views.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <memory>
#include <utility>
#include <vector>

namespace plotara {

inline constexpr float kNaN32 = std::numeric_limits<float>::quiet_NaN();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using TimeVec = std::vector<std::int64_t>;

// A strided one-dimensional view: n elements, `stride` elements apart.
template <class T>
class StridedSpan {
public:
    class iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::remove_const_t<T>;
        using difference_type = std::ptrdiff_t;
        using pointer = T*;
        using reference = T&;
        iterator() = default;
        iterator(T* p, std::ptrdiff_t s) : p_(p), s_(s) {}
        reference operator*() const { return *p_; }
        reference operator[](difference_type i) const { return p_[i * s_]; }
        iterator& operator++() { p_ += s_; return *this; }
        iterator operator++(int) { auto t = *this; p_ += s_; return t; }
        iterator& operator--() { p_ -= s_; return *this; }
        iterator operator--(int) { auto t = *this; p_ -= s_; return t; }
        iterator& operator+=(difference_type d) { p_ += d * s_; return *this; }
        iterator& operator-=(difference_type d) { p_ -= d * s_; return *this; }
        friend iterator operator+(iterator a, difference_type d) { return a += d; }
        friend iterator operator+(difference_type d, iterator a) { return a += d; }
        friend iterator operator-(iterator a, difference_type d) { return a -= d; }
        friend difference_type operator-(const iterator& a, const iterator& b) { return (a.p_ - b.p_) / a.s_; }
        friend bool operator==(const iterator& a, const iterator& b) { return a.p_ == b.p_; }
        friend auto operator<=>(const iterator& a, const iterator& b) { return a.p_ <=> b.p_; }
    private:
        T* p_ = nullptr;
        std::ptrdiff_t s_ = 1;
    };

    StridedSpan() = default;
    StridedSpan(T* base, std::size_t n, std::ptrdiff_t stride = 1) : base_(base), n_(n), stride_(stride) {}

    std::size_t size() const { return n_; }
    bool empty() const { return n_ == 0; }
    std::ptrdiff_t stride() const { return stride_; }
    T* base() const { return base_; }
    T& operator[](std::size_t i) const { return base_[static_cast<std::ptrdiff_t>(i) * stride_]; }
    iterator begin() const { return iterator(base_, stride_); }
    iterator end() const { return iterator(base_ + static_cast<std::ptrdiff_t>(n_) * stride_, stride_); }
    std::vector<std::remove_const_t<T>> to_vector() const { return {begin(), end()}; }

private:
    T* base_ = nullptr;
    std::size_t n_ = 0;
    std::ptrdiff_t stride_ = 1;
};

// Row-major matrix of 32-bit floats, one row per time and one column per tag.
class FloatMatrix {
public:
    FloatMatrix() = default;
    FloatMatrix(std::size_t rows, std::size_t cols, float fill = kNaN32)
        : rows_(rows), cols_(cols), data_(rows * cols, fill) {}
    FloatMatrix(std::size_t rows, std::size_t cols, std::vector<float> data)
        : rows_(rows), cols_(cols), data_(std::move(data)) {}

    std::size_t rows() const { return rows_; }
    std::size_t cols() const { return cols_; }
    std::size_t size() const { return data_.size(); }
    bool empty() const { return data_.empty(); }

    float& at(std::size_t r, std::size_t c) { return data_[r * cols_ + c]; }
    float at(std::size_t r, std::size_t c) const { return data_[r * cols_ + c]; }
    float* row(std::size_t r) { return data_.data() + r * cols_; }
    const float* row(std::size_t r) const { return data_.data() + r * cols_; }
    float* data() { return data_.data(); }
    const float* data() const { return data_.data(); }
    std::vector<float>& storage() { return data_; }
    const std::vector<float>& storage() const { return data_; }

    StridedSpan<float> column(std::size_t c) {
        return {data_.data() + c, rows_, static_cast<std::ptrdiff_t>(cols_)};
    }
    StridedSpan<const float> column(std::size_t c) const {
        return {data_.data() + c, rows_, static_cast<std::ptrdiff_t>(cols_)};
    }

private:
    std::size_t rows_ = 0;
    std::size_t cols_ = 0;
    std::vector<float> data_;
};

// The pair handed back by the series reads: the time axis and the value matrix.
struct SeriesBlock {
    TimeVec times;
    FloatMatrix values;
};

// Published (never edited) arrays, shared by reference.
using SharedTimes = std::shared_ptr<const TimeVec>;
using SharedMatrix = std::shared_ptr<const FloatMatrix>;

// A read-only column of a published matrix. It keeps the matrix alive, so it
// never dangles; it shows the values of the matrix it was taken from.
class ColumnView {
public:
    ColumnView() = default;
    ColumnView(SharedMatrix m, std::size_t col) : m_(std::move(m)) {
        if (m_ && col < m_->cols()) span_ = m_->column(col);
    }
    std::size_t size() const { return span_.size(); }
    bool empty() const { return span_.empty(); }
    float operator[](std::size_t i) const { return span_[i]; }
    auto begin() const { return span_.begin(); }
    auto end() const { return span_.end(); }
    StridedSpan<const float> span() const { return span_; }
    std::vector<float> to_vector() const { return span_.to_vector(); }

private:
    SharedMatrix m_;
    StridedSpan<const float> span_;
};

}  // namespace plotara
