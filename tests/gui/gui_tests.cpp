// The window program on the offscreen platform: creation from the settings file, the board
// field, the buttons through a run and a stop, the status bar, the export, the hidden
// single-stock analysis, the single-instance rule and the event gaps during a large run.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QTableView>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>

#include "core/clock.h"
#include "core/error.h"
#include "core/settings.h"
#include "gui/chart_window.h"
#include "gui/download_progress_window.h"
#include "gui/main_window.h"
#include "gui/program_shell.h"
#include "market/hosts.h"
#include "screening/run_settings.h"
#include "sim/market_model.h"
#include "sim/simulator.h"
#include "test_files.h"

namespace qelvaro::gui {
namespace {

namespace fs = std::filesystem;

// U turns the UTF-8 literals of this file, the Chinese captions among them, into QString.
QString U(const char* text) { return QString::fromUtf8(text); }

using testing::ReadFile;
using testing::ScratchFolder;
using testing::ScratchSettings;

// A settings file of its own for each test; records the reports that would otherwise end the
// process or open a message box.
class GuiTest : public ::testing::Test {
protected:
    // Every error report is appended to errors_, so a test can count reports and read their text.
    void SetUp() override {
        SetErrorReport([this](const std::string& message) { errors_.push_back(message); });
    }
    void TearDown() override {
        // The report is reset to an empty function, so a later report does not write into this
        // fixture after it is destroyed.
        SetErrorReport({});
    }
    // The text replaces this test's own settings file.
    void WriteSettings(const std::string& text) { testing::WriteFile(settings_.file(), text); }
    // A running simulated market of `stocks` stocks that the loaders use.
    void StartMarket(int stocks, int latency_ms = 0) {
        sim::FaultOptions faults;
        faults.latency_ms = latency_ms;
        // The numbers 7 and 250 are passed to GenerateSyntheticMarket unchanged; stocks sets how
        // many stocks it makes.
        market_ = std::make_unique<sim::MarketSimulator>(
            sim::GenerateSyntheticMarket(stocks, 7, 250, LocalNow().date), faults);
        market_->Start();
        const std::string url = market_->BaseUrl();
        // Unlike the chart tests, the store is left as LegacyServiceHosts sets it.
        hosts_ = LegacyServiceHosts(url);
    }
    // Filter texts that let every stock and every distance through.
    static void OpenFilter(MainWindow& form) {
        form.price_low->setText("0");
        form.price_high->setText("1000000");
        form.change_low->setText("-100");
        form.change_high->setText("100");
        form.distance_low->setText("-100000");
        form.distance_high->setText("100000");
        form.float_value_low->setText("0");
        form.float_value_high->setText("100000000");
        form.volume_ratio_low->setText("0");
        // Volume ratio and turnover get only a lower bound, and 0 lets every stock through.
        form.turnover_low->setText("0");
    }

