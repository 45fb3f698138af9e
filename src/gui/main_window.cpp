// The main window.
#include "gui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QStandardItemModel>
#include <QStatusTipEvent>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

#include "core/clock.h"
#include "core/settings.h"
#include "core/round.h"
#include "gui/chart_window.h"
#include "gui/download_progress_window.h"
#include "market/hosts.h"
#include "screening/past_day.h"
#include "screening/result_tables.h"
#include "screening/table_job.h"

namespace qelvaro::gui {
namespace {

// Q takes the text as UTF-8 through fromStdString, and U does the same for the UTF-8 literals
// written in this file.
QString Q(const std::string& text) { return QString::fromStdString(text); }
QString U(const char* text) { return QString::fromUtf8(text); }

// The window gets exactly this size through setFixedSize, so every panel's fixed height below must
// share these 520 pixels.
constexpr int kWindowWidth = 863;
constexpr int kWindowHeight = 520;
constexpr int kTopPanelHeight = 81;
constexpr int kFilterHeight = 113;
constexpr int kFilterBarHeight = 7;
constexpr int kStatusBarHeight = 22;
constexpr int kProgressPaneWidth = 319;
constexpr int kGridFontHeight = 16;
constexpr int kHeaderHeight = 25;
constexpr int kRowHeight = 23;
constexpr int kIndicatorWidth = 14;
// These are the widths of grid columns 0, 1 and 2; ShowGridRows gives every further column 120
// pixels.
constexpr int kColumnWidths[] = {104, 106, 1124};

// The status tip matters here: the window's event() shows it in the status pane while the pointer
// rests over the widget.
void SetHint(QWidget* widget, const char* hint) {
    widget->setToolTip(U(hint));
    widget->setStatusTip(U(hint));
}

// Fills `model` with the fields and rows of `table`.
void FillModel(QStandardItemModel* model, const MemTable& table) {
    // The model is cleared and rebuilt from the table each time. Cells past the last field are
    // dropped, and a row shorter than the fields leaves its last cells empty. Every row gets an
    // empty vertical header item.
    const auto rows = table.Rows();
    model->clear();
    QStringList headers;
    for (const FieldDef& field : table.Fields()) headers << Q(field.name);
    model->setColumnCount(static_cast<int>(headers.size()));
    model->setHorizontalHeaderLabels(headers);
    model->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TableRow& row = rows[static_cast<std::size_t>(r)];
        for (int c = 0; c < static_cast<int>(row.size()) && c < headers.size(); ++c) {
            auto* item = new QStandardItem(Q(CellText(row[static_cast<std::size_t>(c)])));
            item->setEditable(false);
            model->setItem(r, c, item);
        }
        // The empty header item gives the currentRowChanged handler in BuildGrid an item to write
        // the row marker into. Without it, verticalHeaderItem returns null and the marker is
        // skipped.
        model->setVerticalHeaderItem(r, new QStandardItem(QString()));
    }
}

// Both grid bands share this setup. They must have the same fixed row height, or their linked
// vertical scroll bars would show different rows side by side.
void SetupGridView(QTableView* view, const QFont& font) {
    view->setFont(font);
    view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    view->setSelectionBehavior(QAbstractItemView::SelectRows);
    view->setSelectionMode(QAbstractItemView::SingleSelection);
    view->setAlternatingRowColors(true);
    view->setWordWrap(false);
    view->horizontalHeader()->setFixedHeight(kHeaderHeight);
    view->horizontalHeader()->setHighlightSections(false);
    view->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    view->verticalHeader()->setMinimumSectionSize(kRowHeight);
    view->verticalHeader()->setDefaultSectionSize(kRowHeight);
    view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Both views always show the horizontal bar. This keeps their viewports the same height, so
    // the vertical scroll ranges of the two bands match.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setStyleSheet(QStringLiteral("QTableView{alternate-background-color:#eef3fb;background:#ffffff;}"));
}

}  // namespace

