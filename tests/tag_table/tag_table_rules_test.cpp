// The tag table's rules checked by numbers: value texts by span, limit texts,
// limit edits, band fits, the tag-row finders, the width split, the menu
// texts, the line-style entries, thumbnail placement and the colour sheet.
#include <plotara/sharedState.h>
#include <plotara/tagTable.h>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace plotara;
using namespace plotara::tagtable;

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan_ = std::nan("");

// The span points into the vector, so it is only usable while that vector lives; the temporaries
// passed further down last to the end of their full expression.
StridedSpan<const float> span_of(const std::vector<float>& v) { return {v.data(), v.size()}; }

}  // namespace

// Decimals follow the absolute distance between the limits: up to 1 gives 6, up to 10 gives 5, up
// to 100 gives 4, up to 1000 gives 3, beyond that 2. A NaN span gives 6 and an infinite one gives
// 2. For example, 12.3456789 with limits 0..100.5 has span 100.5, so 3 decimals, "12.346".
TEST(ValueText, DecimalsFollowTheSpan) {
    struct Case {
        double value, upper, lower;
        const char* text;
    };
    const Case cases[] = {
        {12.3456789, 100, 0, "12.3457"},       // span 100: 4
        {12.3456789, 100.5, 0, "12.346"},      // 100.5: 3
        {12.3456789, 500, -500, "12.346"},     // 1000: 3
        {12.3456789, 501, -500, "12.35"},      // 1001: 2
        {12.3456789, 10, 0, "12.34568"},       // 10: 5
        {12.3456789, 11, 0, "12.3457"},        // 11: 4
        {12.3456789, 1, 0, "12.345679"},       // 1: 6
        {12.3456789, 2, 0, "12.34568"},        // 2: 5
        {4.5, 4, 5, "4.500000"},               // inverted limits count by distance
        {0.125, 100, 0, "0.1250"},
        {0.125, 600, -600, "0.12"},            // exact tie goes to the even digit
        {0.375, 600, -600, "0.38"},
        {1e20, 600, -600, "100000000000000000000.00"},
        {-0.0, 100, 0, "-0.0000"},             // the sign of zero stays
        {-0.00001, 100, 0, "-0.0000"},
        {1.5, nan_, 0, "1.500000"},            // NaN span: 6
        {1.5, inf, 0, "1.50"},                 // infinite span: 2
        {inf, 100, 0, "inf"},
        {-inf, 100, 0, "-inf"},
        {nan_, 100, 0, "-"},
    };
    // The streamed message names the value and range of a failing case.
    for (const auto& c : cases)
        EXPECT_EQ(shown_value_text(c.value, c.upper, c.lower), c.text) << c.value << " in " << c.lower << ".." << c.upper;
}

// With the whole flag the value prints as bare digits. Otherwise it uses the shortest text that
// reads back to the same double, with at least ".0", exponent form for 1e16, and full digits when
// needed, as for 0.1 + 0.2 or a float 23.4 widened to double.
TEST(LimitText, WholeNumbersOfAResetAreDigitsOnly) {
    struct Case {
        double value;
        bool whole;
        const char* text;
    };
    const Case cases[] = {
        {100, true, "100"},        {0, true, "0"},           {100, false, "100.0"},  {0, false, "0.0"},
        {1e16, false, "1e+16"},    {-0.0, false, "-0.0"},    {nan_, false, "nan"},   {inf, false, "inf"},
        {0.1 + 0.2, false, "0.30000000000000004"},           {0.0001, false, "0.0001"},
        {static_cast<double>(23.4f), false, "23.399999618530273"},
    };
    for (const auto& c : cases) EXPECT_EQ(limit_text(c.value, c.whole), c.text) << c.value << " whole " << c.whole;

    // reset_limits overwrites any pair with 100/0 and sets both whole flags; a default-built
    // record has both flags false, so it shows "100.0" and "0.0".
    TableDatum d;
    d.UpperLimit = 5;
    d.LowerLimit = 3;
    reset_limits(d);
    EXPECT_EQ(d.UpperLimit, 100.0);
    EXPECT_EQ(d.LowerLimit, 0.0);
    EXPECT_TRUE(d.UpperLimitWhole);
    EXPECT_TRUE(d.LowerLimitWhole);
    EXPECT_FALSE(TableDatum().UpperLimitWhole);
    EXPECT_FALSE(TableDatum().LowerLimitWhole);
}

