/*
 * Draws the chart by appending SVG markup to one string. trendSvg copies the latest scans' figures
 * into three series, finds the largest values, and from these gets a scale for each of two stacked
 * panels. The helpers then add axes, legend, date labels and data lines, taking x from one shared
 * list and y from the panel. Later elements paint over earlier ones, so the order of the calls is
 * also the stacking order.
 */
#include "trend.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "text.h"

namespace {

// The chart's coordinate system (the viewBox); it scales to the width it is given.
constexpr double kWidth = 760, kLeft = 64, kRight = 16;
constexpr double kOpenTop = 44, kOpenHeight = 140;   // upper panel: open defects
constexpr double kFlowTop = 240, kFlowHeight = 100;  // lower panel: new and fixed
// The 36 units under the lower panel hold the ticks, the dates and the axis caption.
constexpr double kHeight = kFlowTop + kFlowHeight + 36;

std::string num(double v) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%.1f", v);
  return buffer;
}

// A round step and top for an axis that must reach `max`: 1, 2 or 5 times a power of ten,
// four or five steps.
void axisScale(std::int64_t max, std::int64_t* step, std::int64_t* top) {
  // At the loop test s is a power of ten; the loop tries 2s and 5s before going on to 10s, and
  // stops once five steps reach max. For 37 the step is 10 and the top 40; for 7 they are 2 and 8.
  // A max of 0 gives 1 and 1, so the top is never 0 and Panel::y can divide by it.
  std::int64_t s = 1;
  while (s * 5 < max) {
    if (s * 2 * 5 >= max) {
      s *= 2;
      break;
    }
    if (s * 5 * 5 >= max) {
      s *= 5;
      break;
    }
    s *= 10;
  }
  *step = s;
  *top = std::max<std::int64_t>(s, (max + s - 1) / s * s);
}

// values[i] belongs to the i-th scan shown, in step with xs and dates. cls is the CSS class and
// also what legend chooses the dash pattern by.
struct Series {
  const char* cls;
  const char* label;
  std::vector<std::int64_t> values;
};

struct Panel {
  double top, height;
  std::int64_t step, topValue;
  // SVG's y grows downwards, so 0 lies on the panel's bottom edge. In the upper panel with a top
  // of 40, the value 10 is at 44 + 140 - 35 = 149.
  double y(std::int64_t v) const { return top + height - height * double(v) / double(topValue); }
};

void axes(std::string& svg, const Panel& p, const char* title) {
  const double right = kWidth - kRight;
  svg += "<text x=\"" + num(kLeft) + "\" y=\"" + num(p.top - 12) + "\" font-weight=\"700\">" +
         title + "</text>";
  // The top is a multiple of the step, so the last grid line falls exactly on the panel's upper
  // edge. The step must be at least 1 for the loop to end.
  for (std::int64_t v = 0; v <= p.topValue; v += p.step) {
    const std::string y = num(p.y(v));
    svg += "<line class=\"grid\" x1=\"" + num(kLeft) + "\" x2=\"" + num(right) + "\" y1=\"" + y +
           "\" y2=\"" + y + "\"/>";
    svg += "<text x=\"" + num(kLeft - 6) + "\" y=\"" + num(p.y(v) + 4) + "\" text-anchor=\"end\">" +
           grouped(v) + "</text>";
  }
  svg += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" x2=\"" + num(kLeft) + "\" y1=\"" +
         num(p.top) + "\" y2=\"" + num(p.top + p.height) + "\"/>";
  svg += "<line class=\"axis\" x1=\"" + num(kLeft) + "\" x2=\"" + num(right) + "\" y1=\"" +
         num(p.top + p.height) + "\" y2=\"" + num(p.top + p.height) + "\"/>";
}

// Needs xs, s.values and dates to be of equal length. The dates go into the markup as they are, so
// they must be escaped already.
void line(std::string& svg, const Panel& p, const Series& s, const std::vector<double>& xs,
          const std::vector<std::string>& dates) {
  svg += "<polyline class=\"" + std::string(s.cls) + "\" points=\"";
  for (std::size_t i = 0; i < xs.size(); ++i) {
    if (i > 0) svg += ' ';
    svg += num(xs[i]) + "," + num(p.y(s.values[i]));
  }
  svg += "\"/>";
  // The circles carry each point's tooltip, and with a single scan they are the only visible mark,
  // as a polyline of one point has no length.
  for (std::size_t i = 0; i < xs.size(); ++i)
    svg += "<circle class=\"" + std::string(s.cls) + "\" cx=\"" + num(xs[i]) + "\" cy=\"" +
           num(p.y(s.values[i])) + "\" r=\"2.5\"><title>" + dates[i] + ": " + grouped(s.values[i]) +
           " " + s.label + "</title></circle>";
}