// The order of steps matters. Each Build call adds its widget to the vertical layout made first,
// so the top-down order is: top panel, filter panel, filter bar, grid area, status bar. The run
// must exist before ApplyControls and ShowGridRows, because both dereference run_.
MainWindow::MainWindow(ProgramShell* shell, ServiceHosts hosts)
    : QWidget(nullptr), shell_(shell), hosts_(std::move(hosts)), analysis_start_(AnalysisStartDateFromSettings()),
      analysis_start_default_(!AnalysisStartIsSet()) {
    analysis_table_ = std::make_unique<MemTable>(analysis_database_, "AnalysisTable", AnalysisTableFields());

    setObjectName(QStringLiteral("MainWindow"));
    setWindowTitle(U("趋势QelvaroV2018.5"));
    setFont(SongFont(19));
    setFixedSize(kWindowWidth, kWindowHeight);
    // With no primary screen, for example without a display, the window simply stays where it was
    // placed.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    // The layout must be installed before the Build calls, since each one reaches it through
    // parent->layout().
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    BuildTopPanel(this);
    BuildFilterArea(this);
    BuildGrid(this);
    BuildStatusBar(this);

    setTabOrder(screen_button, stop_button);
    setTabOrder(stop_button, exit_button);
    setTabOrder(exit_button, export_button);
    setTabOrder(export_button, price_low);
    QWidget* order[] = {price_low, price_high, change_low, change_high, distance_low, distance_high, volume_ratio_low, turnover_low, float_value_low, float_value_high, board_box, date_field};
    // Each entry is linked to the next one. The twelve fields give eleven links, and the chain
    // continues from the export button.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // The run's reports reach the two panes of the status bar.
    ScreeningRun::Hooks hooks;
    // The run is called synchronously from OnScreen. This hook lets it keep the window responsive
    // while it works on the GUI thread.
    hooks.process_events = [] { QCoreApplication::processEvents(); };
    hooks.controls_changed = [this] { ApplyControls(); };
    hooks.report_error = [](const std::string& message) { ReportError(message); };
    hooks.show_status = [this](const std::string& text) { ShowStatus(text); };
    // Progress goes through ShowProgress, which may be called from another thread. It only stores
    // the value and queues the repaint.
    hooks.show_progress = [this](int percent) { ShowProgress(percent); };
    run_ = std::make_unique<ScreeningRun>(std::move(hooks), ScreeningRun::Settings{hosts_, analysis_start_, analysis_start_default_});

    // The default save dialog returns the filter position counted from 1. A filter that is not in
    // the list gives 1, which OnExport treats as the spreadsheet format.
    save_dialog_ = [](QWidget* parent, const QString& proposed) -> std::optional<SaveChoice> {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        const QStringList filters = {U("表格文件 (*.xls)"), U("网页文件 (*.htm)")};
        dialog.setNameFilters(filters);
        dialog.selectFile(proposed);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        // indexOf returns -1 when the selected filter text is not one of the two offered.
        const int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        return SaveChoice{dialog.selectedFiles().first().toStdString(), index < 0 ? 1 : index + 1};
    };
    message_box_ = [](QWidget* parent, const QString& text) {
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent);
        box.exec();
    };

    // The shortcut is a child of this window, so it lives exactly as long as the window.
    new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F12")), this, [this] { ToggleAnalysisControls(); });

    // The run flag is the run's own state. The ten filter fields from the settings.
    const FilterTexts texts = ReadFilterTexts();
    // Ten filter fields and the date are restored from the settings. The board box is not
    // restored; it always starts with its fixed all-boards text.
    price_low->setText(Q(texts.JGA));
    price_high->setText(Q(texts.JGB));
    change_low->setText(Q(texts.ZFA));
    change_high->setText(Q(texts.ZFB));
    distance_low->setText(Q(texts.MDA));
    distance_high->setText(Q(texts.MDB));
    float_value_low->setText(Q(texts.SZA));
    float_value_high->setText(Q(texts.SZB));
    volume_ratio_low->setText(Q(texts.LB));
    turnover_low->setText(Q(texts.HS));
    date_field->setText(Q(texts.date));
    // The universe table, empty.
    run_->Tables().universe.Recreate();

    // Passing false keeps the stop button's tooltip and status tip from BuildTopPanel. Its enabled
    // state, caption and icon still follow the run.
    ApplyControls(false);  // the stop button keeps its first hint until it is pressed
    // Both models are filled right away, so the headers of the empty tables are shown from the
    // start.
    ShowGridRows();
    ShowAnalysisRows();

    // Without a shell, no upgrade timers are made and no status report is connected.
    if (shell_ != nullptr) {
        auto& upgrade = shell_->Upgrade();
        // The timer callbacks reach the upgrade through shell_ each time. The destructor detaches
        // them from the upgrade before the window goes away.
        upgrade_check_timer =
            std::make_unique<QtTimer>(upgrade::kCheckDelay, [this] { shell_->Upgrade().OnCheckTimer(); });
        upgrade_idle_timer =
            std::make_unique<QtTimer>(upgrade::kIdleDisconnectDelay, [this] { shell_->Upgrade().OnIdleTimer(); });
        upgrade.SetTimers(upgrade_check_timer.get(), upgrade_idle_timer.get());
        upgrade.SetProgressViewFactory([]() -> std::unique_ptr<upgrade::DownloadProgressView> {
            return std::make_unique<DownloadProgressWindow>();
        });
        // The settings file's readability is told first; an upgrade failure may follow it.
        if (const std::string warning = SettingsSecretsWarning(); !warning.empty()) ShowStatus(warning);
        upgrade.SetStatusReport([this](const std::string& text) { ShowStatus(text); });
        upgrade_check_timer->Start();
        upgrade_idle_timer->Start();
    }
}