// An edit is judged on both cell texts together. An empty text is Ignored, and an unreadable one
// is a ParseError carrying the text in bad_text. A readable pair is Accepted only when upper is
// strictly above lower, so equal, inverted and NaN pairs are Rejected. Single underscores between
// digits, full-width digits, surrounding blanks and "inf" spellings read, and 1e999 overflows to
// inf. -1e-999 underflows to zero and compares equal to 0.
TEST(LimitEdit, ReadsBothCellsAndAcceptsOnlyAnIncreasingPair) {
    using O = LimitEdit::Outcome;
    struct Case {
        const char* upper;
        const char* lower;
        O outcome;
        double want_upper, want_lower;
        const char* bad;
    };
    const Case cases[] = {
        {"50", "0.0", O::Accepted, 50, 0, ""},
        {"-5", "0.0", O::Rejected, -5, 0, ""},
        {"0", "0", O::Rejected, 0, 0, ""},
        {" 1e3 ", "0", O::Accepted, 1000, 0, ""},
        {"1_000", "0", O::Accepted, 1000, 0, ""},
        {"１２", "0", O::Accepted, 12, 0, ""},
        {"1e999", "0", O::Accepted, inf, 0, ""},
        {"inf", "0", O::Accepted, inf, 0, ""},
        {"+Infinity", "-INF", O::Accepted, inf, -inf, ""},
        {"100", "-1e-999", O::Accepted, 100, 0, ""},
        {"nan", "0", O::Rejected, nan_, 0, ""},
        {"100", "NaN", O::Rejected, 100, nan_, ""},
        {"", "0", O::Ignored, nan_, nan_, ""},
        {"100", "", O::Ignored, nan_, nan_, ""},
        {"1,5", "0", O::ParseError, nan_, nan_, "1,5"},
        {"nan(1)", "0", O::ParseError, nan_, nan_, "nan(1)"},
        {"0x10", "0", O::ParseError, nan_, nan_, "0x10"},
        {"   ", "0", O::ParseError, nan_, nan_, "   "},
        {"10abc", "0", O::ParseError, nan_, nan_, "10abc"},
        {"1__0", "0", O::ParseError, nan_, nan_, "1__0"},
        // the upper text is read first; the lower one only when it reads
        {"x", "y", O::ParseError, nan_, nan_, "x"},
        {"100", "y", O::ParseError, nan_, nan_, "y"},
    };
    for (const auto& c : cases) {
        const LimitEdit e = judge_limit_edit(QString::fromUtf8(c.upper), QString::fromUtf8(c.lower));
        SCOPED_TRACE(std::string(c.upper) + " / " + c.lower);
        EXPECT_EQ(e.outcome, c.outcome);
        // Values are only checked when both texts were read, and NaN is tested with isnan because
        // NaN never compares equal.
        if (c.outcome == O::Accepted || c.outcome == O::Rejected) {
            if (std::isnan(c.want_upper)) {
                EXPECT_TRUE(std::isnan(e.upper));
            } else {
                EXPECT_EQ(e.upper, c.want_upper);
            }
            if (std::isnan(c.want_lower)) {
                EXPECT_TRUE(std::isnan(e.lower));
            } else {
                EXPECT_EQ(e.lower, c.want_lower);
            }
        }
        // bad_text is empty for every outcome except ParseError.
        EXPECT_EQ(e.bad_text, QString::fromUtf8(c.bad));
    }
    // The error line quotes the rejected text inside a fixed "could not convert" message.
    EXPECT_EQ(value_error_line("1,5"), "ValueError: could not convert string to float: '1,5'");
}