    ScratchSettings settings_;
    ServiceHosts hosts_;  // the simulated market's, once started
    std::vector<std::string> errors_;
    std::unique_ptr<sim::MarketSimulator> market_;
};

// ---------------------------------------------------------------- window creation

using GuiWindow = GuiTest;

// The control that Tab moves to from `from` (disabled controls counted, as at rest only the
// enabled state differs): the next widget in the focus chain that takes Tab focus, is not hidden
// and is not a part of `from`; a part of a compound control stands for the control.
const QWidget* NextTabStop(const QWidget& window, const QWidget* from) {
    // The loop walks the focus chain from the widget after from and stops when it is back at from,
    // so it returns nullptr when no other widget qualifies.
    for (const QWidget* w = from->nextInFocusChain(); w != from; w = w->nextInFocusChain()) {
        // Widgets without Tab focus are skipped, as are widgets hidden relative to the window
        // (isVisibleTo works before the window is shown) and children of from itself.
        if (!(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(&window) || from->isAncestorOf(w)) continue;
        const QWidget* parent = w->parentWidget();
        // When the found widget's parent takes Tab focus and is not the window, the parent is
        // returned. For example, the line edit inside the editable board box counts as the board
        // box.
        if (parent != nullptr && parent != &window && (parent->focusPolicy() & Qt::TabFocus)) return parent;
        return w;
    }
    return nullptr;
}

TEST_F(GuiWindow, FilterFieldsComeFromTheSettingsFile) {
    struct Case {
        const char* name;
        const char* file;  // nullptr: no settings file
        std::vector<const char*> expected;  // price_low price_high change_low change_high distance_low distance_high float_value_low float_value_high volume_ratio_low turnover_low
    };
    // The cases show four rules. Spaces around a value are trimmed. An empty value stays empty
    // instead of taking the default. Section and key names match without regard to case. Bare "\n"
    // line ends are read as well as "\r\n".
    const Case cases[] = {
        {"no file", nullptr, {"0", "100", "0", "3", "1", "5", "0", "100", "1", "3"}},
        {"spaces around a value", "[RXGOPT]\r\nJGA= 12 \r\n", {"12", "100", "0", "3", "1", "5", "0", "100", "1", "3"}},
        {"empty value", "[RXGOPT]\r\nJGB=\r\n", {"0", "", "0", "3", "1", "5", "0", "100", "1", "3"}},
        {"lower-case keys, all set", "[rxgopt]\njga=1\njgb=2\nzfa=3\nzfb=4\nmda=5\nmdb=6\nsza=7\nszb=8\nlb=9\nhs=10\n",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is removed, so each case starts from no file or from exactly its own text.
        fs::remove(settings_.file());
        if (c.file != nullptr) WriteSettings(c.file);
        // The constructor reads the settings file into the fields.
        MainWindow form(nullptr, hosts_);
        // The fields are listed in the same order as the expected values of each case.
        const QLineEdit* fields[] = {form.price_low,  form.price_high,  form.change_low,  form.change_high, form.distance_low,
                                     form.distance_high, form.float_value_low, form.float_value_high, form.volume_ratio_low,  form.turnover_low};
        for (std::size_t i = 0; i < std::size(fields); ++i) {
            EXPECT_EQ(fields[i]->text().toStdString(), c.expected[i]) << fields[i]->objectName().toStdString();
        }
        // When no file existed, creating the window must not create one.
        EXPECT_FALSE(fs::exists(settings_.file()) && c.file == nullptr)
            << "creation writes nothing";
    }
}

TEST_F(GuiWindow, LayoutCaptionsAndInitialStates) {
    MainWindow form(nullptr, hosts_);
    EXPECT_EQ(form.windowTitle(), U("趋势QelvaroV2018.5"));
    EXPECT_EQ(form.size(), QSize(863, 520));
    struct ButtonCase {
        QPushButton* button;
        const char* caption;
        const char* hint;
        QRect geometry;
        bool enabled;
    };
    // Only the stop button starts out disabled. Each button's tooltip and status tip are the same
    // text.
    const ButtonCase buttons[] = {
        {form.screen_button, "一键选股", "根据趋势策略执行一键选股", QRect(6, 40, 109, 31), true},
        {form.stop_button, "终止", "终止程序执行", QRect(119, 40, 77, 31), false},
        {form.export_button, "收藏", "导出选股结果", QRect(200, 40, 77, 31), true},
        {form.exit_button, "退出", "退出程序", QRect(281, 40, 77, 31), true},
    };
    for (const ButtonCase& b : buttons) {
        SCOPED_TRACE(b.caption);
        EXPECT_EQ(b.button->text(), U(b.caption));
        EXPECT_EQ(b.button->geometry(), b.geometry);
        EXPECT_EQ(b.button->isEnabled(), b.enabled);
        EXPECT_EQ(b.button->toolTip(), U(b.hint));
        EXPECT_EQ(b.button->statusTip(), U(b.hint));
    }
    // Keyboard order of the buttons and the filter fields.
    const QWidget* order[] = {form.screen_button, form.stop_button, form.exit_button, form.export_button, form.price_low,
                              form.price_high,    form.change_low,    form.change_high,    form.distance_low,    form.distance_high,
                              form.volume_ratio_low,    form.turnover_low,    form.float_value_low,    form.float_value_high,    form.board_box, form.date_field};
    // Each pair checks one Tab step; the successor of the last widget is not checked.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) {
        EXPECT_EQ(NextTabStop(form, order[i]), order[i + 1]) << i;
    }
    EXPECT_EQ(form.top_panel->height(), 81);
    EXPECT_EQ(form.filter_panel->height(), 113);
    EXPECT_EQ(form.progress_pane->width(), 319);
    EXPECT_EQ(form.board_box->width(), 170);
    EXPECT_EQ(form.result_count->text(), U("合计：0"));
    EXPECT_EQ(form.disclaimer->text(),
              U("特别声明:选股结果仅供参考，不作为投资者交易的依据，投资者据此操作，风险自担。"));
    // The hidden single-stock controls.
    EXPECT_TRUE(form.analysis_code->isHidden());
    EXPECT_TRUE(form.analysis_button->isHidden());
    EXPECT_TRUE(form.analysis_grid->isHidden());
    EXPECT_TRUE(form.analysis_log->isHidden());
    EXPECT_EQ(form.analysis_code->text(), QStringLiteral("600789"));

    // The bar's hot spot collapses the filter area and restores it.
    form.show();
    QTest::mouseClick(form.filter_toggle, Qt::LeftButton);
    EXPECT_FALSE(form.filter_panel->isVisible());
    QTest::mouseClick(form.filter_toggle, Qt::LeftButton);
    EXPECT_TRUE(form.filter_panel->isVisible());
}

TEST_F(GuiWindow, TypingIntoTheBoardFieldChangesNothing) {
    MainWindow form(nullptr, hosts_);
    form.show();
    // The text shown at first is not one of the four items listed below, and typing into the field
    // leaves it as it is.
    EXPECT_EQ(form.board_box->currentText(), U("所有板块"));
    form.board_box->setFocus();
    QTest::keyClicks(form.board_box, "abc123");
    QTest::keyClick(form.board_box, Qt::Key_Backspace);
    QTest::keyClick(form.board_box, Qt::Key_Delete);
    QTest::keyClicks(form.board_box->lineEdit(), "xyz");
    QTest::keyClick(form.board_box->lineEdit(), Qt::Key_Backspace);
    EXPECT_EQ(form.board_box->currentText(), U("所有板块"));
    QStringList items;
    for (int i = 0; i < form.board_box->count(); ++i) items << form.board_box->itemText(i);
    EXPECT_EQ(items, (QStringList{U("所有股票"), U("上证A股"), U("深证A股"), U("创业板块")}));
    // Only choosing from the list changes the current text.
    form.board_box->setCurrentIndex(1);  // chosen from the list
    EXPECT_EQ(form.board_box->currentText(), U("上证A股"));
}

TEST_F(GuiWindow, StatusBarFollowsHintsStatusTextAndWorkerProgress) {
    MainWindow form(nullptr, hosts_);
    form.show();
    QEvent enter(QEvent::Enter);
    // An Enter event on a button shows its status tip in the status bar, and Leave clears it.
    QApplication::sendEvent(form.screen_button, &enter);
    EXPECT_EQ(form.StatusText(), U("根据趋势策略执行一键选股"));
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(form.screen_button, &leave);
    EXPECT_EQ(form.StatusText(), QString());
    QApplication::sendEvent(form.result_grid, &enter);
    EXPECT_EQ(form.StatusText(), U("选股数据显示窗口"));

    // Text set through ShowStatus is read back unchanged.
    form.ShowStatus("正在初始化数据，请稍候......");
    EXPECT_EQ(form.StatusText(), U("正在初始化数据，请稍候......"));

    // A worker's value reaches the pane when the window next processes its events.
    std::thread worker([&form] {
        form.ShowProgress(17);
        form.ShowProgress(42);
    });
    worker.join();
    QCoreApplication::processEvents();
    EXPECT_EQ(form.ProgressValue(), 42);
    // The pane shows the value as a whole number with a percent sign.
    EXPECT_EQ(form.progress_pane->text(), QStringLiteral("42%"));
}

TEST_F(GuiWindow, ExitAndCloseEndTheWindow) {
    MainWindow form(nullptr, hosts_);
    form.show();
    QTest::mouseClick(form.exit_button, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible()) << "the exit button closes the window, which ends the program";
    // After the exit button closes the window, the run flag is off.
    EXPECT_FALSE(form.Run().Controls().run_enabled) << "closing clears the run flag first";
    form.show();
    // Closing the window again after showing it also hides it.
    form.close();
    EXPECT_FALSE(form.isVisible());
}

// ---------------------------------------------------------------- screening

using GuiScreening = GuiTest;

TEST_F(GuiScreening, ButtonsThroughARunAndThroughAStop) {
    // The market has 60 stocks and a 5 ms delay on each request, so a run lasts long enough for 5
    // ms timers to fire during it.
    StartMarket(60, 5);
    MainWindow form(nullptr, hosts_);
    form.show();
    OpenFilter(form);

    // A run that ends by itself: during it the buttons are swapped.
    bool seen_running = false;
    // OnScreen returns only after the run, but the probe's timer fires during it, so the window
    // processes events while the run is under way.
    QTimer probe;
    probe.setInterval(5);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!form.screen_button->isEnabled()) {
            seen_running = true;
            EXPECT_TRUE(form.stop_button->isEnabled());
            EXPECT_EQ(form.stop_button->text(), U("终止"));
        }
    });
    probe.start();
    // While the screen button is disabled, the stop button is enabled and reads "终止"; afterwards
    // the two return to their resting states.
    form.OnScreen();
    probe.stop();
    EXPECT_TRUE(seen_running);
    EXPECT_TRUE(form.screen_button->isEnabled());
    EXPECT_FALSE(form.stop_button->isEnabled());
    EXPECT_EQ(form.stop_button->text(), U("终止"));
    // The message is only streamed when the expectation fails, so front() is read only when
    // errors_ has an entry.
    EXPECT_TRUE(errors_.empty()) << errors_.front();