// The chart windows go at once, not at the event loop's next turn (which may never come when the
// program is ending): each stops its load and waits for it as it goes.
void MainWindow::CloseCharts() {
    // A QPointer whose window was already destroyed yields null, and deleting null does nothing,
    // so such entries are simply cleared.
    for (auto& [code, chart] : charts_) delete chart.data();
    charts_.clear();
}

// The upgrade is given null timers and empty callbacks, so that it holds nothing that points into
// this window. The timers themselves are destroyed after this body, together with the other
// members.
MainWindow::~MainWindow() {
    CloseCharts();
    if (shell_ != nullptr) {
        shell_->Upgrade().SetTimers(nullptr, nullptr);
        shell_->Upgrade().SetProgressViewFactory({});
        shell_->Upgrade().SetStatusReport({});
    }
}

void MainWindow::BuildTopPanel(QWidget* parent) {
    top_panel = new QWidget(parent);
    top_panel->setObjectName(QStringLiteral("top_panel"));
    top_panel->setFixedHeight(kTopPanelHeight);
    parent->layout()->addWidget(top_panel);

    disclaimer = new QLabel(U("特别声明:选股结果仅供参考，不作为投资者交易的依据，投资者据此操作，风险自担。"), top_panel);
    disclaimer->setObjectName(QStringLiteral("disclaimer"));
    QFont small = SongFont(16);
    disclaimer->setFont(small);
    disclaimer->setStyleSheet(QStringLiteral("color:#c00000;"));
    disclaimer->move(6, 10);
    disclaimer->adjustSize();

    // Each entry holds the member to fill, the object name, caption, hint, left edge, width and
    // icon number for ProgramShell::ButtonIcon.
    struct ButtonDef {
        QPushButton** button;
        const char* name;
        const char* caption;
        const char* hint;
        int left, width, image;
    };
    const ButtonDef buttons[] = {
        {&screen_button, "screen_button", "一键选股", "根据趋势策略执行一键选股", 6, 109, 0},
        {&stop_button, "stop_button", "终止", "终止程序执行", 119, 77, 170},
        {&export_button, "export_button", "收藏", "导出选股结果", 200, 77, 1},
        {&exit_button, "exit_button", "退出", "退出程序", 281, 77, 3},
    };
    for (const ButtonDef& def : buttons) {
        auto* button = new QPushButton(ProgramShell::ButtonIcon(def.image), U(def.caption), top_panel);
        button->setObjectName(QString::fromLatin1(def.name));
        // All four buttons sit at y 40 with a height of 31, and there are 4-pixel gaps between
        // them: 6+109+4 = 119, 119+77+4 = 200, 200+77+4 = 281.
        button->setGeometry(def.left, 40, def.width, 31);
        button->setIconSize(QSize(20, 20));
        SetHint(button, def.hint);
        *def.button = button;
    }
    // The stop button stays disabled until the run's controls enable it through ApplyControls.
    stop_button->setEnabled(false);
    connect(screen_button, &QPushButton::clicked, this, [this] { OnScreen(); });
    connect(stop_button, &QPushButton::clicked, this, [this] { OnStop(); });
    connect(export_button, &QPushButton::clicked, this, [this] { OnExport(); });
    connect(exit_button, &QPushButton::clicked, this, [this] { OnExit(); });
}

