#pragma once
// The chart rendered offscreen into a PNG or SVG file, for callers without a window (the command
// line): no Qt in this header; a QGuiApplication on the offscreen platform is made when the
// process has none.
#include <optional>
#include <string>

#include "screening/chart_data.h"

namespace qelvaro::gui {

enum class ChartFileKind { kPng, kSvg };

// The kind by the file's extension (.png or .svg, any case); nothing for another.
std::optional<ChartFileKind> ChartFileKindOf(const std::string& path);

// Writes the chart of `data` (its newest bars, as the window first shows them) as `width` ×
// `height` pixels into `path`. Throws Error when the extension is neither .png nor .svg or the
// file cannot be written.
void WriteChartFile(const ChartData& data, const std::string& path, int width, int height);

}  // namespace qelvaro::gui