    // The grid shows the grid's table with its count in the footer; the filter texts were saved.
    const int rows = static_cast<int>(form.Tables().grid.RecordCount());
    EXPECT_GT(rows, 0);
    EXPECT_EQ(form.result_grid_scroll->model()->rowCount(), rows);
    EXPECT_EQ(form.result_count->text(), U("合计：") + QString::number(rows));
    EXPECT_EQ(form.result_grid_fixed->model()->headerData(0, Qt::Horizontal).toString(), U("代码"));
    EXPECT_FALSE(form.result_grid_fixed->isColumnHidden(0));
    EXPECT_TRUE(form.result_grid_fixed->isColumnHidden(2));
    EXPECT_TRUE(form.result_grid_scroll->isColumnHidden(0));
    EXPECT_EQ(form.result_grid_scroll->columnWidth(2), 1124);
    EXPECT_EQ(form.result_grid_fixed->columnWidth(0), 104);
    EXPECT_EQ(form.result_grid_fixed->columnWidth(1), 106);
    // JGB is the key that holds the upper price field, as the settings test shows, and it is
    // written with the filter texts during the run.
    EXPECT_EQ(ReadSetting("RXGOPT", "JGB", ""), "1000000");
    EXPECT_EQ(form.ProgressValue(), 100);
    // The status bar says how the run ended.
    const QString done = U("选股完成：分析") + QString::number(form.Tables().universe.Rows().size()) + U("只，选出") +
                         QString::number(rows) + U("只，用时");
    EXPECT_TRUE(form.StatusText().startsWith(done)) << form.StatusText().toStdString();
    EXPECT_TRUE(form.StatusText().endsWith(U("秒"))) << form.StatusText().toStdString();

    // A stopped run: "终止" pressed while it runs.
    bool pressed = false;
    QTimer stopper;
    stopper.setInterval(5);
    // The stop button is clicked once, at the first tick that finds it enabled. Right away it is
    // disabled again, relabelled "开启" and given the matching tooltip.
    QObject::connect(&stopper, &QTimer::timeout, [&] {
        if (!pressed && form.stop_button->isEnabled()) {
            pressed = true;
            QTest::mouseClick(form.stop_button, Qt::LeftButton);
            EXPECT_FALSE(form.stop_button->isEnabled());
            EXPECT_EQ(form.stop_button->text(), U("开启"));
            EXPECT_EQ(form.stop_button->toolTip(), U("开启程序"));
        }
    });
    stopper.start();
    form.OnScreen();
    stopper.stop();
    EXPECT_TRUE(pressed);
    EXPECT_TRUE(form.screen_button->isEnabled());
    EXPECT_FALSE(form.stop_button->isEnabled());
    EXPECT_EQ(form.stop_button->text(), U("开启"));
    // After a stop the run flag stays off and the status line says that the run was stopped.
    EXPECT_FALSE(form.Run().Controls().run_enabled);
    EXPECT_TRUE(form.StatusText().startsWith(U("已终止：分析"))) << form.StatusText().toStdString();