void MainWindow::BuildFilterArea(QWidget* parent) {
    filter_panel = new QWidget(parent);
    filter_panel->setObjectName(QStringLiteral("filter_panel"));
    filter_panel->setFixedHeight(kFilterHeight);
    filter_panel->setStatusTip(U("下拉选择过滤条件"));
    filter_panel->setToolTip(U("下拉选择过滤条件"));
    filter_panel->setAutoFillBackground(true);
    filter_panel->setStyleSheet(QStringLiteral("#filter_panel{background:#f4f4f4;border-top:1px solid #c8c8c8;}"));
    parent->layout()->addWidget(filter_panel);

    // The three field rows start 36 pixels apart. The last one ends at 78+27 = 105, inside the
    // panel's 113 pixels.
    constexpr int kRowTop[] = {6, 42, 78};
    constexpr int kFieldHeight = 27;
    // Each label is positioned absolutely inside filter_panel, using the top of row 0, 1 or 2.
    const auto label = [&](const char* text, int x, int row, int width) {
        auto* l = new QLabel(U(text), filter_panel);
        l->setGeometry(x, kRowTop[row], width, kFieldHeight);
        return l;
    };
    const auto edit = [&](QLineEdit** field, const char* name, int x, int row, int width) {
        auto* e = new QLineEdit(filter_panel);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, kRowTop[row], width, kFieldHeight);
        *field = e;
    };
    // A bold, centred tilde sits between the low and high field of a range.
    const auto tilde = [&](int x, int row) {
        auto* l = label("~", x, row, 18);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        l->setAlignment(Qt::AlignCenter);
    };

    label("股价范围：", 10, 0, 100);
    edit(&price_low, "price_low", 108, 0, 80);
    tilde(189, 0);
    edit(&price_high, "price_high", 208, 0, 80);
    label("选择板块:", 318, 0, 95);
    board_box = new QComboBox(filter_panel);
    board_box->setObjectName(QStringLiteral("board_box"));
    board_box->setGeometry(414, kRowTop[0], 170, kFieldHeight);
    board_box->setEditable(true);
    board_box->setInsertPolicy(QComboBox::NoInsert);
    // With a read-only line edit, the combo can show the all-boards text set below, which is not
    // one of its items, while the user can only pick listed items.
    board_box->lineEdit()->setReadOnly(true);  // typed characters, backspace included, are dropped
    for (const char* board : BoardChoices()) board_box->addItem(U(board));
    // With no item selected, currentText returns the edit text. GatherFilterTexts therefore reads
    // the all-boards text until the user picks a board.
    board_box->setCurrentIndex(-1);
    board_box->setEditText(U("所有板块"));

    label("今日涨幅：", 10, 1, 100);
    edit(&change_low, "change_low", 108, 1, 80);
    tilde(189, 1);
    edit(&change_high, "change_high", 208, 1, 80);
    label("距离买点:", 318, 1, 95);
    edit(&distance_low, "distance_low", 414, 1, 76);
    tilde(490, 1);
    edit(&distance_high, "distance_high", 508, 1, 76);

    label("量比>", 10, 2, 52);
    edit(&volume_ratio_low, "volume_ratio_low", 62, 2, 66);
    label("换手>", 150, 2, 52);
    edit(&turnover_low, "turnover_low", 202, 2, 86);
    label("流通市值:", 318, 2, 95);
    edit(&float_value_low, "float_value_low", 414, 2, 76);
    tilde(490, 2);
    edit(&float_value_high, "float_value_high", 508, 2, 76);

    // The day to screen from the local bar store; empty: today from the sources.
    label("选股日期:", 620, 1, 95);
    edit(&date_field, "date_field", 716, 1, 130);
    date_field->setPlaceholderText(U("今天"));
    SetHint(date_field, "按本地K线库中该日收盘时的数据选股（yyyy-MM-dd），留空为今天");

    // The single-stock analysis, hidden.
    edit(&analysis_code, "analysis_code", 620, 0, 100);
    // The analysis code field starts with a fixed code and stays hidden until
    // ToggleAnalysisControls shows it.
    analysis_code->setText(QStringLiteral("600789"));
    analysis_code->hide();
    analysis_button = new QPushButton(U("单股分析"), filter_panel);
    analysis_button->setObjectName(QStringLiteral("analysis_button"));
    analysis_button->setGeometry(728, kRowTop[0], 100, kFieldHeight + 2);
    analysis_button->hide();
    connect(analysis_button, &QPushButton::clicked, this, [this] { OnAnalyseStock(); });

    // The bar along the bottom edge with its hot spot.
    filter_bar = new QWidget(parent);
    filter_bar->setObjectName(QStringLiteral("filter_bar"));
    filter_bar->setFixedHeight(kFilterBarHeight);
    filter_bar->setAutoFillBackground(true);
    filter_bar->setStyleSheet(QStringLiteral("#filter_bar{background:#d8dde6;}"));
    auto* bar_layout = new QHBoxLayout(filter_bar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    filter_toggle = new QToolButton(filter_bar);
    filter_toggle->setObjectName(QStringLiteral("filter_toggle"));
    // The toggle is 64 by 7 pixels and is centred in the bar by the stretches on both sides.
    filter_toggle->setFixedSize(64, kFilterBarHeight);
    filter_toggle->setArrowType(Qt::UpArrow);
    filter_toggle->setAutoRaise(true);
    filter_toggle->setFocusPolicy(Qt::NoFocus);
    filter_toggle->setCursor(Qt::PointingHandCursor);
    SetHint(filter_toggle, "下拉选择过滤条件");
    bar_layout->addStretch();
    bar_layout->addWidget(filter_toggle);
    bar_layout->addStretch();
    parent->layout()->addWidget(filter_bar);
    connect(filter_toggle, &QToolButton::clicked, this, [this] { ToggleFilterArea(); });
}