void legend(std::string& svg, double x, double y, const Series& s) {
  // The sample is raised by 4 to run through the middle of the text, whose y is its baseline.
  svg += "<line class=\"" + std::string(s.cls) + "\" x1=\"" + num(x) + "\" x2=\"" + num(x + 24) +
         "\" y1=\"" + num(y - 4) + "\" y2=\"" + num(y - 4) + "\" stroke-width=\"2\"" +
         (std::string(s.cls) == "new" ? " stroke-dasharray=\"6 3\"" : "") +
         (std::string(s.cls) == "fixed" ? " stroke-dasharray=\"2 2\"" : "") + "/>";
  svg += "<text x=\"" + num(x + 30) + "\" y=\"" + num(y) + "\">" + s.label + "</text>";
}

}  // namespace

std::string trendSvg(const Snapshot& snap) {
  if (snap.empty()) return "";
  const std::size_t n = std::min(kTrendScans, snap.scans.size());
  const std::size_t from = snap.scans.size() - n;
  Series open{"open", "open", {}}, added{"new", "new", {}}, fixed{"fixed", "fixed", {}};
  std::vector<std::string> dates;
  std::int64_t maxOpen = 0, maxFlow = 0, sumNew = 0, sumFixed = 0;
  // scans and figures are read with the same index, oldest first, so the newest scan ends up at
  // the right edge.
  for (std::size_t k = from; k < snap.scans.size(); ++k) {
    const ScanFigures& f = snap.figures[k];
    open.values.push_back(f.open);
    added.values.push_back(f.added);
    fixed.values.push_back(f.fixed);
    dates.push_back(htmlEscape(snap.scans[k].date));
    maxOpen = std::max(maxOpen, f.open);
    // New and fixed share one maximum because both are drawn in the lower panel on one scale.
    maxFlow = std::max({maxFlow, f.added, f.fixed});
    sumNew += f.added;
    sumFixed += f.fixed;
  }
  const double plot = kWidth - kLeft - kRight;
  std::vector<double> xs;
  // A single scan is put in the middle, at 64 + 680 / 2 = 404; the spacing formula would divide by
  // n - 1 = 0.
  for (std::size_t i = 0; i < n; ++i)
    xs.push_back(n == 1 ? kLeft + plot / 2 : kLeft + plot * double(i) / double(n - 1));

  // The step and top of 1 are placeholders until axisScale fills them in; axes and line must come
  // after that.
  Panel upper{kOpenTop, kOpenHeight, 1, 1}, lower{kFlowTop, kFlowHeight, 1, 1};
  axisScale(maxOpen, &upper.step, &upper.topValue);
  axisScale(maxFlow, &lower.step, &lower.topValue);

  const std::string scansText = n == 1 ? "the last scan" : "the last " + grouped(n) + " scans";
  std::string svg =
      "<svg class=\"trend\" role=\"img\" viewBox=\"0 0 " + num(kWidth) + " " + num(kHeight) +
      "\" aria-labelledby=\"trend-title trend-desc\" xmlns=\"http://www.w3.org/2000/svg\">"
      "<title id=\"trend-title\">Open, new and fixed defects per scan, " +
      scansText + "</title><desc id=\"trend-desc\">From " + dates.front() + " to " + dates.back() +
      " the open defects went from " + grouped(open.values.front()) + " to " +
      grouped(open.values.back()) + " (highest " + grouped(maxOpen) + "); " + grouped(sumNew) +
      " new and " + grouped(sumFixed) + " fixed in these scans.</desc>";
  axes(svg, upper, "Open defects");
  axes(svg, lower, "New and fixed defects per scan");
  legend(svg, kWidth - kRight - 230, 18, open);
  legend(svg, kWidth - kRight - 150, 18, added);
  legend(svg, kWidth - kRight - 75, 18, fixed);

  // Up to six dates along the bottom, the first and the last among them.
  const std::size_t labels = std::min<std::size_t>(n, 6);
  for (std::size_t j = 0; j < labels; ++j) {
    // Integer division spreads the labels over the scans: for n = 90 the indices are 0, 17, 35,
    // 53, 71 and 89. As labels is at most n, no index comes twice.
    const std::size_t i = labels == 1 ? 0 : j * (n - 1) / (labels - 1);
    const double base = kFlowTop + kFlowHeight;
    // The outer dates are anchored inwards, so that they don't stick out past the ends of the
    // plot.
    const char* anchor = labels == 1       ? "middle"
                         : j == 0          ? "start"
                         : j + 1 == labels ? "end"
                                           : "middle";
    svg += "<line class=\"tick\" x1=\"" + num(xs[i]) + "\" x2=\"" + num(xs[i]) + "\" y1=\"" +
           num(base) + "\" y2=\"" + num(base + 5) + "\"/>";
    svg += "<text x=\"" + num(xs[i]) + "\" y=\"" + num(base + 20) + "\" text-anchor=\"" + anchor +
           "\">" + dates[i] + "</text>";
  }
  svg += "<text x=\"" + num(kLeft + plot / 2) + "\" y=\"" + num(kHeight - 2) +
         "\" text-anchor=\"middle\">Scan date</text>";

  // Drawn last, so that the data lies on top of the grid.
  line(svg, upper, open, xs, dates);
  line(svg, lower, added, xs, dates);
  line(svg, lower, fixed, xs, dates);
  svg += "</svg>";
  return svg;
}