    // The next run sets the run flag again and the stop button reads "终止".
    bool relabelled = false;
    QTimer again;
    again.setInterval(5);
    QObject::connect(&again, &QTimer::timeout, [&] {
        // This is set once the stop button is seen enabled with its "终止" label again during the
        // third run.
        if (form.stop_button->isEnabled() && form.stop_button->text() == U("终止")) relabelled = true;
    });
    again.start();
    form.OnScreen();
    again.stop();
    EXPECT_TRUE(relabelled);
    // Starting a run turns the run flag back on.
    EXPECT_TRUE(form.Run().Controls().run_enabled);
    EXPECT_TRUE(errors_.empty());
}

TEST_F(GuiScreening, ClosingTheWindowDuringARunEndsTheRunAndItsWorkers) {
    // The market has 40 stocks and a 10 ms delay on each request, so the closer's timer fires
    // while the run is under way.
    StartMarket(40, 10);
    MainWindow form(nullptr, hosts_);
    form.show();
    OpenFilter(form);
    bool closed = false;
    QTimer closer;
    closer.setInterval(5);
    QObject::connect(&closer, &QTimer::timeout, [&] {
        if (!closed && !form.screen_button->isEnabled()) {
            closed = true;
            // Closing the window clears the run flag at once, inside the timer's slot.
            form.close();
            EXPECT_FALSE(form.Run().Controls().run_enabled);
        }
    });
    closer.start();
    form.OnScreen();  // returns once the run has stopped and its workers have ended
    closer.stop();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(form.isVisible());
    // Counted is 0 after OnScreen returns, and the screen button is enabled again.
    EXPECT_EQ(form.Run().Counted(), 0);
    EXPECT_TRUE(form.screen_button->isEnabled());
}

TEST_F(GuiScreening, AFilterTextThatIsNoNumberGoesToTheErrorReport) {
    StartMarket(10);
    MainWindow form(nullptr, hosts_);
    form.price_low->setText(U("abc"));
    // The text "abc" in the lower price field gives exactly one error report, and no rows reach
    // the grid.
    form.OnScreen();
    ASSERT_EQ(errors_.size(), 1u);
    EXPECT_TRUE(form.screen_button->isEnabled());
    EXPECT_FALSE(form.stop_button->isEnabled());
    EXPECT_EQ(form.Tables().grid.RecordCount(), 0u);
    EXPECT_EQ(ReadSetting("RXGOPT", "JGA", ""), "abc") << "saved before the conversion";
}

TEST_F(GuiScreening, TheDateFieldIsSavedWithTheFilterAndADayThatCannotBeScreenedIsReported) {
    // RQ is the key that holds the date field.
    WriteSettings("[RXGOPT]\nRQ=2018-04-20\n");
    hosts_.store.path = settings_.folder() / "bars.sqlite";  // made in code: not enabled
    MainWindow form(nullptr, hosts_);
    EXPECT_EQ(form.date_field->text(), U("2018-04-20"));
    struct Case {
        const char* text;
        std::string reported;
    };
    // The cases are a day after today, a text that is no date, and a valid past day that needs the
    // store, which is not enabled. Each gives one report, and the report names its reason.
    const Case cases[] = {
        {"2999-01-01", "在今天之后"},
        {"前天", "不是有效的日期"},
        {"2018-04-20", hosts_.store.path.string() + " 未启用"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        errors_.clear();
        form.date_field->setText(U(c.text));
        form.OnScreen();
        ASSERT_EQ(errors_.size(), 1u);
        EXPECT_NE(errors_.front().find(c.reported), std::string::npos) << errors_.front();
        EXPECT_EQ(ReadSetting("RXGOPT", "RQ", ""), c.text) << "saved as typed, as the filter fields are";
        EXPECT_TRUE(form.screen_button->isEnabled());
        EXPECT_EQ(form.Tables().grid.RecordCount(), 0u);
    }
    EXPECT_FALSE(fs::exists(hosts_.store.path)) << "no store is made for a day";
}

// ---------------------------------------------------------------- export

using GuiExport = GuiTest;

// ---------------------------------------------------------------- the chart from the grid

using GuiChartOpen = GuiTest;

// Only visible top-level chart windows count, so a window that has closed but still exists is left
// out.
std::vector<ChartWindow*> ChartWindows() {
    std::vector<ChartWindow*> found;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* chart = dynamic_cast<ChartWindow*>(widget); chart != nullptr && chart->isVisible()) {
            found.push_back(chart);
        }
    }
    return found;
}