// Two table views share one model and one selection model. The fixed band shows columns 0 and 1
// along with the row indicator header. The scroll band shows the rest. Their vertical scroll bars
// follow each other both ways.
void MainWindow::BuildGrid(QWidget* parent) {
    const QFont grid_font = SongFont(kGridFontHeight);
    grid_model_ = new QStandardItemModel(this);

    result_grid = new QWidget(parent);
    result_grid->setObjectName(QStringLiteral("result_grid"));
    SetHint(result_grid, "选股数据显示窗口");
    auto* grid_layout = new QVBoxLayout(result_grid);
    grid_layout->setContentsMargins(0, 0, 0, 0);
    grid_layout->setSpacing(0);
    auto* bands = new QHBoxLayout;
    bands->setSpacing(0);
    grid_layout->addLayout(bands, 1);

    result_grid_fixed = new QTableView(result_grid);
    result_grid_scroll = new QTableView(result_grid);
    for (QTableView* view : {result_grid_fixed, result_grid_scroll}) {
        SetupGridView(view, grid_font);
        view->setModel(grid_model_);
        view->setStatusTip(U("选股数据显示窗口"));
    }
    result_grid_fixed->setObjectName(QStringLiteral("result_grid_fixed"));
    result_grid_scroll->setObjectName(QStringLiteral("result_grid_scroll"));
    result_grid_fixed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    result_grid_fixed->verticalHeader()->setFixedWidth(kIndicatorWidth);
    result_grid_fixed->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The width of the fixed band is the indicator plus columns 0 and 1 plus both frames:
    // 14+104+106+2*frame.
    result_grid_fixed->setFixedWidth(kIndicatorWidth + kColumnWidths[0] + kColumnWidths[1] + 2 * result_grid_fixed->frameWidth());
    result_grid_fixed->setStyleSheet(result_grid_fixed->styleSheet() + QStringLiteral("QTableView{border-right:none;}"));
    result_grid_scroll->verticalHeader()->hide();
    // Because the selection model is shared, picking a row in either band highlights the same row
    // in both.
    result_grid_scroll->setSelectionModel(result_grid_fixed->selectionModel());
    result_grid_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bands->addWidget(result_grid_fixed);
    bands->addWidget(result_grid_scroll, 1);
    // This two-way link does not loop, because setValue with the bar's current value emits no
    // valueChanged.
    connect(result_grid_scroll->verticalScrollBar(), &QScrollBar::valueChanged, result_grid_fixed->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(result_grid_fixed->verticalScrollBar(), &QScrollBar::valueChanged, result_grid_scroll->verticalScrollBar(),
            &QScrollBar::setValue);
    // Double-click or Enter on a row opens the stock's chart (a view may report both for one
    // double-click: the chart of a code opens once).
    for (QTableView* view : {result_grid_fixed, result_grid_scroll}) {
        // Column 0 holds the code and column 1 the name. A row with no code or an empty code opens
        // nothing.
        const auto open = [this](const QModelIndex& index) {
            const QStandardItem* code = grid_model_->item(index.row(), 0);
            const QStandardItem* name = grid_model_->item(index.row(), 1);
            if (code == nullptr || code->text().isEmpty()) return;
            OpenChart(code->text().toStdString(), name != nullptr ? name->text().toStdString() : std::string());
        };
        // Both signals may fire for one double-click. OpenChart reuses the window already open for
        // a code, so only one chart appears.
        connect(view, &QAbstractItemView::activated, this, open);
        connect(view, &QAbstractItemView::doubleClicked, this, open);
    }
    // The row indicator marks the current row.
    connect(result_grid_fixed->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex& before) {
                // The previous row's marker is cleared before the new row's is set. The null
                // checks cover rows that have no header item.
                if (before.isValid() && grid_model_->verticalHeaderItem(before.row()) != nullptr)
                    grid_model_->verticalHeaderItem(before.row())->setText(QString());
                if (now.isValid() && grid_model_->verticalHeaderItem(now.row()) != nullptr)
                    grid_model_->verticalHeaderItem(now.row())->setText(U("▶"));
            });

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    // The spacing of indicator width plus frame puts the count label under column 0 of the fixed
    // band.
    footer->addSpacing(kIndicatorWidth + result_grid_fixed->frameWidth());
    result_count = new QLabel(result_grid);
    result_count->setObjectName(QStringLiteral("result_count"));
    result_count->setFont(grid_font);
    result_count->setFixedSize(kColumnWidths[0], kRowHeight);
    result_count->setStyleSheet(QStringLiteral("QLabel{background:#e8e8e8;border:1px solid #b0b0b0;padding-left:3px;}"));
    footer->addWidget(result_count);
    auto* footer_rest = new QLabel(result_grid);
    footer_rest->setFixedHeight(kRowHeight);
    footer_rest->setStyleSheet(QStringLiteral("QLabel{background:#e8e8e8;border-top:1px solid #b0b0b0;}"));
    footer->addWidget(footer_rest, 1);
    grid_layout->addLayout(footer);

    // Behind the grid, hidden: the single-stock analysis table and its log.
    analysis_model_ = new QStandardItemModel(this);
    analysis_grid = new QTableView(parent);
    analysis_grid->setObjectName(QStringLiteral("analysis_grid"));
    analysis_grid->setModel(analysis_model_);
    analysis_grid->setFont(grid_font);
    analysis_grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    analysis_grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    analysis_log = new QPlainTextEdit(parent);
    analysis_log->setObjectName(QStringLiteral("analysis_log"));
    analysis_log->setFont(grid_font);
    analysis_log->setReadOnly(true);
    analysis_grid->hide();
    analysis_log->hide();

    auto* area = new QHBoxLayout;
    area->setSpacing(0);
    area->addWidget(result_grid, 1);
    area->addWidget(analysis_grid, 1);
    area->addWidget(analysis_log, 1);
    // The cast relies on the constructor having installed a QVBoxLayout; only that layout type
    // takes addLayout with a stretch.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(area, 1);
}

