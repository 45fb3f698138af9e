// The program shell, the single-instance lock, the error report and the upgrade's Qt adapters.
#include "gui/program_shell.h"

#include <QApplication>
#include <QFont>
#include <QLibraryInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QTranslator>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <thread>

#include "core/settings.h"
#include "upgrade/restart.h"

namespace qelvaro::gui {
namespace {

ErrorReport& ErrorHook() {
    static ErrorReport hook;
    return hook;
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

bool InstallChineseTranslations() {
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    QLocale::setDefault(chinese);
    // Owned by the application, so that it serves as long as there are windows.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        return false;
    }
    return true;
}

void InstallSongFonts() {
    for (const char* name : {"宋体", "SimSun", "NSimSun", "新宋体"}) {
        QFont::insertSubstitution(QString::fromUtf8(name), QStringLiteral("AR PL UMing CN"));
    }
}

QFont SongFont(int pixels) {
    QFont font(QStringLiteral("宋体"));
    font.setPixelSize(pixels);
    return font;
}

void SetErrorReport(ErrorReport report) { ErrorHook() = std::move(report); }

void ReportError(const std::string& message) {
    if (ErrorHook()) {
        ErrorHook()(message);
        return;
    }
    QMessageBox box(QMessageBox::Critical, QApplication::applicationName(), Q(message), QMessageBox::Ok,
                    QApplication::activeWindow());
    box.exec();
}

bool AcquireInstanceLock(const std::string& name) {
    static std::map<std::string, int> held;
    if (held.count(name) != 0) return true;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;  // no lock to be had: run on our own
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Abstract namespace: a leading zero byte; the name vanishes with the last descriptor.
    const std::string key = "qelvaro-instance-" + std::to_string(::getuid()) + "-" + name;
    const std::size_t length = std::min(key.size(), sizeof(address.sun_path) - 1);
    std::memcpy(address.sun_path + 1, key.data(), length);
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0) {
        ::close(fd);
        return false;
    }
    held[name] = fd;
    return true;
}

std::string ExecutableFileName() {
    std::error_code error;
    const auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path.filename().string();
    return QApplication::applicationFilePath().section('/', -1).toStdString();
}

namespace {
std::string& InstanceNameOverride() {
    static std::string name;
    return name;
}
}  // namespace

std::string InstanceName() {
    return InstanceNameOverride().empty() ? ExecutableFileName() : InstanceNameOverride();
}

void SetInstanceName(std::string name) { InstanceNameOverride() = std::move(name); }

// ---- the upgrade's adapters ----

void QtEventQueue::Post(std::function<void()> event) {
    posted_.Push(std::move(event));
    QMetaObject::invokeMethod(&context_, [this] { posted_.RunOldest(ReportError); }, Qt::QueuedConnection);
}

void QtEventQueue::ProcessPending() {
    try {
        QCoreApplication::processEvents();
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

void QtEventQueue::WaitForPosted(std::chrono::milliseconds at_most) {
    // processEvents with a time limit never sleeps: it returns as soon as nothing is pending.
    // Without one, WaitForMoreEvents blocks until something arrives; a timer armed for `at_most`
    // bounds the sleep, and a posted event (or any window event) ends it earlier.
    QTimer wake;
    wake.setSingleShot(true);
    wake.start(static_cast<int>(at_most.count()));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

QtTimer::QtTimer(std::chrono::milliseconds interval, std::function<void()> on_timer) {
    timer_.setInterval(static_cast<int>(interval.count()));
    QObject::connect(&timer_, &QTimer::timeout, [on_timer = std::move(on_timer)] {
        try {
            on_timer();
        } catch (const std::exception& e) {
            ReportError(e.what());
        }
    });
}

// ---- the program shell ----

ProgramShell::ProgramShell() { Prepare(); }

ProgramShell::~ProgramShell() = default;

QIcon ProgramShell::ButtonIcon(int index) {
    // Pictures of our own, drawn once per index.
    static std::map<int, QIcon> cache;
    if (auto found = cache.find(index); found != cache.end()) return found->second;
    QPixmap pixmap(20, 20);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (index) {
        case 0: {  // screening: a magnifier over a rising line
            painter.setPen(QPen(QColor(0x1b, 0x7a, 0x2c), 2));
            painter.drawPolyline(QPolygon({QPoint(2, 17), QPoint(7, 11), QPoint(11, 14), QPoint(18, 4)}));
            painter.setPen(QPen(QColor(0x20, 0x50, 0xa0), 2));
            painter.drawEllipse(QPoint(8, 8), 5, 5);
            painter.drawLine(12, 12, 17, 17);
            break;
        }
        case 170: {  // stop: a red square
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0xd0, 0x30, 0x30));
            painter.drawRoundedRect(QRectF(3, 3, 14, 14), 2, 2);
            break;
        }
        case 27: {  // start: a green triangle
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x20, 0x9a, 0x40));
            painter.drawPolygon(QPolygon({QPoint(5, 3), QPoint(17, 10), QPoint(5, 17)}));
            break;
        }
        case 1: {  // export: a sheet with an arrow
            painter.setPen(QPen(QColor(0x50, 0x50, 0x50), 1));
            painter.setBrush(Qt::white);
            painter.drawRect(QRectF(3.5, 2.5, 11, 15));
            painter.setPen(QPen(QColor(0x20, 0x70, 0xc0), 2));
            painter.drawLine(9, 8, 9, 17);
            painter.drawLine(5, 13, 9, 17);
            painter.drawLine(13, 13, 9, 17);
            break;
        }
        case 3: {  // exit: a door
            painter.setPen(QPen(QColor(0x70, 0x40, 0x20), 1));
            painter.setBrush(QColor(0xc0, 0x80, 0x40));
            painter.drawRect(QRectF(4.5, 2.5, 10, 15));
            painter.setBrush(QColor(0xff, 0xe0, 0x40));
            painter.drawEllipse(QPointF(12, 10), 1.2, 1.2);
            break;
        }
        default: {  // information
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(0x20, 0x70, 0xd0));
            painter.drawEllipse(QRectF(1, 1, 18, 18));
            painter.setPen(QPen(Qt::white, 2));
            painter.drawLine(10, 8, 10, 15);
            painter.drawPoint(10, 5);
            break;
        }
    }
    painter.end();
    QIcon icon(pixmap);
    cache.emplace(index, icon);
    return icon;
}

void ProgramShell::Prepare() {
    // The program's own date and time texts are written and read as yyyy-MM-dd and HH:mm:ss
    // (app/clock.h) whatever the locale says: nothing to align here.
    upgrade_ = std::make_unique<upgrade::AutoUpgrade>(events_);
    upgrade_->Prepare();
    upgrade_->upgrader.request_shutdown = [this] {
        restart_requested_ = true;
        QCoreApplication::quit();
    };
}

void ProgramShell::Shutdown() {
    try {
        upgrade_->Shutdown();
    } catch (const std::exception&) {
        // The shutdown goes on whatever the node says.
    }
    upgrade::FinishShutdown();
}

}  // namespace qelvaro::gui