TEST_F(GuiChartOpen, EnterOrDoubleClickOnAResultRowOpensThatStocksChartOnce) {
    // Row 0's code and name are read from the fixed view's first two columns; the chart's title is
    // expected to be built from them.
    StartMarket(20);
    MainWindow form(nullptr, hosts_);
    form.show();
    OpenFilter(form);
    form.OnScreen();
    const QAbstractItemModel* model = form.result_grid_fixed->model();
    ASSERT_GT(model->rowCount(), 0);
    const QString code = model->index(0, 0).data().toString();
    const QString name = model->index(0, 1).data().toString();

    form.result_grid_fixed->setFocus();
    form.result_grid_fixed->setCurrentIndex(model->index(0, 0));
    // Return on the current row opens exactly one chart window.
    QTest::keyClick(form.result_grid_fixed, Qt::Key_Return);
    ASSERT_EQ(ChartWindows().size(), 1u);
    ChartWindow* chart = ChartWindows().front();
    EXPECT_EQ(chart->windowTitle(), code + U(" ") + name + U(" K线图"));

    // A double-click on the same row brings up the same window.
    const QRect cell = form.result_grid_scroll->visualRect(model->index(0, 2));
    // A double-click on a cell of the same row in the scrolling view brings up the same window, so
    // the count stays at one.
    QTest::mouseDClick(form.result_grid_scroll->viewport(), Qt::LeftButton, Qt::NoModifier, cell.center());
    EXPECT_EQ(ChartWindows().size(), 1u);

    QElapsedTimer waited;
    waited.start();
    // The wait ends when the chart has loaded, when its message no longer starts with "正在" (a
    // failure message), or after 30 s.
    while (!chart->Loaded() && chart->Message().startsWith(U("正在")) && waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_TRUE(chart->Loaded()) << chart->Message().toStdString();
    EXPECT_EQ(chart->Data()->code, code.toStdString());

    // Closing the main window closes its charts.
    form.close();
    // Closing the main window also hides its chart windows.
    EXPECT_TRUE(ChartWindows().empty());
}

TEST_F(GuiExport, NothingToExportShowsTheMessageAndNoDialog) {
    MainWindow form(nullptr, hosts_);
    std::vector<QString> messages;
    int dialogs = 0;
    // The message box and the save dialog are replaced by recorders, so nothing modal opens during
    // the test.
    form.SetMessageBox([&](QWidget*, const QString& text) { messages.push_back(text); });
    form.SetSaveDialog([&](QWidget*, const QString&) -> std::optional<SaveChoice> {
        ++dialogs;
        return std::nullopt;
    });
    form.OnExport();
    ASSERT_EQ(messages.size(), 1u);
    // The expected message starts with a carriage return.
    EXPECT_EQ(messages[0], U("\r提示信息：没有可导出的数据,请复核!......"));
    EXPECT_EQ(dialogs, 0);
}

TEST_F(GuiExport, WritesTheChosenFormUnderTheReplacedExtension) {
    StartMarket(40);
    MainWindow form(nullptr, hosts_);
    OpenFilter(form);
    form.OnScreen();
    ASSERT_GT(form.Tables().grid.RecordCount(), 0u);
    const auto rows = form.Tables().grid.Rows();
    // Cell 0 of the grid's first row holds a std::string, the code, which the web page must
    // contain.
    const std::string first_code = std::get<std::string>(rows.front()[0]);

    struct Case {
        const char* name;
        std::optional<SaveChoice> choice;
        const char* written;  // nullptr: nothing
        std::string head;     // the file's first bytes
    };
    const fs::path dir = settings_.folder();
    // Choice 1 writes a spreadsheet and choice 2 a web page. The chosen extension is replaced
    // (.doc becomes .xls, .htm becomes .html), and a name without one gets .xls appended. A
    // cancelled dialog writes nothing. Each written file is checked only against its first bytes.
    const Case cases[] = {
        {"spreadsheet, another extension", SaveChoice{(dir / "report.doc").string(), 1}, "report.xls",
         std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8)},
        {"spreadsheet, no extension", SaveChoice{(dir / "2018-05-14日选股数据").string(), 1}, "2018-05-14日选股数据.xls",
         std::string("\xD0\xCF\x11\xE0", 4)},
        {"web page", SaveChoice{(dir / "page.htm").string(), 2}, "page.html", "<"},
        {"cancelled", std::nullopt, nullptr, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString proposed;
        // The entries of the folder are counted before the export, so a cancelled export must
        // leave the count unchanged.
        const auto before = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
        form.SetSaveDialog([&](QWidget*, const QString& name) {
            proposed = name;
            return c.choice;
        });
        form.OnExport();
        // The name proposed to the dialog is today's date from FormatDate followed by a fixed
        // suffix.
        EXPECT_EQ(proposed.toStdString(), FormatDate(LocalNow().date) + "日选股数据");
        if (c.written == nullptr) {
            EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), before);
            continue;
        }
        const fs::path file = dir / fs::u8path(c.written);
        ASSERT_TRUE(fs::exists(file));
        const std::string bytes = ReadFile(file);
        EXPECT_EQ(bytes.substr(0, c.head.size()), c.head);
        if (c.head == "<") {
            EXPECT_NE(bytes.find(first_code), std::string::npos);
        }
    }
    // The names typed into the dialog are never written; only their replacements are.
    EXPECT_FALSE(fs::exists(dir / "report.doc"));
    EXPECT_FALSE(fs::exists(dir / "page.htm"));

    // A file that cannot be written goes to the error report.
    form.SetSaveDialog([&](QWidget*, const QString&) {
        return std::optional<SaveChoice>(SaveChoice{(dir / "no-such-folder" / "x.xls").string(), 1});
    });
    form.OnExport();
    // The earlier cases made no reports, so the unwritable path gives exactly one.
    EXPECT_EQ(errors_.size(), 1u);
}

// ---------------------------------------------------------------- hidden single-stock analysis

using GuiAnalysis = GuiTest;

