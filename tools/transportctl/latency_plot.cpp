/*
 * Draws a latency histogram as an SVG text of fixed size. latencyPlotSvg has makeHistogram choose
 * a rounded time axis and sort the counts into bars, picks a rounded count axis itself, then
 * appends header, axes, bars and percentile marks in that order, so later parts lie on top of
 * earlier ones. The time axis ends near the 99th percentile, so that a few slow calls do not
 * squeeze the rest; what lies beyond is counted and mentioned in the summary line.
 */
#include "latency_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "bench_results.h"
#include "printed.h"

namespace transportctl {
namespace {

constexpr double kWidth = 800, kHeight = 480;
// These margins leave a plot area of 690 by 320, from x 80 to 770 and from y 100 to 420. The top
// one holds the three lines of header(), at y 28, 50 and 70.
constexpr double kLeft = 80, kRight = 30, kTop = 100, kBottom = 60;
constexpr double kPlotWidth = kWidth - kLeft - kRight, kPlotHeight = kHeight - kTop - kBottom;
constexpr int kTicks = 5;
constexpr uint64_t kTicksNs = kTicks;

// 1, 2 or 5 times a power of ten, the smallest such at or above `rough`.
double roundStep(double rough) {
    // The logarithm below needs a positive number.
    if (rough <= 0) return 1;
    // For 37 the power is 10: 10 and 20 are too small, so 50 is returned. For 70 none of the three
    // factors is enough and the result is 100.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    for (double factor : {1.0, 2.0, 5.0}) {
        // The tolerance keeps a value that rounding put a hair above a step from jumping to the
        // next one.
        if (factor * power >= rough * (1 - 1e-9)) return factor * power;
    }
    return 10 * power;
}

// 1, 2 or 5 times a power of ten nanoseconds, the smallest such at or above `rough`.
uint64_t roundStepNs(uint64_t rough) {
    // 2400 climbs through 1, 2, 5, 10 and so on, passes 2000 and stops at 5000; 0 gives 1.
    for (uint64_t power = 1;; power *= 10) {
        for (uint64_t factor : {1, 2, 5}) {
            if (factor * power >= rough) return factor * power;
        }
    }
}

// The content is escaped here, but the attributes go in verbatim and must already be valid markup.
std::string text(double x, double y, std::string_view content, std::string_view attributes) {
    return printed("<text x=\"%.1f\" y=\"%.1f\" ", x, y) + std::string(attributes) + ">" +
           xmlEscaped(content) + "</text>\n";
}

std::string line(double x1, double y1, double x2, double y2, std::string_view attributes) {
    return printed("<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" ", x1, y1, x2, y2) +
           std::string(attributes) + "/>\n";
}

// Leaves the svg element open; latencyPlotSvg appends the closing tag.
std::string header(std::string_view title, std::string_view description, std::string_view summary) {
    return printed("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
                   "viewBox=\"0 0 %.0f %.0f\" font-family=\"sans-serif\">\n",
                   kWidth, kHeight, kWidth, kHeight) +
           printed("<rect width=\"%.0f\" height=\"%.0f\" fill=\"white\"/>\n", kWidth, kHeight) +
           text(kWidth / 2, 28, title, "font-size=\"17\" text-anchor=\"middle\"") +
           text(kWidth / 2, 50, description,
                "font-size=\"13\" text-anchor=\"middle\" fill=\"#444\"") +
           text(kWidth / 2, 70, summary, "font-size=\"13\" text-anchor=\"middle\" fill=\"#444\"");
}

// Ticks, grid lines and labels of both axes.
std::string axes(const Histogram& histogram, double countHigh, double countTick) {
    std::string svg;
    auto xOf = [&](double us) {
        return kLeft + (us - histogram.low) / (histogram.high - histogram.low) * kPlotWidth;
    };
    // Repeated addition of the step can end slightly past the top value, and the tolerance keeps
    // that last grid line.
    for (double count = 0; count <= countHigh * (1 + 1e-9); count += countTick) {
        // SVG's y grows downwards, so count 0 lies at the bottom of the plot and countHigh at
        // kTop.
        const double y = kTop + kPlotHeight - count / countHigh * kPlotHeight;
        svg += line(kLeft, y, kLeft + kPlotWidth, y, "stroke=\"#ddd\"");
        svg += text(kLeft - 8, y + 4, printed("%.0f", count),
                    "font-size=\"12\" text-anchor=\"end\"");
    }
    for (double us = histogram.low; us <= histogram.high * (1 + 1e-9); us += histogram.tick) {
        const double x = xOf(us);
        svg += line(x, kTop + kPlotHeight, x, kTop + kPlotHeight + 5, "stroke=\"black\"");
        svg += text(x, kTop + kPlotHeight + 20, printed("%g", us),
                    "font-size=\"12\" text-anchor=\"middle\"");
    }
    svg += line(kLeft, kTop + kPlotHeight, kLeft + kPlotWidth, kTop + kPlotHeight,
                "stroke=\"black\"");
    svg += line(kLeft, kTop, kLeft, kTop + kPlotHeight, "stroke=\"black\"");
    svg += text(kLeft + kPlotWidth / 2, kHeight - 14, "round-trip time (\u00b5s)",
                "font-size=\"13\" text-anchor=\"middle\"");
    svg += text(22, kTop + kPlotHeight / 2, "calls",
                printed("font-size=\"13\" text-anchor=\"middle\" transform=\"rotate(-90 22 %.1f)\"",
                        kTop + kPlotHeight / 2));
    return svg;
}

}  // namespace

// Needs at least one bar, which latencyPlotSvg ensures: 0 would divide by zero and leave no
// element to count in. Example: a fastest time of 12300 ns and a p99 of 47800 ns spread over 35500
// ns, a fifth of which is 7100, so the tick is 10000 ns and the axis runs from 10 to 50 µs.
Histogram makeHistogram(const LatencyHistogram& latencies, size_t bars) {
    Histogram histogram;
    // In whole nanoseconds: with doubles, equal times could come out a hair apart where
    // registers hold more precision than memory (x87), giving a tick too small to ever
    // reach the end of the axis, and round numbers could be floored to the one below.
    const uint64_t fastestNs = latencies.min(), p99Ns = latencies.percentile(99);
    // Cannot wrap: percentile() never returns less than the minimum.
    const uint64_t spreadNs = p99Ns - fastestNs;
    const uint64_t tickNs =
            spreadNs == 0 ? 1000 : roundStepNs((spreadNs + kTicksNs - 1) / kTicksNs);
    const uint64_t lowNs = fastestNs / tickNs * tickNs;
    uint64_t highNs = (p99Ns + tickNs - 1) / tickNs * tickNs;
    // Happens when all times up to p99 equal one multiple of the tick. With 5000 ns the axis would
    // be empty, so it is widened to run from 5 to 6 µs.
    if (highNs <= lowNs) highNs = lowNs + tickNs;
    histogram.tick = double(tickNs) / 1000.0;
    histogram.low = double(lowNs) / 1000.0;
    histogram.high = double(highNs) / 1000.0;
    histogram.counts.assign(bars, 0);
    const double width = (histogram.high - histogram.low) / double(bars);
    for (const LatencyHistogram::Bucket& bucket : latencies.buckets()) {
        const double us = double(bucket.ns) / 1000.0;
        if (us > histogram.high) {
            histogram.above += bucket.count;
            continue;
        }
        // With 40 bars from 10 to 50 µs, 47.8 µs falls in bar 37. A time exactly at the upper end
        // computes as bar 40, one past the last, and is put in bar 39.
        const auto bar = size_t(std::max(0.0, (us - histogram.low) / width));
        histogram.counts[std::min(bar, bars - 1)] += bucket.count;
    }
    return histogram;
}

std::string latencyPlotSvg(const LatencyHistogram& latencies, std::string_view title,
                           std::string_view description, size_t bars) {
    if (latencies.count() == 0) {
        return header(title, description,
                      "no call was answered ok, so there is no round-trip time to show") +
               "</svg>\n";
    }
    const Histogram histogram = makeHistogram(latencies, std::max<size_t>(bars, 1));
    // Dereferenced without a check, relying on the return above for an empty histogram.
    const LatencySummary summary = *summarise(latencies);
    std::string summaryLine = printed(
            "%llu %s answered ok; median %.1f, p90 %.1f, p99 %.1f, max %.1f \u00b5s",
            static_cast<unsigned long long>(latencies.count()),
            latencies.count() == 1 ? "call" : "calls", summary.median, summary.p90, summary.p99,
            summary.max);
    if (histogram.above > 0) {
        summaryLine += printed("; %llu above %g \u00b5s not drawn",
                               static_cast<unsigned long long>(histogram.above), histogram.high);
    }
    const uint64_t tallest = *std::max_element(histogram.counts.begin(), histogram.counts.end());
    const double countTick = roundStep(double(tallest) / kTicks);
    // A tallest bar of 37 gives a rough step of 7.4, rounded to 10, and the axis ends at 40, the
    // next whole step.
    const double countHigh = std::max(1.0, std::ceil(double(tallest) / countTick)) * countTick;

    std::string svg =
            header(title, description, summaryLine) + axes(histogram, countHigh, countTick);
    const double barWidth = kPlotWidth / double(histogram.counts.size());
    for (size_t i = 0; i < histogram.counts.size(); ++i) {
        const double height = double(histogram.counts[i]) / countHigh * kPlotHeight;
        svg += printed(
                "<rect class=\"bar\" x=\"%.2f\" y=\"%.2f\" width=\"%.2f\" height=\"%.2f\" "
                "fill=\"#4a7ab5\" stroke=\"white\" stroke-width=\"0.5\"/>\n",
                kLeft + double(i) * barWidth, kTop + kPlotHeight - height, barWidth, height);
    }
    const struct {
        const char* name;
        double us;
    } marks[] = {{"median", summary.median}, {"p90", summary.p90}, {"p99", summary.p99}};
    for (size_t i = 0; i < std::size(marks); ++i) {
        // The same mapping from time to x as in axes(); the two must change together or the marks
        // no longer match the tick labels.
        const double x = kLeft + (marks[i].us - histogram.low) / (histogram.high - histogram.low) *
                                         kPlotWidth;
        // Staggered, so that labels of marks close together stay readable.
        const double labelY = kTop + 14 + 15 * double(i);
        svg += line(x, kTop, x, kTop + kPlotHeight,
                    "class=\"mark\" stroke=\"#c0392b\" stroke-dasharray=\"5 3\"");
        // Left of the line when it stands near the right edge, so that the label stays in.
        const bool nearRight = x > kLeft + kPlotWidth - 90;
        svg += text(nearRight ? x - 4 : x + 4, labelY,
                    printed("%s %.1f", marks[i].name, marks[i].us),
                    nearRight ? "font-size=\"12\" fill=\"#c0392b\" text-anchor=\"end\""
                              : "font-size=\"12\" fill=\"#c0392b\"");
    }
    return svg + "</svg>\n";
}

// Each character is looked at once, so the '&' of an inserted entity is not escaped again. Quotes
// are replaced as well, which makes the result usable inside an attribute value.
std::string xmlEscaped(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return out;
}

}  // namespace transportctl