void MainWindow::BuildStatusBar(QWidget* parent) {
    auto* status_bar = new QWidget(parent);
    status_bar->setObjectName(QStringLiteral("status_bar"));
    status_bar->setFixedHeight(kStatusBarHeight);
    auto* bar = new QHBoxLayout(status_bar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    status_pane = new QLabel(status_bar);
    status_pane->setObjectName(QStringLiteral("status_pane"));
    status_pane->setFont(SongFont(16));
    status_pane->setStyleSheet(
        QStringLiteral("QLabel{color:#800080;background:#fff8dc;border:1px solid #c0b890;padding-left:2px;}"));
    status_pane->setMinimumWidth(0);
    // With an Ignored horizontal policy, a long status text cannot widen the pane or push the
    // progress pane out of the fixed-width window.
    status_pane->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    status_pane->setFixedHeight(kStatusBarHeight);
    bar->addWidget(status_pane, 1);
    progress_pane = new QProgressBar(status_bar);
    progress_pane->setObjectName(QStringLiteral("progress_pane"));
    progress_pane->setFixedSize(kProgressPaneWidth, kStatusBarHeight);
    progress_pane->setRange(0, 100);
    progress_pane->setValue(0);
    progress_pane->setFormat(QStringLiteral("%p%"));
    progress_pane->setAlignment(Qt::AlignCenter);
    progress_pane->setFont(SongFont(14));
    progress_pane->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid #8090a0;background:#f0f0f0;color:#000000;text-align:center;}"
        "QProgressBar::chunk{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #5b9bd5,stop:1 #1f4e9a);}"));
    bar->addWidget(progress_pane);
    parent->layout()->addWidget(status_bar);
}