TEST_F(GuiAnalysis, ShortcutRevealsTheControlsAndButton1FillsTableAndLog) {
    StartMarket(5);
    MainWindow form(nullptr, hosts_);
    form.show();
    form.activateWindow();
    // The window must be active before the shortcut is sent, so the key press reaches it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    // Ctrl+Shift+F12 shows the hidden analysis controls, and the same keys hide them again at the
    // end.
    QTest::keyClick(&form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(form.analysis_code->isVisible());
    EXPECT_TRUE(form.analysis_button->isVisible());
    EXPECT_TRUE(form.analysis_grid->isVisible());
    EXPECT_TRUE(form.analysis_log->isVisible());

    const std::string code = market_->market().stocks().front().code;
    form.analysis_code->setText(QString::fromStdString(code));
    form.analysis_log->setPlainText(QStringLiteral("old line"));
    QTest::mouseClick(form.analysis_button, Qt::LeftButton);
    EXPECT_TRUE(errors_.empty());
    const QStringList lines = form.analysis_log->toPlainText().split('\n');
    ASSERT_GE(lines.size(), 2);
    // The log's first line holds two compact dates, the analysis start from the settings moved
    // back two months and today; the last line reports the time taken. The old text is cleared
    // first.
    EXPECT_EQ(lines.front(), QString::fromStdString(FormatCompactDate(AddMonths(AnalysisStartDateFromSettings(), -2)) + "," +
                                                    FormatCompactDate(LocalNow().date)));
    EXPECT_TRUE(lines.back().startsWith(U("执行耗时"))) << lines.back().toStdString();
    EXPECT_FALSE(form.analysis_log->toPlainText().contains(QStringLiteral("old line")));
    EXPECT_GT(form.StockAnalysisTable().RecordCount(), 0u);
    // The analysis grid shows every record of the analysis table, with the date column first.
    EXPECT_EQ(form.analysis_grid->model()->rowCount(), static_cast<int>(form.StockAnalysisTable().RecordCount()));
    EXPECT_EQ(form.analysis_grid->model()->headerData(0, Qt::Horizontal).toString(), U("日期"));

    // A code the services do not know: no rows, the date line and the time line.
    form.analysis_code->setText(QStringLiteral("999999"));
    QTest::mouseClick(form.analysis_button, Qt::LeftButton);
    // For a code the market does not know, the log has only its two lines and the grid is empty.
    EXPECT_EQ(form.analysis_log->toPlainText().split('\n').size(), 2);
    EXPECT_EQ(form.analysis_grid->model()->rowCount(), 0);

    QTest::keyClick(&form, Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_TRUE(form.analysis_grid->isHidden());
}

// ---------------------------------------------------------------- program shell and upgrade adapters

using GuiUpgrade = GuiTest;

TEST_F(GuiUpgrade, DataModuleTimersQueueAndProgressWindow) {
    // QSRQ sets the analysis start date that the window reads.
    WriteSettings("[RXGOPT]\nQSRQ=2018-01-15\n");
    ProgramShell shell;
    {
        // With a shell, the window creates its upgrade timers: a check every 1000 ms and an idle
        // timer of 60000 ms. The block ends the window before the shell's events are tested.
        MainWindow form(&shell, hosts_);
        EXPECT_EQ(form.AnalysisStart(), Date(std::chrono::year(2018), std::chrono::month(1), std::chrono::day(15)));
        ASSERT_TRUE(form.upgrade_check_timer && form.upgrade_idle_timer);
        EXPECT_EQ(form.upgrade_check_timer->Interval(), 1000);
        EXPECT_EQ(form.upgrade_idle_timer->Interval(), 60000);
        EXPECT_TRUE(form.upgrade_check_timer->Running());
        EXPECT_TRUE(form.upgrade_idle_timer->Running());
        // The first tick runs the check once (no node configured: no attempt) and stops its timer.
        EXPECT_TRUE(QTest::qWaitFor([&] { return !form.upgrade_check_timer->Running(); }, 10000));
        EXPECT_EQ(shell.Upgrade().StepsUnderWay(), 0);
        EXPECT_TRUE(form.upgrade_idle_timer->Running());
        // A progress report without a progress window is ignored.
        shell.Upgrade().OnDownloadProgress(10, 5);
        EXPECT_EQ(shell.Upgrade().ProgressView(), nullptr);
    }

    // Events posted from another thread run on the GUI thread; a failure goes to the error report.
    std::vector<std::thread::id> ran_on;
    std::thread poster([&] {
        // Posting from another thread only queues the function. It runs on the thread that calls
        // ProcessPending, here the GUI thread, and an Error thrown inside it reaches the error
        // report with its message.
        shell.Events().Post([&] { ran_on.push_back(std::this_thread::get_id()); });
        shell.Events().Post([] { throw Error("event failed"); });
    });
    poster.join();
    shell.Events().ProcessPending();
    EXPECT_EQ(ran_on, std::vector<std::thread::id>{std::this_thread::get_id()});
    EXPECT_EQ(errors_, std::vector<std::string>{"event failed"});

    // The upgrade's restart request ends the event loop, for the normal shutdown to follow.
    EXPECT_FALSE(shell.RestartRequested());
    // The zero-delay timer fires once exec has started its loop. request_shutdown ends that loop
    // with exit code 0, and the shell records the restart request.
    QTimer::singleShot(0, [&] { shell.Upgrade().upgrader.request_shutdown(); });
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_TRUE(shell.RestartRequested());
}

// While the upgrade waits on the node, the GUI thread sleeps: until something is posted, at most
// for the limit it gives (a wait that returns at once would spin the processor).
TEST_F(GuiUpgrade, WaitingForPostedEventsSleepsUntilOneComesOrTheLimit) {
    ProgramShell shell;
    // Anything already queued is drained, so the waits below start from an empty queue.
    shell.Events().ProcessPending();
    // Nothing is posted: a stray event of the loop may end a wait early, but the waits of half a
    // second are few (a wait that does not sleep returns thousands of times).
    QElapsedTimer waited;
    waited.start();
    int waits = 0;
    // For half a second the test calls waits of 500 ms each. A wait that slept would return at
    // most a few times, while one that returned at once would be called thousands of times.
    while (waited.elapsed() < 500) {
        shell.Events().WaitForPosted(std::chrono::milliseconds(500));
        ++waits;
    }
    EXPECT_LE(waits, 10);

    bool ran = false;
    // The event is posted 50 ms into the waits.
    std::thread poster([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        shell.Events().Post([&] { ran = true; });
    });
    waited.restart();
    while (!ran && waited.elapsed() < 60000) shell.Events().WaitForPosted(std::chrono::seconds(60));
    poster.join();
    shell.Events().ProcessPending();
    EXPECT_TRUE(ran);
    EXPECT_LT(waited.elapsed(), 60000) << "a posted event ends the wait";
}

TEST_F(GuiUpgrade, ProgressWindowLayout) {
    DownloadProgressWindow form;
    using L = DownloadProgressLayout;
    EXPECT_EQ(form.windowTitle(), U("提示信息"));
    // The window has a fixed size of 446 × 91, without close or minimize/maximize buttons, a
    // 12-pixel font and a white background.
    EXPECT_EQ(form.size(), QSize(446, 91));
    EXPECT_FALSE(form.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinMaxButtonsHint);
    EXPECT_EQ(form.font().pixelSize(), 12);
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(Qt::white));
    EXPECT_EQ(form.notice_label->pos(), QPoint(L::kNoticeLeft, L::kNoticeTop));
    EXPECT_EQ(form.progress_bar->geometry(), QRect(21, 48, 404, 17));
    // The rest of the test goes through the upgrade's DownloadProgressView interface, as the
    // upgrade uses it.
    upgrade::DownloadProgressView& as_seen = form;
    as_seen.SetNotice("正在下载新版本");
    as_seen.Show();
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.isModal());
    EXPECT_EQ(form.notice_label->text(), U("正在下载新版本"));
    // SetProgress takes the total first and then the amount done, giving a maximum of 8 and a
    // value of 3.
    as_seen.SetProgress(8, 3);
    EXPECT_EQ(form.progress_bar->maximum(), 8);
    EXPECT_EQ(form.progress_bar->value(), 3);
    as_seen.Close();
    EXPECT_FALSE(form.isVisible());
}