TEST(FitBand, TenBandsWithFivePercentPadding) {
    const std::vector<float> ten_to_twenty = {10, 12, 14, 16, 18, 20};
    const std::vector<float> zero_to_one = {0, 0.25f, 0.5f, 0.75f, 1};
    const std::vector<float> constant = {7, 7, 7, 7, 7};
    const std::vector<float> one_number = {kNaN32, kNaN32, 3, kNaN32, kNaN32};
    struct Case {
        const std::vector<float>* data;
        int den, start, end;
        double upper, lower;
    };
    const Case cases[] = {
        {&ten_to_twenty, 1, 1, 1, 20.5, 9.5},
        {&ten_to_twenty, 3, 2, 2, 31.5, -1.5},
        {&ten_to_twenty, 2, 1, 1, 21, -1},
        {&ten_to_twenty, 2, 2, 2, 31, 9},
        {&zero_to_one, 4, 1, 1, 1.2, -3.2},
        {&zero_to_one, 4, 4, 4, 4.2, -0.2},
        {&zero_to_one, 3, 3, 3, 3.15, -0.15},
        {&constant, 1, 1, 1, 8.1, 5.9},
        {&constant, 2, 1, 1, 8.2, 3.8},
        {&one_number, 1, 1, 1, 4.1, 1.9},
    };
    // ASSERT stops a case whose fit is missing before the optional is dereferenced.
    for (const auto& c : cases) {
        const auto fit = fit_band(span_of(*c.data), c.den, c.start, c.end);
        ASSERT_TRUE(fit.has_value()) << c.den << "/" << c.start;
        EXPECT_NEAR(fit->upper, c.upper, 1e-12) << c.den << "/" << c.start;
        EXPECT_NEAR(fit->lower, c.lower, 1e-12) << c.den << "/" << c.start;
    }
    // fewer than five values, NaN counted, or nothing but NaN: no fit
    EXPECT_FALSE(fit_band(span_of({1, 2, 3, 4}), 1, 1, 1));
    // An empty span has fewer than five values, so there is no fit.
    EXPECT_FALSE(fit_band(span_of({}), 1, 1, 1));
    EXPECT_FALSE(fit_band(span_of({kNaN32, kNaN32, kNaN32, kNaN32, kNaN32}), 1, 1, 1));
    // Five entries with a single real value are enough, so NaN entries count toward the five.
    EXPECT_TRUE(fit_band(span_of({kNaN32, kNaN32, kNaN32, kNaN32, 1}), 1, 1, 1));

    // a strided column is read with its stride
    const std::vector<float> matrix = {0, 100, 1, 200, 2, 300, 3, 400, 4, 500};
    // Pointer at the second entry, five values and stride 2 reads 100..500. That range of 400 is
    // padded by 20 to 80..520.
    const auto fit = fit_band(StridedSpan<const float>(matrix.data() + 1, 5, 2), 1, 1, 1);
    ASSERT_TRUE(fit);
    EXPECT_DOUBLE_EQ(fit->upper, 520);
    EXPECT_DOUBLE_EQ(fit->lower, 80);
}

// A tag row is one whose DBID is set, here rows 2 and 9; DBID 0 counts as a tag. The searched row
// itself is never returned, as the cases for rows 2 and 9 show.
TEST(TagRows, NearestTagRowAboveAndBelow) {
    std::array<TableDatum, MAXLINE> rows{};
    rows[2].DBID = 0;
    rows[9].DBID = 41;
    struct Case {
        int row, prev, next;
    };
    const Case cases[] = {
        {7, 2, 9}, {0, -1, 2}, {2, -1, 9}, {9, 2, -1}, {15, 9, -1}, {3, 2, 9},
        // rows outside the table find nothing
        {-1, -1, -1}, {16, -1, -1}, {100, -1, -1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prev_tag_row(rows, c.row), c.prev) << c.row;
        EXPECT_EQ(next_tag_row(rows, c.row), c.next) << c.row;
    }
    const std::array<TableDatum, MAXLINE> empty{};
    EXPECT_EQ(prev_tag_row(empty, 15), -1);
    EXPECT_EQ(next_tag_row(empty, 0), -1);
}

// The room is viewport minus fixed width, and a split needs more than 100 pixels. The two flexible
// columns then share it evenly, Description taking the odd pixel. After a user resize, the current
// flexible total is kept while it exceeds the room; for example, room 300 with 500 in use keeps
// the widths, while 300 in use splits again into 150/150.
TEST(FlexSplit, RoomBeyondTheFixedColumns) {
    struct Case {
        int viewport, fixed, flex;
        bool user;
        int tag_name, description;  // -1: widths stay
    };
    const Case cases[] = {
        {1171, 1070, 0, false, 50, 51},      // 101 px: Description takes the odd pixel
        {1170, 1070, 0, false, -1, -1},      // exactly 100 px is not enough
        {1000, 1070, 0, false, -1, -1},      // negative room
        {1470, 1070, 5000, false, 200, 200}, // without a user resize the widths are not compared
        {1370, 1070, 500, true, -1, -1},     // the user's widths overflow: they stay
        {1370, 1070, 300, true, 150, 150},   // the user's widths fit: even split again
        {1370, 1070, 200, true, 150, 150},
    };
    for (const auto& c : cases) {
        const auto split = flex_split(c.viewport, c.fixed, c.flex, c.user);
        if (c.tag_name < 0) {
            EXPECT_FALSE(split) << c.viewport;
        } else {
            ASSERT_TRUE(split) << c.viewport;
            EXPECT_EQ(split->first, c.tag_name);
            EXPECT_EQ(split->second, c.description);
        }
    }
}