// The children's status tips arrive here as StatusTip events and are written into the status pane.
// An empty tip clears it. Returning true stops the event from travelling further.
bool MainWindow::event(QEvent* e) {
    if (e->type() == QEvent::StatusTip) {
        // The hint of the control under the pointer, or nothing over an area without one.
        status_pane->setText(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QWidget::event(e);
}

// The run is stopped only while it is running, so a run already stopped is not toggled back on.
// The analysis stop is requested whether or not an analysis is under way.
void MainWindow::closeEvent(QCloseEvent* e) {
    // Closing ends the program: a run under way stops (its requests given up), so does a
    // single-stock analysis, and the event loop ends once they have returned.
    if (run_->Controls().run_enabled) run_->ToggleStop();
    analysis_stop_.request_stop();
    CloseCharts();
    e->accept();
}

// The button states, caption and icon are copied from the run's current controls. The stop hint is
// updated only when with_hint is true.
void MainWindow::ApplyControls(bool with_hint) {
    const ScreeningControls& controls = run_->Controls();
    screen_button->setEnabled(controls.screen_enabled);
    stop_button->setEnabled(controls.stop_enabled);
    stop_button->setText(Q(controls.stop_caption));
    if (with_hint) {
        stop_button->setToolTip(Q(controls.stop_hint));
        stop_button->setStatusTip(Q(controls.stop_hint));
    }
    stop_button->setIcon(ProgramShell::ButtonIcon(controls.stop_image));
}

// The board comes from currentText: either the picked item or the initial all-boards text.
FilterTexts MainWindow::GatherFilterTexts() const {
    FilterTexts texts;
    texts.JGA = price_low->text().toStdString();
    texts.JGB = price_high->text().toStdString();
    texts.ZFA = change_low->text().toStdString();
    texts.ZFB = change_high->text().toStdString();
    texts.MDA = distance_low->text().toStdString();
    texts.MDB = distance_high->text().toStdString();
    texts.SZA = float_value_low->text().toStdString();
    texts.SZB = float_value_high->text().toStdString();
    texts.LB = volume_ratio_low->text().toStdString();
    texts.HS = turnover_low->text().toStdString();
    texts.board = board_box->currentText().toStdString();
    texts.date = date_field->text().toStdString();
    return texts;
}

// Run returns only when the screening is over. Its exception is reported, and the buttons, the
// progress pane and the grid are still refreshed afterwards.
void MainWindow::OnScreen() {
    try {
        run_->Run(GatherFilterTexts());
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
    ApplyControls();
    // The last progress value is applied now instead of waiting for the queued call, so the pane
    // shows the final value as soon as the run returns.
    ApplyPendingProgress();
    ShowGridRows();
}

void MainWindow::OnStop() {
    run_->ToggleStop();
    ApplyControls();
}

// Closing goes through closeEvent, which stops any run and the charts.
void MainWindow::OnExit() { close(); }

// Columns 0 to 2 take their fixed widths and all others 120. The fixed band hides columns 2 and
// up. The scroll band hides 0 and 1 only when more than two columns exist. Example: with 5
// columns, the fixed band shows 0 and 1 and the scroll band shows 2, 3 and 4; with 2 columns, both
// bands show them.
void MainWindow::ShowGridRows() {
    FillModel(grid_model_, run_->Tables().grid);
    const int columns = grid_model_->columnCount();
    for (int c = 0; c < columns; ++c) {
        const int width = c < 3 ? kColumnWidths[c] : 120;
        result_grid_fixed->setColumnWidth(c, width);
        result_grid_scroll->setColumnWidth(c, width);
        result_grid_fixed->setColumnHidden(c, c >= 2);
        result_grid_scroll->setColumnHidden(c, c < 2 && columns > 2);
    }
    // The footer count is the number of model rows, which equals the number of rows in the grid
    // table.
    result_count->setText(U("合计：") + QString::number(grid_model_->rowCount()));
}

void MainWindow::ShowAnalysisRows() { FillModel(analysis_model_, *analysis_table_); }

void MainWindow::OnExport() {
    try {
        // When the grid is empty, only the message box appears and no save dialog is opened.
        if (run_->Tables().grid.RecordCount() == 0) {
            message_box_(this, U("\r提示信息：没有可导出的数据,请复核!......"));
            return;
        }
        // The proposed file name is today's local date followed by a fixed suffix.
        const QString proposed = Q(FormatDate(LocalNow().date)) + U("日选股数据");
        const auto choice = save_dialog_(this, proposed);
        if (!choice) return;
        // Filter 1 writes a spreadsheet, and any other filter writes HTML.
        const ExportKind kind = choice->filter_index == 1 ? ExportKind::kSpreadsheet : ExportKind::kHtml;
        ExportTableTo(ExportTableOf(run_->Tables().grid), choice->file, kind);
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

// The log is cleared first. Lines, progress and the stop token reach the job through its hooks.
// The analysis table is shown again whether the job succeeds or throws.
void MainWindow::OnAnalyseStock() {
    analysis_log->clear();
    TableJobHooks hooks;
    hooks.add_line = [this](const std::string& line) { analysis_log->appendPlainText(Q(line)); };
    hooks.process_events = [] { QCoreApplication::processEvents(); };
    hooks.progress = [this](int percent) { ShowProgress(percent); };
    // A new stop source is made for each analysis, so the request_stop in closeEvent reaches the
    // current job and not one that has already ended.
    analysis_stop_ = std::stop_source();
    hooks.stop = analysis_stop_.get_token();
    try {
        const std::optional<Date> day = PastDayFromText(date_field->text().toStdString());
        // The default start is moved to the chosen day only when a past day is given and the
        // settings set no start of their own; otherwise the configured start is used.
        const Date start = day && analysis_start_default_ ? DefaultAnalysisStart(*day) : analysis_start_;
        RunTableJob(analysis_code->text().toStdString(), hosts_, start, *analysis_table_, hooks, day);
        ShowAnalysisRows();
    } catch (const std::exception& e) {
        ShowAnalysisRows();
        ReportError(e.what());
    }
    // Any progress still queued is applied now, so the pane shows where the job ended.
    ApplyPendingProgress();
}

ChartWindow* MainWindow::OpenChart(const std::string& code, const std::string& name) {
    // operator[] adds a null entry for a new code. A chart window destroyed elsewhere also leaves
    // a null QPointer. In both cases a new window is made.
    QPointer<ChartWindow>& open = charts_[code];
    if (open == nullptr) {
        std::optional<Date> day;
        try {
            day = PastDayFromText(date_field->text().toStdString());
        } catch (const std::exception&) {
            // A date field that does not read: the chart shows today's history.
        }
        // When the date field cannot be read, day stays empty and the chart shows today's history.
        open = new ChartWindow(hosts_, code, name, analysis_start_, day);
    }
    open->show();
    open->raise();
    open->activateWindow();
    return open;
}

void MainWindow::ToggleAnalysisControls() {
    analysis_controls_shown_ = !analysis_controls_shown_;
    // The code field, the button, the analysis table and the log are all shown or hidden together,
    // following one flag.
    for (QWidget* widget : {static_cast<QWidget*>(analysis_code), static_cast<QWidget*>(analysis_button),
                            static_cast<QWidget*>(analysis_grid), static_cast<QWidget*>(analysis_log)}) {
        widget->setVisible(analysis_controls_shown_);
    }
}

void MainWindow::ToggleFilterArea() {
    // The panel's current visibility decides the new state. The arrow points up while the filters
    // are shown.
    const bool show = !filter_panel->isVisible();
    filter_panel->setVisible(show);
    filter_toggle->setArrowType(show ? Qt::UpArrow : Qt::DownArrow);
}

void MainWindow::ShowStatus(const std::string& text) { status_pane->setText(Q(text)); }

// Only the latest percent is kept. The first call after each apply queues one
// ApplyPendingProgress. Later calls before it runs just overwrite the value, so a burst of values
// gives one repaint that shows the newest.
void MainWindow::ShowProgress(int percent) {
    pending_percent_.store(percent);
    if (!percent_posted_.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] { ApplyPendingProgress(); }, Qt::QueuedConnection);
    }
}

void MainWindow::ApplyPendingProgress() {
    // The flag is cleared before the value is read, so a value stored after this point queues a
    // fresh apply and is not lost.
    percent_posted_.store(false);
    progress_pane->setValue(pending_percent_.load());
}

// These two accessors read back what the status pane and the progress pane currently show.
QString MainWindow::StatusText() const { return status_pane->text(); }

int MainWindow::ProgressValue() const { return progress_pane->value(); }

}  // namespace qelvaro::gui