// ---------------------------------------------------------------- single instance

// True while some process holds the instance lock of `name`.
bool LockHeld(const std::string& name) {
    // The check tries to bind a Unix socket in the abstract namespace. address{} zeroes sun_path,
    // and the key is copied from byte 1, so the name starts with a zero byte. A failed bind means
    // another process holds the name; a successful bind is released when the socket is closed.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string key = "qelvaro-instance-" + std::to_string(::getuid()) + "-" + name;
    std::memcpy(address.sun_path + 1, key.data(), key.size());
    // The length covers only the leading zero byte and the key, because the given length defines
    // an abstract name and no terminating zero is counted.
    const auto size = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());
    const bool held = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), size) != 0;
    ::close(fd);
    return held;
}

bool WaitForLock(const std::string& name, QProcess& process) {
    // The lock is polled up to 3000 times, about 10 ms apart, so about 30 s; the wait gives up
    // early once the process has ended.
    for (int i = 0; i < 3000; ++i) {
        if (LockHeld(name)) return true;
        if (process.state() == QProcess::NotRunning) return false;
        process.waitForFinished(10);
    }
    return false;
}

class Program {
public:
    // The program starts with --config pointing at the given settings file, with its error output
    // forwarded to this test's own.
    Program(const fs::path& binary, const fs::path& settings) {
        process.setProgram(QString::fromStdString(binary.string()));
        process.setArguments({QStringLiteral("--config"), QString::fromStdString(settings.string())});
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start();
        process.waitForStarted();
    }
    // A copy still running when the test ends is killed and waited for, so no copy outlives the
    // test.
    ~Program() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    QProcess process;
};

TEST(GuiInstance, ASecondCopyUnderTheSameNameExitsZeroAnotherNameRuns) {
    ScratchFolder scratch;
    // Names of this test's own, so that a qelvaro the user runs (or another copy of this suite)
    // holds no lock it meets.
    const std::string name = "qelvaro-test-" + std::to_string(::getpid());
    const std::string other_name = name + "-second";
    const fs::path binary = scratch.path() / name;
    const fs::path renamed = scratch.path() / other_name;
    // The lock is named after the program's file name, so two copies of the same program under
    // different names take different locks.
    fs::copy_file(QELVARO_GUI_PROGRAM, binary);
    fs::copy_file(QELVARO_GUI_PROGRAM, renamed);
    const fs::path settings = scratch.path() / "ConSetIni.DLL";
    ASSERT_FALSE(LockHeld(name));

    Program first(binary, settings);
    ASSERT_TRUE(WaitForLock(name, first.process));

    Program second(binary, settings);
    // A second copy under the same name exits by itself, normally and with code 0, while the first
    // keeps running.
    ASSERT_TRUE(second.process.waitForFinished(30000));
    EXPECT_EQ(second.process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.process.exitCode(), 0);
    EXPECT_EQ(first.process.state(), QProcess::Running);

    // A copy under the other name takes its own lock and runs beside the first, using the same
    // settings file.
    Program other(renamed, settings);
    EXPECT_TRUE(WaitForLock(other_name, other.process));
    EXPECT_EQ(other.process.state(), QProcess::Running);
    EXPECT_EQ(first.process.state(), QProcess::Running);
}