TEST(MenuTexts, BandsAndLimitCopyEntries) {
    const char* labels[] = {"Full Window", "1/2 Window", "2/2 Window", "1/3 Window", "2/3 Window",
                            "3/3 Window",  "1/4 Window", "2/4 Window", "3/4 Window", "4/4 Window"};
    const int numbers[][3] = {{1, 1, 1}, {2, 1, 1}, {2, 2, 2}, {3, 1, 1}, {3, 2, 2},
                              {3, 3, 3}, {4, 1, 1}, {4, 2, 2}, {4, 3, 3}, {4, 4, 4}};
    // BANDS has ten entries in menu order; separators follow "Full Window", "2/2 Window" and "3/3
    // Window", giving the groups 1, 2, 3 and 4 seen in the row menu.
    for (std::size_t i = 0; i < BANDS.size(); ++i) {
        EXPECT_STREQ(BANDS[i].label, labels[i]);
        EXPECT_EQ(BANDS[i].denominator, numbers[i][0]);
        EXPECT_EQ(BANDS[i].numerator_start, numbers[i][1]);
        EXPECT_EQ(BANDS[i].numerator_end, numbers[i][2]);
        EXPECT_EQ(BANDS[i].separator_after, i == 0 || i == 2 || i == 5) << i;
    }
    struct Case {
        double lower, upper;
        const char* text;
    };
    const Case cases[] = {
        {0, 100, "Set Y range from 0.000 to 100.000"},
        {-2.5, 99.9999, "Set Y range from -2.500 to 100.000"},
        {nan_, inf, "Set Y range from nan to inf"},
        {-0.0001, 1e6, "Set Y range from -0.000 to 1000000.000"},
    };
    // The copy entry prints lower then upper in fixed notation with three decimals, so 99.9999
    // becomes "100.000" and -0.0001 becomes "-0.000".
    for (const auto& c : cases) EXPECT_EQ(copy_entry_text(c.lower, c.upper), c.text);
}

// Only the five styles the combo offers have an index; every other pen style gives -1.
TEST(LineStyleEntries, IndexOfEachStyleAndPlacement) {
    EXPECT_EQ(line_style_index(Qt::SolidLine), 0);
    EXPECT_EQ(line_style_index(Qt::DashLine), 1);
    EXPECT_EQ(line_style_index(Qt::DotLine), 2);
    EXPECT_EQ(line_style_index(Qt::DashDotLine), 3);
    EXPECT_EQ(line_style_index(Qt::DashDotDotLine), 4);
    EXPECT_EQ(line_style_index(Qt::NoPen), -1);
    EXPECT_EQ(line_style_index(Qt::CustomDashLine), -1);

    struct Case {
        QRect rect;
        QPoint origin;
    };
    const Case cases[] = {
        {QRect(0, 0, 130, 30), QPoint(15, 5)},
        {QRect(0, 0, 95, 20), QPoint(-3, 0)},   // halves round toward minus infinity
        {QRect(0, 0, 99, 19), QPoint(-1, -1)},
        {QRect(0, 0, 101, 21), QPoint(0, 0)},
        {QRect(4, 6, 103, 25), QPoint(5, 8)},
    };
    // The origin is the rect's corner plus half of the size difference, rounded down. For 103x25
    // at (4,6): (103-100)/2 = 1.5 gives 1, plus 4 is 5; (25-20)/2 = 2.5 gives 2, plus 6 is 8.
    for (const auto& c : cases) EXPECT_EQ(centred_origin(c.rect, QSize(100, 20)), c.origin) << c.rect.width();
}

// The sheet is built from the parsed colour's lower-case #rrggbb name. A text that does not parse
// as a colour, including one carrying extra declarations, falls back to the colour picked by the
// row number, so the sheet holds nothing else of the given text.
TEST(ColorSheet, BuiltFromTheParsedColour) {
    struct Case {
        const char* text;
        int row;
        const char* sheet;
    };
    const Case cases[] = {
        {"#1f77b4", 0, "background-color: #1f77b4;"},
        {"#FF0000", 0, "background-color: #ff0000;"},
        // a text that is no colour gives the row's palette colour
        {"#1f77b4; qproperty-text: \"x\"; min-width: 900px", 3, "background-color: #d62728;"},
        {"url(/etc/passwd)", 12, "background-color: #2ca02c;"},
        {"", 9, "background-color: #17becf;"},
    };
    for (const auto& c : cases) EXPECT_EQ(color_button_sheet(QString::fromUtf8(c.text), c.row), c.sheet) << c.text;
}
