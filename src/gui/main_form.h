#pragma once
// TMainForm: the main window with the filter fields, the four command buttons, the result grid
// and the status bar; it owns the screening tables, the screening run and the upgrade timers.
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "gui/data_module.h"
#include "core/memtable.h"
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

// What the save dialog answered: the chosen file and the filter entry, counted from 1.
struct SaveChoice {
    std::string file;
    int filter_index = 1;
};
// Shows the save dialog with the proposed file name; nothing when the user cancels.
using SaveDialogFunction = std::function<std::optional<SaveChoice>(QWidget* parent, const QString& proposed)>;
// Shows the export's message box (error icon, OK, empty title).
using MessageBoxFunction = std::function<void(QWidget* parent, const QString& text)>;

class TMainForm final : public QWidget {
public:
    // Runs the single-instance check first: a second instance ends here through the normal
    // shutdown of the data module (when `data_module` is null: through ExitProcess(0)).
    explicit TMainForm(TDMFORM* data_module);
    ~TMainForm() override;

    // Returns when no other instance runs under `name`; otherwise ends the program through the
    // normal shutdown of the data module (without one: ExitProcess(0)).
    void EnsureSingleInstance(const std::string& name);

    // ---- handlers ----
    void Button16Click();
    void RUNOKBTNClick();
    void RzBitBtn1Click();
    void RzBitBtn2Click();
    void Button1Click();

    // Shows or hides the single-stock analysis controls (Ctrl+Shift+F12).
    void ToggleAnalysisControls();
    // Collapses or restores the filter area.
    void ToggleFilterArea();

    // Test seams.
    void SetSaveDialog(SaveDialogFunction dialog) { save_dialog_ = std::move(dialog); }
    void SetMessageBox(MessageBoxFunction box) { message_box_ = std::move(box); }
    ScreeningRun& Run() { return *run_; }
    ScreeningTables& Tables() { return *tables_; }
    MemTable& ClientDataSet1() { return *analysis_table_; }
    // The text of the message pane and the value of the progress pane.
    QString StatusText() const;
    int ProgressValue() const;
    // Applies a progress value handed over by a worker now.
    void ApplyPendingProgress();

    // ---- controls ----
    QWidget* Panel1 = nullptr;
    QLabel* Label4 = nullptr;
    QPushButton* Button16 = nullptr;
    QPushButton* RUNOKBTN = nullptr;
    QPushButton* RzBitBtn1 = nullptr;
    QPushButton* RzBitBtn2 = nullptr;
    QWidget* FilterPanel = nullptr;
    QWidget* FilterBar = nullptr;
    QToolButton* FilterHotSpot = nullptr;
    QLineEdit* Edit7 = nullptr;
    QLineEdit* Edit8 = nullptr;
    QLineEdit* Edit9 = nullptr;
    QLineEdit* Edit10 = nullptr;
    QLineEdit* Edit12 = nullptr;
    QLineEdit* Edit13 = nullptr;
    QLineEdit* LBEDT = nullptr;
    QLineEdit* HSEDT = nullptr;
    QLineEdit* Edit11 = nullptr;
    QLineEdit* Edit15 = nullptr;
    QComboBox* ComboBox1 = nullptr;
    QLineEdit* Edit1 = nullptr;
    QPushButton* Button1 = nullptr;
    QWidget* cxGrid2 = nullptr;
    QTableView* cxGrid2Fixed = nullptr;   // band 1: code and name, fixed at the left
    QTableView* cxGrid2Scroll = nullptr;  // band 2: the strategy text
    QLabel* cxGrid2Footer = nullptr;
    QTableView* DBGrid1 = nullptr;
    QPlainTextEdit* Memo1 = nullptr;
    QLabel* RzStatusPane1 = nullptr;
    QProgressBar* RzProgressStatus1 = nullptr;
    // The upgrade's timers (only with a data module): 1 s once, then every 60 s.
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
    void ApplyControls(bool with_hint = true);
    FilterTexts GatherFilterTexts() const;
    void ShowGridRows();
    void ShowAnalysisRows();
    ExportTable GridExportTable() const;
    void PostProgress(int percent);

    TDMFORM* data_module_;
    std::shared_ptr<ScreeningTables> tables_;
    std::unique_ptr<ScreeningRun> run_;
    MemDatabase analysis_database_;
    std::unique_ptr<MemTable> analysis_table_;
    QStandardItemModel* grid_model_ = nullptr;
    QStandardItemModel* analysis_model_ = nullptr;
    SaveDialogFunction save_dialog_;
    MessageBoxFunction message_box_;
    std::atomic<int> pending_percent_{0};
    std::atomic<bool> percent_posted_{false};
    bool analysis_controls_shown_ = false;
};

}  // namespace qelvaro::gui