// ---------------------------------------------------------------- language

// Run with LANG=C: Qt's own dialogs speak Chinese all the same, as the program installs Qt's
// Chinese translations before any window (this test program's main does as the program does).
TEST(GuiLanguage, QtsOwnDialogsSpeakChineseWhateverTheSystemLanguage) {
    EXPECT_EQ(qgetenv("LANG"), QByteArray("C")) << "the test runs under a system language other than Chinese";
    for (const char* source : {"Look in:", "File &name:", "Files of type:"}) {
        // A translation differing from its source shows that Qt's file dialog translations are
        // installed.
        const QString translated = QCoreApplication::translate("QFileDialog", source);
        EXPECT_NE(translated, QString::fromUtf8(source)) << source;
    }
    EXPECT_EQ(QLocale().language(), QLocale::Chinese);

    QFileDialog dialog;
    // The non-native dialog is used so that Qt's own widgets exist and can be found by their
    // object names.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    const auto* look_in = dialog.findChild<QLabel*>(QStringLiteral("lookInLabel"));
    ASSERT_NE(look_in, nullptr);
    EXPECT_EQ(look_in->text(), U("查找范围：")) << "Look in:";
    const auto* buttons = dialog.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
    ASSERT_NE(buttons, nullptr);
    const QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(cancel->text().contains(U("取消"))) << cancel->text().toStdString();
}

TEST(GuiLanguage, HelpTellsTheOptionsInChineseAndOpensNoWindow) {
    for (const char* flag : {"--help", "-h"}) {
        QProcess program;
        // The child inherits this process's environment, including QT_QPA_PLATFORM set in main.
        program.start(QString::fromUtf8(QELVARO_GUI_PROGRAM), {QString::fromUtf8(flag)});
        ASSERT_TRUE(program.waitForFinished(30000)) << flag;
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 0) << flag;
        const QString help = QString::fromUtf8(program.readAllStandardOutput());
        // The help text must mention each of these words and options.
        for (const char* told : {"用法", "示例", "--config", "--demo", "--autorun", "--chart", "--help"}) {
            EXPECT_TRUE(help.contains(U(told))) << flag << " lacks " << told << ":\n" << help.toStdString();
        }
    }
}

// ---------------------------------------------------------------- event gaps during a large run

using GuiBenchmark = GuiTest;

TEST_F(GuiBenchmark, WindowProcessesEventsThroughoutARunOverThreeThousandStocks) {
    // The market has 3000 stocks and a 1 ms delay on each request.
    StartMarket(3000, 1);
    MainWindow form(nullptr, hosts_);
    form.show();
    OpenFilter(form);
    QElapsedTimer clock;
    qint64 last = -1;
    qint64 largest = 0;
    qint64 largest_at = 0;
    QString largest_after;  // the status line when the largest gap ended
    // Once the quote list is in (its status line seen), the loops over the stocks run.
    bool list_loaded = false;
    qint64 largest_in_loops = 0;
    long ticks = 0;
    QTimer tick;
    // A precise 1 ms timer fires only when the GUI thread processes events, so the time between
    // two ticks measures the longest stretch without event processing.
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        // For the largest gap so far, its length, the time it ended and the status line at that
        // moment are kept.
        if (last >= 0 && now - last > largest) {
            largest = now - last;
            largest_at = now;
            largest_after = form.StatusText();
        }
        // list_loaded is tested before it is updated, so the gap that ends at the tick which first
        // sees the quote-list status line is not counted among the loop gaps.
        if (list_loaded && last >= 0) largest_in_loops = std::max(largest_in_loops, now - last);
        list_loaded = list_loaded || form.StatusText().startsWith(U("获取记录数"));
        last = now;
        ++ticks;
    });
    clock.start();
    tick.start();
    form.OnScreen();
    tick.stop();
    const double seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    const double largest_ms = static_cast<double>(largest) / 1e6;
    std::cout << "[ gaps     ] run over 3000 stocks: " << seconds << " s, " << ticks
              << " timer ticks processed, largest gap between processed events " << largest_ms << " ms, "
              << form.Tables().grid.RecordCount() << " rows; it ended at " << static_cast<double>(largest_at) / 1e9
              << " s with the status line \"" << largest_after.toStdString() << "\"; largest gap after the quote list "
              << static_cast<double>(largest_in_loops) / 1e6 << " ms" << std::endl;
    // Both gaps are also recorded as test properties in the test report.
    RecordProperty("largest_gap_after_quote_list_ms", std::to_string(static_cast<double>(largest_in_loops) / 1e6));
    RecordProperty("largest_gap_ms", std::to_string(largest_ms));
    EXPECT_TRUE(errors_.empty());
    EXPECT_GT(ticks, 0);
    // The test fails only when a gap reaches one second; the other figures are printed and
    // recorded.
    EXPECT_LT(largest_ms, 1000.0) << "the window stopped processing its events";
}

}  // namespace
}  // namespace qelvaro::gui

int main(int argc, char** argv) {
    // The offscreen platform is used unless one is already set, and this must happen before
    // QApplication is created.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    qelvaro::gui::InstallSongFonts();
    // Groups of these tests run side by side as separate processes of one program.
    qelvaro::gui::SetInstanceName("gui_tests-" + std::to_string(::getpid()));
    QApplication app(argc, argv);
    // The Chinese translations are installed after QApplication exists and before any test makes a
    // window, which the language tests rely on.
    qelvaro::gui::InstallChineseTranslations();
    QApplication::setApplicationName(QStringLiteral("Qelvaro"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
