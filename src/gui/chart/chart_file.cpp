/*
 * Renders a chart without a window. The path's extension selects PNG or SVG, and a Qt application
 * is created if the process has none. PaintChart then draws, with a freshly reset ChartView, into
 * a QImage or a QSvgGenerator, and any failure to write becomes an Error. The application made
 * here is never deleted and serves every later call in the process.
 */
#include "gui/chart/chart_file.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cctype>
#include <memory>

#include "core/error.h"
#include "gui/chart/chart_painter.h"

namespace qelvaro::gui {
namespace {

// A process without an application gets one for good, on the offscreen platform unless the
// environment names another: fonts and painting need it, a display does not.
void EnsureGuiApplication() {
    if (QCoreApplication::instance() != nullptr) return;
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // argc and argv are static because QGuiApplication keeps references to them for its whole
    // life.
    static int argc = 1;
    static char name[] = "qelvaro";
    static char* argv[] = {name, nullptr};
    // Qt's note that it picked a runtime folder of its own says nothing to a command-line user.
    static const QtMessageHandler previous = qInstallMessageHandler(
        [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
            // The static is initialised once, so the filter is installed once. Every other message
            // is passed to the handler that was in place before.
            if (message.startsWith(QStringLiteral("QStandardPaths: XDG_RUNTIME_DIR not set"))) return;
            if (previous != nullptr) previous(type, context, message);
        });
    static auto* application = new QGuiApplication(argc, argv);
    (void)application;
}

}  // namespace

std::optional<ChartFileKind> ChartFileKindOf(const std::string& path) {
    const auto dot = path.rfind('.');
    // A dot in a folder name does not count: "out.d/chart" has its last dot before the last slash
    // and gives nothing.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return std::nullopt;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (extension == "png") return ChartFileKind::kPng;
    if (extension == "svg") return ChartFileKind::kSvg;
    return std::nullopt;
}

void WriteChartFile(const ChartData& data, const std::string& path, int width, int height) {
    const auto kind = ChartFileKindOf(path);
    if (!kind) throw Error("不支持的图片类型：" + path + "（文件名应以 .png 或 .svg 结尾）");
    EnsureGuiApplication();
    ChartView view;
    view.Reset(static_cast<int>(data.bars.size()));
    const QString file = QString::fromStdString(path);
    const QRectF area(0, 0, width, height);
    bool written = false;
    if (*kind == ChartFileKind::kPng) {
        QImage image(width, height, QImage::Format_RGB32);
        {
            // The painter lives in its own block so that it ends, finishing its drawing on the
            // image, before the image is saved.
            QPainter painter(&image);
            PaintChart(painter, area, data, view);
        }
        written = image.save(file, "PNG");
    } else {
        QSvgGenerator generator;
        generator.setFileName(file);
        generator.setSize(QSize(width, height));
        generator.setViewBox(QRect(0, 0, width, height));
        generator.setTitle(QString::fromStdString(data.code + " K线图"));
        QPainter painter;
        if (painter.begin(&generator)) {
            PaintChart(painter, area, data, view);
            written = painter.end();
        }
        // An SVG file left empty counts as not written, even when the painter ended without
        // complaint.
        written = written && QFileInfo(file).size() > 0;
    }
    if (!written) throw Error("无法写入图片文件：" + path);
}

}  // namespace qelvaro::gui
