#pragma once
// MainWindow: the main window with the filter fields, the four command buttons, the result grid
// and the status bar; it owns the screening tables, the screening run and the upgrade timers.
#include <QPointer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "core/memtable.h"
#include "gui/program_shell.h"
#include "market/hosts.h"
#include "screening/export.h"
#include "screening/screening_run.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStandardItemModel;
class QTableView;
class QToolButton;

namespace qelvaro::gui {

class ChartWindow;

// What the save dialog answered: the chosen file and the filter entry, counted from 1.
struct SaveChoice {
    std::string file;
    int filter_index = 1;
};
// Shows the save dialog with the proposed file name; nothing when the user cancels.
using SaveDialogFunction = std::function<std::optional<SaveChoice>(QWidget* parent, const QString& proposed)>;
// Shows the export's message box (error icon, OK, empty title).
using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

class MainWindow final : public QWidget {
public:
    // The window over the quote services of `hosts`; with a program shell, it runs the
    // auto-upgrade's timers and shows its progress window.
    MainWindow(ProgramShell* shell, ServiceHosts hosts);
    ~MainWindow() override;

    // ---- handlers ----
    void OnScreen();
    void OnStop();
    void OnExport();
    void OnExit();
    void OnAnalyseStock();
    // Opens the K-line chart of `code` in a window of its own (as of the date field's day, when
    // it names one), or brings up the one already open. Double-click or Enter on a result row.
    ChartWindow* OpenChart(const std::string& code, const std::string& name = {});

    // Shows or hides the single-stock analysis controls (Ctrl+Shift+F12).
    void ToggleAnalysisControls();
    // Collapses or restores the filter area.
    void ToggleFilterArea();

    // Test seams.
    void SetSaveDialog(SaveDialogFunction dialog) { save_dialog_ = std::move(dialog); }
    void SetMessageBox(MessageBoxFunction box) { message_box_ = std::move(box); }
    ScreeningRun& Run() { return *run_; }
    ScreeningTables& Tables() { return run_->Tables(); }
    MemTable& StockAnalysisTable() { return *analysis_table_; }
    // The text of the message pane and the value of the progress pane.
    QString StatusText() const;
    int ProgressValue() const;
    // Applies a progress value handed over by a worker now.
    void ApplyPendingProgress();
    // The status line's text (GUI thread) and the progress pane's value (any thread: a value
    // from another thread shows when the window next processes its events).
    void ShowStatus(const std::string& text);
    void ShowProgress(int percent);
    // The analysis start date the window read from the settings when it was made.
    Date AnalysisStart() const { return analysis_start_; }

    // ---- controls ----
    QWidget* top_panel = nullptr;
    QLabel* disclaimer = nullptr;
    QPushButton* screen_button = nullptr;
    QPushButton* stop_button = nullptr;
    QPushButton* export_button = nullptr;
    QPushButton* exit_button = nullptr;
    QWidget* filter_panel = nullptr;
    QWidget* filter_bar = nullptr;
    QToolButton* filter_toggle = nullptr;
    QLineEdit* price_low = nullptr;
    QLineEdit* price_high = nullptr;
    QLineEdit* change_low = nullptr;
    QLineEdit* change_high = nullptr;
    QLineEdit* distance_low = nullptr;
    QLineEdit* distance_high = nullptr;
    QLineEdit* volume_ratio_low = nullptr;
    QLineEdit* turnover_low = nullptr;
    QLineEdit* float_value_low = nullptr;
    QLineEdit* float_value_high = nullptr;
    QComboBox* board_box = nullptr;
    QLineEdit* date_field = nullptr;  // the past day to screen; empty: today
    QLineEdit* analysis_code = nullptr;
    QPushButton* analysis_button = nullptr;
    QWidget* result_grid = nullptr;
    QTableView* result_grid_fixed = nullptr;   // band 1: code and name, fixed at the left
    QTableView* result_grid_scroll = nullptr;  // band 2: the strategy text
    QLabel* result_count = nullptr;
    QTableView* analysis_grid = nullptr;
    QPlainTextEdit* analysis_log = nullptr;
    QLabel* status_pane = nullptr;
    QProgressBar* progress_pane = nullptr;
    // The upgrade's timers (only with a program shell): 1 s once, then every 60 s.
    std::unique_ptr<QtTimer> upgrade_check_timer;
    std::unique_ptr<QtTimer> upgrade_idle_timer;

protected:
    bool event(QEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

private:
    void BuildTopPanel(QWidget* parent);
    void BuildFilterArea(QWidget* parent);
    void BuildGrid(QWidget* parent);
    void BuildStatusBar(QWidget* parent);
    void CloseCharts();  // deletes the open chart windows
    void ApplyControls(bool with_hint = true);
    FilterTexts GatherFilterTexts() const;
    void ShowGridRows();
    void ShowAnalysisRows();

    ProgramShell* shell_;
    const ServiceHosts hosts_;
    const Date analysis_start_;  // read from the settings once, at start-up
    const bool analysis_start_default_;  // no date of the user's own: a past day starts before it
    std::unique_ptr<ScreeningRun> run_;
    std::stop_source analysis_stop_;  // gives up the single-stock analysis when the window closes
    MemDatabase analysis_database_;
    std::unique_ptr<MemTable> analysis_table_;
    QStandardItemModel* grid_model_ = nullptr;
    QStandardItemModel* analysis_model_ = nullptr;
    SaveDialogFunction save_dialog_;
    MessageBoxFunction message_box_;
    std::atomic<int> pending_percent_{0};
    std::atomic<bool> percent_posted_{false};
    bool analysis_controls_shown_ = false;
    std::map<std::string, QPointer<ChartWindow>> charts_;  // the open chart windows by code
};

}  // namespace qelvaro::gui
