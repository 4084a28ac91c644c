/*
 * Checks a sliding window of integers that answers with a fitted line, a prediction, a jitter
 * figure and a rounded average. Values are pushed one at a time and take x positions 0, 1, 2 and
 * so on, which keep growing after the window is full and restart only when the series is cleared.
 * A series must be reset to a valid capacity before it stores anything. Prediction and jitter
 * answer -1 when no line can be fitted, while the fit and the average report failure through their
 * return value.
 */
#include "engine/media/audio/series/time_series.h"

#include <gtest/gtest.h>

#include <vector>

namespace morvelta {
namespace {

struct FitCase {
  const char* name;
  int32_t capacity;
  std::vector<int32_t> values;
  bool fits;
};

// The number of points needed depends on capacity: two are enough at capacity 5, four are too few
// at 6 and at 100, and capacity 1000 needs 20. A single point fixes no slope, so it is refused
// even in a small series.
TEST(TimeSeriesFit, RefusesTooFewPointsAndUndeterminedLines) {
  const FitCase cases[] = {
      {"4 of 100 values", 100, {1, 2, 3, 4}, false},
      {"5 of 100 values", 100, {1, 2, 3, 4, 5}, true},
      {"one point at x 0", 5, {7}, false},
      {"two points in a small series", 5, {7, 9}, true},
      {"4 of 6 values", 6, {1, 2, 3, 4}, false},
      {"below capacity / 50", 1000, std::vector<int32_t>(19, 3), false},
      {"at capacity / 50", 1000, std::vector<int32_t>(20, 3), true},
      {"empty", 3, {}, false},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSeries series;
    ASSERT_TRUE(series.Reset(c.capacity));
    for (int32_t v : c.values) series.Push(v);
    double intercept = 0;
    double slope = 0;
    EXPECT_EQ(series.Fit(&intercept, &slope), c.fits);
    // The -1 answers must agree with Fit. No accepted row has a line that gives -1 at x = 1, so
    // the sentinel can't be confused with a real prediction here.
    EXPECT_EQ(series.Predict(1) == -1 && series.Jitter() == -1, !c.fits);
  }
}

TEST(TimeSeriesFit, StraightLineHasExactSlopeInterceptAndNoJitter) {
  TimeSeries series;
  ASSERT_TRUE(series.Reset(100));
  for (int32_t v : {10, 20, 30, 40, 50}) series.Push(v);
  double intercept = 0;
  double slope = 0;
  ASSERT_TRUE(series.Fit(&intercept, &slope));
  EXPECT_DOUBLE_EQ(slope, 10.0);
  EXPECT_DOUBLE_EQ(intercept, 10.0);
  EXPECT_EQ(series.Predict(5), 60);
  EXPECT_EQ(series.Jitter(), 0);
}

// Once the ring has wrapped, the window is the last `capacity` values at their own x.
TEST(TimeSeriesFit, WindowFollowsTheNewestValuesAfterWrapping) {
  TimeSeries series;
  ASSERT_TRUE(series.Reset(5));
  for (int32_t k = 0; k < 5; ++k) series.Push(1000);  // overwritten below
  // The window ends up holding x = 7 to 11, with values 25 to 37, so x = 20 gives 3 * 20 + 4 = 64.
  // Numbering the window from 0 again would give 3 * 20 + 25 = 85.
  for (int32_t k = 5; k < 12; ++k) series.Push(3 * k + 4);
  EXPECT_EQ(series.count(), 12);
  EXPECT_EQ(series.Predict(20), 64);
  EXPECT_EQ(series.Jitter(), 0);
}

TEST(TimeSeriesFit, JitterIsTheRoundedRmsDistanceFromTheLine) {
  TimeSeries series;
  ASSERT_TRUE(series.Reset(6));
  // Alternating ±3 about a flat line of 100: every point is 3 away.
  for (int32_t v : {103, 97, 103, 97, 103, 97}) series.Push(v);
  // The slope is about -0.51, which brings the RMS distance down to about 2.87; truncating instead
  // of rounding would give 2.
  const int64_t jitter = series.Jitter();
  // The fitted line tilts slightly toward the odd point count; still rounds to 3.
  EXPECT_EQ(jitter, 3);
}

TEST(TimeSeriesFit, TruncatesPredictionsTowardZero) {
  TimeSeries series;
  ASSERT_TRUE(series.Reset(5));
  // Line 0.5 x - 5.2: at x = 5 it gives -2.7, which truncates to -2 (not -3).
  for (int32_t v : {-5, -5, -4, -4, -3}) series.Push(v);
  EXPECT_EQ(series.Predict(5), -2);
  // Here the line gives 4.8, so a positive prediction is cut to 4 as well, not rounded to 5.
  EXPECT_EQ(series.Predict(20), 4);
}

struct AverageCase {
  const char* name;
  int32_t capacity;
  std::vector<int32_t> values;
  bool ok;
  // Compared only when ok is true; the zeros in refused rows are fillers.
  int32_t average;
};

// An average can need fewer values than a line: one value is enough at capacity 5, where Fit
// refuses it. In the window row the 100 has been pushed out, leaving (1 + 2 + 3) / 3 = 2.
TEST(TimeSeriesAverage, RoundsHalfUpAndRefusesTooFewValues) {
  const AverageCase cases[] = {
      {"empty small series", 5, {}, false, 0},
      {"empty large series", 20, {}, false, 0},
      {"one value in a large series", 20, {4}, false, 0},
      {"one value in a small series", 5, {4}, true, 4},
      {"mean 2.5 rounds up", 20, {2, 3}, true, 3},
      {"mean 2.4 rounds down", 20, {2, 2, 3, 3, 2}, true, 2},
      {"window of the last three", 3, {100, 1, 2, 3}, true, 2},
      {"negative mean truncates toward zero", 20, {-4, -3}, true, -3},
  };
  for (const AverageCase& c : cases) {
    SCOPED_TRACE(c.name);
    TimeSeries series;
    ASSERT_TRUE(series.Reset(c.capacity));
    for (int32_t v : c.values) series.Push(v);
    int32_t average = -12345;
    EXPECT_EQ(series.Average(&average), c.ok);
    if (c.ok) {
      EXPECT_EQ(average, c.average);
    }
  }
}

TEST(TimeSeriesReset, RefusesCapacitiesOutsideTheBounds) {
  for (int32_t capacity : {0, -1, TimeSeries::kMaxCapacity + 1}) {
    SCOPED_TRACE(capacity);
    TimeSeries series;
    EXPECT_FALSE(series.Reset(capacity));
    EXPECT_FALSE(series.enabled());
    series.Push(5);  // no modulo by zero
    int32_t average = 0;
    EXPECT_FALSE(series.Average(&average));
    EXPECT_EQ(series.Predict(0), -1);
    EXPECT_EQ(series.Jitter(), -1);
  }
  TimeSeries series;
  ASSERT_TRUE(series.Reset(1));
  EXPECT_FALSE(series.Reset(0));  // a refused reset also drops the old series
  EXPECT_FALSE(series.enabled());
}

TEST(TimeSeriesReset, NeverResetSeriesAnswersMinusOne) {
  TimeSeries series;
  EXPECT_EQ(series.Predict(3), -1);
  EXPECT_EQ(series.Jitter(), -1);
}

TEST(TimeSeriesReset, ClearKeepsCapacityAndRestartsX) {
  TimeSeries series;
  ASSERT_TRUE(series.Reset(10));
  for (int32_t v = 0; v < 10; ++v) series.Push(1000 + v);
  series.Clear();
  EXPECT_EQ(series.count(), 0);
  EXPECT_EQ(series.capacity(), 10);
  // These values land on x = 0 to 4 again, giving 10 * 5 + 10 = 60. Had x gone on from 10, the
  // same values would predict -40 at x = 5.
  for (int32_t v : {10, 20, 30, 40, 50}) series.Push(v);
  EXPECT_EQ(series.Predict(5), 60);
}

}  // namespace
}  // namespace morvelta
