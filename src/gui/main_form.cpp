// The main window.
#include "gui/main_form.h"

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

#include "market/hosts.h"
#include "screening/result_tables.h"
#include "screening/table_job.h"
#include "core/clock.h"
#include "core/run_state.h"
#include "core/round.h"
#include "gui/download_progress_window.h"

namespace qelvaro::gui {
namespace {

// fromStdString reads the bytes as UTF-8.
QString Q(const std::string& text) { return QString::fromStdString(text); }
// Wraps this file's UTF-8 literals, which hold Chinese text.
QString U(const char* text) { return QString::fromUtf8(text); }

// The window has a fixed size, so the bands share a fixed height. 520 minus 81 (top panel), 113
// (filter area), 7 (filter bar) and 22 (status bar) leaves 297 pixels for the grid area.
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
// This is the width of the vertical header, which serves as the row-indicator column in the fixed
// band.
constexpr int kIndicatorWidth = 14;
// These are the widths of the first three grid columns; ShowGridRows gives each later column 120.
// Columns 0 and 1 sit in the fixed band. Column 2 alone is wider than the window, so the scrolling
// band always scrolls sideways.
constexpr int kColumnWidths[] = {104, 106, 1124};

// The status tip reaches RzStatusPane1 through event(), so each hinted control also fills the
// status pane.
void SetHint(QWidget* widget, const char* hint) {
    widget->setToolTip(U(hint));
    widget->setStatusTip(U(hint));
}

// Text is shown as is and numbers through ShortestText. Any other alternative of the variant gives
// an empty cell.
QString CellText(const FieldValue& value) {
    if (const auto* text = std::get_if<std::string>(&value)) return Q(*text);
    if (const auto* number = std::get_if<double>(&value)) return Q(ShortestText(*number));
    return {};
}

// Fills `model` with the fields and rows of `table`.
void FillModel(QStandardItemModel* model, const MemTable& table) {
    const auto rows = table.Rows();
    // clear drops items and header labels, so every call rebuilds the model from nothing.
    model->clear();
    QStringList headers;
    for (const FieldDef& field : table.Fields()) headers << Q(field.name);
    model->setColumnCount(static_cast<int>(headers.size()));
    model->setHorizontalHeaderLabels(headers);
    model->setRowCount(static_cast<int>(rows.size()));
    for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
        const TableRow& row = rows[static_cast<std::size_t>(r)];
        // Cells past the field count are dropped. A short row leaves its later cells without
        // items.
        for (int c = 0; c < static_cast<int>(row.size()) && c < headers.size(); ++c) {
            auto* item = new QStandardItem(CellText(row[static_cast<std::size_t>(c)]));
            item->setEditable(false);
            model->setItem(r, c, item);
        }
        // Each row gets an empty header item so the indicator handler in BuildGrid has an item to
        // write "▶" into. Without it, verticalHeaderItem returns null and the arrow is skipped.
        model->setVerticalHeaderItem(r, new QStandardItem(QString()));
    }
}

// Both grid bands get this setup, so their fonts, header height and fixed 23-pixel rows match and
// the rows line up side by side.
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
    // Both bands always keep a horizontal scroll bar, so their viewports have the same height and
    // the linked vertical scrolling shows the same rows.
    view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    view->setStyleSheet(QStringLiteral("QTableView{alternate-background-color:#eef3fb;background:#ffffff;}"));
}

}  // namespace

// The order matters. The single-instance check comes first and may end the process before any
// widget exists. Then come the tables, the widgets, the status sinks and the run. The settings'
// filter texts are written into edits that must already exist. The upgrade timers start last.
TMainForm::TMainForm(TDMFORM* data_module) : QWidget(nullptr), data_module_(data_module) {
    // 1. Only one instance per executable file name.
    EnsureSingleInstance(InstanceName());

    tables_ = MakeScreeningTables();
    // The analysis table lives in analysis_database_ under the name "ClientDataSet1".
    analysis_table_ = std::make_unique<MemTable>(analysis_database_, "ClientDataSet1", AnalysisTableFields());

    setObjectName(QStringLiteral("TMainForm"));
    setWindowTitle(U("趋势QelvaroV2018.5"));
    setFont(SongFont(19));
    setFixedSize(kWindowWidth, kWindowHeight);
    // The window is centred on the primary screen's available area, which leaves out task bars.
    // With no screen it stays where the system puts it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        move(screen->availableGeometry().center() - rect().center());
    }

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The build order is the vertical order in the layout: top panel, filter area and its bar,
    // grid area, status bar.
    BuildTopPanel(this);
    BuildFilterArea(this);
    BuildGrid(this);
    BuildStatusBar(this);

    // Tab moves through the buttons as 一键选股, 终止, 退出, 收藏, then into the filter fields.
    setTabOrder(Button16, RUNOKBTN);
    setTabOrder(RUNOKBTN, RzBitBtn2);
    setTabOrder(RzBitBtn2, RzBitBtn1);
    setTabOrder(RzBitBtn1, Edit7);
    QWidget* order[] = {Edit7, Edit8, Edit9, Edit10, Edit12, Edit13, LBEDT, HSEDT, Edit11, Edit15, ComboBox1};
    // This links neighbouring pairs: the 11 widgets get 10 setTabOrder calls, and the board combo
    // comes last.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i) setTabOrder(order[i], order[i + 1]);

    // The reports of the run state reach the two panes of the status bar.
    SetStatusTextSink([this](const std::string& text) { RzStatusPane1->setText(Q(text)); });
    // Percent reports do not touch the bar directly; PostProgress merges them into one queued
    // update.
    SetProgressPercentSink([this](int percent) { PostProgress(percent); });

    ScreeningRun::Hooks hooks;
    // Lets the run pump the event loop while it works, so clicks such as 终止 are delivered during a
    // run.
    hooks.process_events = [] { QCoreApplication::processEvents(); };
    // Each change of the run's state is copied into the buttons through ApplyControls.
    hooks.controls_changed = [this] { ApplyControls(); };
    hooks.report_error = [](const std::string& message) { ReportError(message); };
    // The run and the form share tables_. The run fills tables_->grid, and ShowGridRows reads it.
    run_ = std::make_unique<ScreeningRun>(tables_, std::move(hooks));

    // The export reaches its dialogs only through save_dialog_ and message_box_. This returns
    // nullopt on cancel or when no file is chosen. filter_index counts from 1: picking "网页文件
    // (*.htm)" gives indexOf 1, so index 2, and an unknown filter falls back to 1.
    save_dialog_ = [](QWidget* parent, const QString& proposed) -> std::optional<SaveChoice> {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        const QStringList filters = {U("表格文件 (*.xls)"), U("网页文件 (*.htm)")};
        dialog.setNameFilters(filters);
        dialog.selectFile(proposed);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
        const int index = static_cast<int>(filters.indexOf(dialog.selectedNameFilter()));
        return SaveChoice{dialog.selectedFiles().first().toStdString(), index < 0 ? 1 : index + 1};
    };
    // A modal error box with an empty title and one OK button.
    message_box_ = [](QWidget* parent, const QString& text) {
        QMessageBox box(QMessageBox::Critical, QString(), text, QMessageBox::Ok, parent);
        box.exec();
    };

    // A hidden key that shows or hides the single-stock analysis controls.
    new QShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+F12")), this, [this] { ToggleAnalysisControls(); });

    // 2. RunEnabled is set by the run's own state. 3. The ten filter fields from the settings.
    const FilterTexts texts = ReadFilterTexts();
    // The settings map to the edits as follows: JGA/JGB is the price range, ZFA/ZFB today's rise,
    // MDA/MDB the distance to the buy point, SZA/SZB the market value, LB the volume ratio and HS
    // the turnover. GatherFilterTexts reads them back in the same mapping.
    Edit7->setText(Q(texts.JGA));
    Edit8->setText(Q(texts.JGB));
    Edit9->setText(Q(texts.ZFA));
    Edit10->setText(Q(texts.ZFB));
    Edit12->setText(Q(texts.MDA));
    Edit13->setText(Q(texts.MDB));
    Edit11->setText(Q(texts.SZA));
    Edit15->setText(Q(texts.SZB));
    LBEDT->setText(Q(texts.LB));
    HSEDT->setText(Q(texts.HS));
    // 4. The universe table, empty.
    tables_->universe.Recreate();

    ApplyControls(false);  // the stop button keeps its first hint until it is pressed
    // Fills both models once, so the grids show their columns before any run.
    ShowGridRows();
    ShowAnalysisRows();

    // Without a data module there are no upgrade timers and no download window; the form works
    // without them.
    if (data_module_ != nullptr) {
        auto& upgrade = data_module_->Upgrade();
        // The form owns the timers, and the upgrade only gets raw pointers. The destructor hands
        // it nulls before the unique_ptrs destroy the timers.
        upgrade_check_timer =
            std::make_unique<QtTimer>(upgrade::kCheckDelay, [this] { data_module_->Upgrade().OnCheckTimer(); });
        upgrade_idle_timer =
            std::make_unique<QtTimer>(upgrade::kIdleDisconnectDelay, [this] { data_module_->Upgrade().OnIdleTimer(); });
        upgrade.SetTimers(upgrade_check_timer.get(), upgrade_idle_timer.get());
        // Each call makes a new DownloadProgressWindow and hands its ownership to the caller.
        upgrade.SetProgressViewFactory([]() -> std::unique_ptr<upgrade::DownloadProgressView> {
            return std::make_unique<DownloadProgressWindow>();
        });
        upgrade_check_timer->Start();
        upgrade_idle_timer->Start();
    }
}

// If another copy holds the lock, the data module is torn down first and the process ends with
// code 0, from inside the constructor.
void TMainForm::EnsureSingleInstance(const std::string& name) {
    if (AcquireInstanceLock(name)) return;
    if (data_module_ != nullptr) data_module_->DataModuleDestroy();
    ExitProcess(0);
}

// The sinks and the factory capture this, so they are cleared first. That way, a report or upgrade
// step arriving during teardown does not reach the destroyed widgets.
TMainForm::~TMainForm() {
    SetStatusTextSink({});
    SetProgressPercentSink({});
    if (data_module_ != nullptr) {
        data_module_->Upgrade().SetTimers(nullptr, nullptr);
        data_module_->Upgrade().SetProgressViewFactory({});
    }
}

void TMainForm::BuildTopPanel(QWidget* parent) {
    Panel1 = new QWidget(parent);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFixedHeight(kTopPanelHeight);
    parent->layout()->addWidget(Panel1);

    Label4 = new QLabel(U("特别声明:选股结果仅供参考，不作为投资者交易的依据，投资者据此操作，风险自担。"), Panel1);
    Label4->setObjectName(QStringLiteral("Label4"));
    QFont small = SongFont(16);
    Label4->setFont(small);
    Label4->setStyleSheet(QStringLiteral("color:#c00000;"));
    Label4->move(6, 10);
    Label4->adjustSize();

    // Each entry gives the member to fill, its object name, caption, hint, left edge, width and an
    // icon index into TDMFORM::imlMain. All four buttons share top 40 and height 31.
    struct ButtonDef {
        QPushButton** button;
        const char* name;
        const char* caption;
        const char* hint;
        int left, width, image;
    };
    const ButtonDef buttons[] = {
        {&Button16, "Button16", "一键选股", "根据趋势策略执行一键选股", 6, 109, 0},
        {&RUNOKBTN, "RUNOKBTN", "终止", "终止程序执行", 119, 77, 170},
        {&RzBitBtn1, "RzBitBtn1", "收藏", "导出选股结果", 200, 77, 1},
        {&RzBitBtn2, "RzBitBtn2", "退出", "退出程序", 281, 77, 3},
    };
    for (const ButtonDef& def : buttons) {
        auto* button = new QPushButton(TDMFORM::imlMain(def.image), U(def.caption), Panel1);
        button->setObjectName(QString::fromLatin1(def.name));
        button->setGeometry(def.left, 40, def.width, 31);
        button->setIconSize(QSize(20, 20));
        SetHint(button, def.hint);
        *def.button = button;
    }
    // 终止 starts disabled; ApplyControls enables it from the run's state.
    RUNOKBTN->setEnabled(false);
    connect(Button16, &QPushButton::clicked, this, [this] { Button16Click(); });
    connect(RUNOKBTN, &QPushButton::clicked, this, [this] { RUNOKBTNClick(); });
    connect(RzBitBtn1, &QPushButton::clicked, this, [this] { RzBitBtn1Click(); });
    connect(RzBitBtn2, &QPushButton::clicked, this, [this] { RzBitBtn2Click(); });
}

void TMainForm::BuildFilterArea(QWidget* parent) {
    FilterPanel = new QWidget(parent);
    FilterPanel->setObjectName(QStringLiteral("FilterPanel"));
    FilterPanel->setFixedHeight(kFilterHeight);
    FilterPanel->setStatusTip(U("下拉选择过滤条件"));
    FilterPanel->setToolTip(U("下拉选择过滤条件"));
    FilterPanel->setAutoFillBackground(true);
    FilterPanel->setStyleSheet(QStringLiteral("#FilterPanel{background:#f4f4f4;border-top:1px solid #c8c8c8;}"));
    parent->layout()->addWidget(FilterPanel);

    // The three rows are 36 pixels apart. The last one ends at 78 + 27 = 105, inside the 113-pixel
    // panel.
    constexpr int kRowTop[] = {6, 42, 78};
    constexpr int kFieldHeight = 27;
    // These helpers place widgets by x and a row index into kRowTop. edit hands the new field back
    // through its out-pointer.
    const auto label = [&](const char* text, int x, int row, int width) {
        auto* l = new QLabel(U(text), FilterPanel);
        l->setGeometry(x, kRowTop[row], width, kFieldHeight);
        return l;
    };
    const auto edit = [&](QLineEdit** field, const char* name, int x, int row, int width) {
        auto* e = new QLineEdit(FilterPanel);
        e->setObjectName(QString::fromLatin1(name));
        e->setGeometry(x, kRowTop[row], width, kFieldHeight);
        *field = e;
    };
    // A bold, centred "~" 18 pixels wide sits between the two edits of a range. For example, Edit7
    // covers 108..187, the tilde starts at 189, and Edit8 starts at 208.
    const auto tilde = [&](int x, int row) {
        auto* l = label("~", x, row, 18);
        QFont bold = l->font();
        bold.setBold(true);
        l->setFont(bold);
        l->setAlignment(Qt::AlignCenter);
    };

    label("股价范围：", 10, 0, 100);
    edit(&Edit7, "Edit7", 108, 0, 80);
    tilde(189, 0);
    edit(&Edit8, "Edit8", 208, 0, 80);
    label("选择板块:", 318, 0, 95);
    ComboBox1 = new QComboBox(FilterPanel);
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setGeometry(414, kRowTop[0], 170, kFieldHeight);
    // The line edit is editable but read-only, with NoInsert. This lets the box show "所有板块", which
    // is not an item, while only listed boards can be picked. With index -1, currentText returns
    // that edit text, so GatherFilterTexts sends "所有板块" until a board is chosen.
    ComboBox1->setEditable(true);
    ComboBox1->setInsertPolicy(QComboBox::NoInsert);
    ComboBox1->lineEdit()->setReadOnly(true);  // typed characters, backspace included, are dropped
    for (const char* board : BoardChoices()) ComboBox1->addItem(U(board));
    ComboBox1->setCurrentIndex(-1);
    ComboBox1->setEditText(U("所有板块"));

    label("今日涨幅：", 10, 1, 100);
    edit(&Edit9, "Edit9", 108, 1, 80);
    tilde(189, 1);
    edit(&Edit10, "Edit10", 208, 1, 80);
    label("距离买点:", 318, 1, 95);
    edit(&Edit12, "Edit12", 414, 1, 76);
    tilde(490, 1);
    edit(&Edit13, "Edit13", 508, 1, 76);

    label("量比>", 10, 2, 52);
    edit(&LBEDT, "LBEDT", 62, 2, 66);
    label("换手>", 150, 2, 52);
    edit(&HSEDT, "HSEDT", 202, 2, 86);
    label("流通市值:", 318, 2, 95);
    edit(&Edit11, "Edit11", 414, 2, 76);
    tilde(490, 2);
    edit(&Edit15, "Edit15", 508, 2, 76);

    // The single-stock analysis, hidden.
    edit(&Edit1, "Edit1", 620, 0, 100);
    // The hidden single-stock code starts with this default.
    Edit1->setText(QStringLiteral("600789"));
    Edit1->hide();
    Button1 = new QPushButton(U("单股分析"), FilterPanel);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(728, kRowTop[0], 100, kFieldHeight + 2);
    Button1->hide();
    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });

    // The bar along the bottom edge with its hot spot.
    FilterBar = new QWidget(parent);
    FilterBar->setObjectName(QStringLiteral("FilterBar"));
    FilterBar->setFixedHeight(kFilterBarHeight);
    FilterBar->setAutoFillBackground(true);
    FilterBar->setStyleSheet(QStringLiteral("#FilterBar{background:#d8dde6;}"));
    auto* bar_layout = new QHBoxLayout(FilterBar);
    bar_layout->setContentsMargins(0, 0, 0, 0);
    FilterHotSpot = new QToolButton(FilterBar);
    FilterHotSpot->setObjectName(QStringLiteral("FilterHotSpot"));
    FilterHotSpot->setFixedSize(64, kFilterBarHeight);
    FilterHotSpot->setArrowType(Qt::UpArrow);
    FilterHotSpot->setAutoRaise(true);
    FilterHotSpot->setFocusPolicy(Qt::NoFocus);
    FilterHotSpot->setCursor(Qt::PointingHandCursor);
    SetHint(FilterHotSpot, "下拉选择过滤条件");
    // The stretches on both sides centre the 64-pixel hot spot.
    bar_layout->addStretch();
    bar_layout->addWidget(FilterHotSpot);
    bar_layout->addStretch();
    parent->layout()->addWidget(FilterBar);
    connect(FilterHotSpot, &QToolButton::clicked, this, [this] { ToggleFilterArea(); });
}

// The grid is two QTableViews on one model. The left band shows the indicator and columns 0 and 1
// and never scrolls sideways. The right band shows the rest and carries the vertical scroll bar.
void TMainForm::BuildGrid(QWidget* parent) {
    const QFont grid_font = SongFont(kGridFontHeight);
    grid_model_ = new QStandardItemModel(this);

    cxGrid2 = new QWidget(parent);
    cxGrid2->setObjectName(QStringLiteral("cxGrid2"));
    SetHint(cxGrid2, "选股数据显示窗口");
    auto* grid_layout = new QVBoxLayout(cxGrid2);
    grid_layout->setContentsMargins(0, 0, 0, 0);
    grid_layout->setSpacing(0);
    auto* bands = new QHBoxLayout;
    bands->setSpacing(0);
    grid_layout->addLayout(bands, 1);

    cxGrid2Fixed = new QTableView(cxGrid2);
    cxGrid2Scroll = new QTableView(cxGrid2);
    for (QTableView* view : {cxGrid2Fixed, cxGrid2Scroll}) {
        SetupGridView(view, grid_font);
        view->setModel(grid_model_);
        view->setStatusTip(U("选股数据显示窗口"));
    }
    cxGrid2Fixed->setObjectName(QStringLiteral("cxGrid2Fixed"));
    cxGrid2Scroll->setObjectName(QStringLiteral("cxGrid2Scroll"));
    cxGrid2Fixed->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    cxGrid2Fixed->verticalHeader()->setFixedWidth(kIndicatorWidth);
    cxGrid2Fixed->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The fixed band's width is the indicator plus the first two columns plus both frames. With a
    // 1-pixel frame this is 14 + 104 + 106 + 2 = 226.
    cxGrid2Fixed->setFixedWidth(kIndicatorWidth + kColumnWidths[0] + kColumnWidths[1] + 2 * cxGrid2Fixed->frameWidth());
    cxGrid2Fixed->setStyleSheet(cxGrid2Fixed->styleSheet() + QStringLiteral("QTableView{border-right:none;}"));
    // Only the fixed band shows the indicator column.
    cxGrid2Scroll->verticalHeader()->hide();
    // One selection model serves both bands, so picking a row in either selects it in both.
    cxGrid2Scroll->setSelectionModel(cxGrid2Fixed->selectionModel());
    cxGrid2Scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    bands->addWidget(cxGrid2Fixed);
    bands->addWidget(cxGrid2Scroll, 1);
    // The vertical scroll bars follow each other both ways. The loop stops because setValue with
    // an unchanged value emits no valueChanged.
    connect(cxGrid2Scroll->verticalScrollBar(), &QScrollBar::valueChanged, cxGrid2Fixed->verticalScrollBar(),
            &QScrollBar::setValue);
    connect(cxGrid2Fixed->verticalScrollBar(), &QScrollBar::valueChanged, cxGrid2Scroll->verticalScrollBar(),
            &QScrollBar::setValue);
    // The row indicator marks the current row.
    connect(cxGrid2Fixed->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now, const QModelIndex& before) {
                // This clears the arrow on the row left and sets it on the new row. The null
                // checks skip rows that have no header item.
                if (before.isValid() && grid_model_->verticalHeaderItem(before.row()) != nullptr)
                    grid_model_->verticalHeaderItem(before.row())->setText(QString());
                if (now.isValid() && grid_model_->verticalHeaderItem(now.row()) != nullptr)
                    grid_model_->verticalHeaderItem(now.row())->setText(U("▶"));
            });

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    footer->setSpacing(0);
    // The spacing puts the footer label under column 0, past the indicator and the frame.
    footer->addSpacing(kIndicatorWidth + cxGrid2Fixed->frameWidth());
    cxGrid2Footer = new QLabel(cxGrid2);
    cxGrid2Footer->setObjectName(QStringLiteral("cxGrid2Footer"));
    cxGrid2Footer->setFont(grid_font);
    // The footer label is exactly as wide as column 0; ShowGridRows writes the row total into it.
    cxGrid2Footer->setFixedSize(kColumnWidths[0], kRowHeight);
    cxGrid2Footer->setStyleSheet(QStringLiteral("QLabel{background:#e8e8e8;border:1px solid #b0b0b0;padding-left:3px;}"));
    footer->addWidget(cxGrid2Footer);
    auto* footer_rest = new QLabel(cxGrid2);
    footer_rest->setFixedHeight(kRowHeight);
    footer_rest->setStyleSheet(QStringLiteral("QLabel{background:#e8e8e8;border-top:1px solid #b0b0b0;}"));
    footer->addWidget(footer_rest, 1);
    grid_layout->addLayout(footer);

    // Behind the grid, hidden: the single-stock analysis table and its log.
    analysis_model_ = new QStandardItemModel(this);
    DBGrid1 = new QTableView(parent);
    DBGrid1->setObjectName(QStringLiteral("DBGrid1"));
    DBGrid1->setModel(analysis_model_);
    DBGrid1->setFont(grid_font);
    DBGrid1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid1->verticalHeader()->setDefaultSectionSize(kRowHeight);
    Memo1 = new QPlainTextEdit(parent);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setFont(grid_font);
    Memo1->setReadOnly(true);
    DBGrid1->hide();
    Memo1->hide();

    auto* area = new QHBoxLayout;
    area->setSpacing(0);
    area->addWidget(cxGrid2, 1);
    area->addWidget(DBGrid1, 1);
    area->addWidget(Memo1, 1);
    // The parent's layout is the QVBoxLayout made in the constructor. Stretch 1 gives this row all
    // the height the fixed bands leave.
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(area, 1);
}

void TMainForm::BuildStatusBar(QWidget* parent) {
    auto* MBar = new QWidget(parent);
    MBar->setObjectName(QStringLiteral("MBar"));
    MBar->setFixedHeight(kStatusBarHeight);
    auto* bar = new QHBoxLayout(MBar);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    RzStatusPane1 = new QLabel(MBar);
    RzStatusPane1->setObjectName(QStringLiteral("RzStatusPane1"));
    RzStatusPane1->setFont(SongFont(16));
    RzStatusPane1->setStyleSheet(
        QStringLiteral("QLabel{color:#800080;background:#fff8dc;border:1px solid #c0b890;padding-left:2px;}"));
    RzStatusPane1->setMinimumWidth(0);
    // An ignored horizontal size hint stops a long text from widening the bar of the fixed window;
    // the text is clipped instead.
    RzStatusPane1->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    RzStatusPane1->setFixedHeight(kStatusBarHeight);
    bar->addWidget(RzStatusPane1, 1);
    RzProgressStatus1 = new QProgressBar(MBar);
    RzProgressStatus1->setObjectName(QStringLiteral("RzProgressStatus1"));
    RzProgressStatus1->setFixedSize(kProgressPaneWidth, kStatusBarHeight);
    RzProgressStatus1->setRange(0, 100);
    RzProgressStatus1->setValue(0);
    // For example, a value of 37 in the range 0..100 shows "37%".
    RzProgressStatus1->setFormat(QStringLiteral("%p%"));
    RzProgressStatus1->setAlignment(Qt::AlignCenter);
    RzProgressStatus1->setFont(SongFont(14));
    RzProgressStatus1->setStyleSheet(QStringLiteral(
        "QProgressBar{border:1px solid #8090a0;background:#f0f0f0;color:#000000;text-align:center;}"
        "QProgressBar::chunk{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #5b9bd5,stop:1 #1f4e9a);}"));
    bar->addWidget(RzProgressStatus1);
    parent->layout()->addWidget(MBar);
}

// Qt sends status tips up to the parent when the pointer enters a widget. Handling them here puts
// them in RzStatusPane1, and leaving a widget brings an empty tip that clears the pane. Returning
// true stops the event there.
bool TMainForm::event(QEvent* e) {
    if (e->type() == QEvent::StatusTip) {
        // The hint of the control under the pointer, or nothing over an area without one.
        RzStatusPane1->setText(static_cast<QStatusTipEvent*>(e)->tip());
        return true;
    }
    return QWidget::event(e);
}

void TMainForm::closeEvent(QCloseEvent* e) {
    // A running screening is stopped before the process ends. ExitProcess(0) follows, so this path
    // never returns to main's code after exec.
    if (run_->Controls().run_enabled) run_->RUNOKBTNClick();
    e->accept();
    ExitProcess(0);
}

// Copies the run's ScreeningControls into the two buttons. The hint changes only when with_hint is
// set.
void TMainForm::ApplyControls(bool with_hint) {
    const ScreeningControls& controls = run_->Controls();
    Button16->setEnabled(controls.screen_enabled);
    RUNOKBTN->setEnabled(controls.stop_enabled);
    RUNOKBTN->setText(Q(controls.stop_caption));
    if (with_hint) {
        RUNOKBTN->setToolTip(Q(controls.stop_hint));
        RUNOKBTN->setStatusTip(Q(controls.stop_hint));
    }
    RUNOKBTN->setIcon(TDMFORM::imlMain(controls.stop_image));
}

FilterTexts TMainForm::GatherFilterTexts() const {
    FilterTexts texts;
    texts.JGA = Edit7->text().toStdString();
    texts.JGB = Edit8->text().toStdString();
    texts.ZFA = Edit9->text().toStdString();
    texts.ZFB = Edit10->text().toStdString();
    texts.MDA = Edit12->text().toStdString();
    texts.MDB = Edit13->text().toStdString();
    texts.SZA = Edit11->text().toStdString();
    texts.SZB = Edit15->text().toStdString();
    texts.LB = LBEDT->text().toStdString();
    texts.HS = HSEDT->text().toStdString();
    texts.board = ComboBox1->currentText().toStdString();
    return texts;
}

// Errors from the run are shown, not thrown. Afterwards the buttons, the progress bar and the grid
// are refreshed in every case, so a stopped or failed run still shows its rows.
// ApplyPendingProgress writes the last percent without waiting for the queued call.
void TMainForm::Button16Click() {
    try {
        run_->Button16Click(GatherFilterTexts());
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
    ApplyControls();
    ApplyPendingProgress();
    ShowGridRows();
}

void TMainForm::RUNOKBTNClick() {
    run_->RUNOKBTNClick();
    ApplyControls();
}

// Ends the process at once; unlike closeEvent, this path does not call RUNOKBTNClick first.
void TMainForm::RzBitBtn2Click() { ExitProcess(0); }

void TMainForm::ShowGridRows() {
    FillModel(grid_model_, tables_->grid);
    const int columns = grid_model_->columnCount();
    // The fixed band shows only columns below 2. The scrolling band hides them only when there are
    // more than two columns. For example, 5 columns gives 0 and 1 on the left and 2, 3 and 4 on
    // the right; 2 columns shows both columns in both bands.
    for (int c = 0; c < columns; ++c) {
        const int width = c < 3 ? kColumnWidths[c] : 120;
        cxGrid2Fixed->setColumnWidth(c, width);
        cxGrid2Scroll->setColumnWidth(c, width);
        cxGrid2Fixed->setColumnHidden(c, c >= 2);
        cxGrid2Scroll->setColumnHidden(c, c < 2 && columns > 2);
    }
    // For example, 12 rows gives "合计：12".
    cxGrid2Footer->setText(U("合计：") + QString::number(grid_model_->rowCount()));
}

void TMainForm::ShowAnalysisRows() { FillModel(analysis_model_, *analysis_table_); }

// The cells are built with the same CellText as the grid, so exported numbers match the shown
// ones.
ExportTable TMainForm::GridExportTable() const {
    ExportTable table;
    for (const FieldDef& field : tables_->grid.Fields()) table.headers.push_back(field.name);
    for (const TableRow& row : tables_->grid.Rows()) {
        std::vector<std::string> cells;
        for (const FieldValue& value : row) cells.push_back(CellText(value).toStdString());
        table.rows.push_back(std::move(cells));
    }
    return table;
}

void TMainForm::RzBitBtn1Click() {
    try {
        // An empty grid shows the message and opens no dialog.
        if (tables_->grid.RecordCount() == 0) {
            message_box_(this, U("\r提示信息：没有可导出的数据,请复核!......"));
            return;
        }
        // The proposed name is today's date followed by 日选股数据. The file type comes from the filter
        // picked in the dialog.
        const QString proposed = Q(FormatDate(LocalNow().date)) + U("日选股数据");
        const auto choice = save_dialog_(this, proposed);
        if (!choice) return;
        // Filter 1 gives a spreadsheet; any other gives HTML.
        const ExportKind kind = choice->filter_index == 1 ? ExportKind::kSpreadsheet : ExportKind::kHtml;
        ExportTableTo(GridExportTable(), choice->file, kind);
    } catch (const std::exception& e) {
        ReportError(e.what());
    }
}

// Clears the log, then runs the job for the code in Edit1 against the current service hosts,
// filling analysis_table_. The table is redrawn on failure too, so rows written before an error
// still show.
void TMainForm::Button1Click() {
    Memo1->clear();
    TableJobHooks hooks;
    hooks.add_line = [this](const std::string& line) { Memo1->appendPlainText(Q(line)); };
    hooks.process_events = [] { QCoreApplication::processEvents(); };
    hooks.progress = ShowProgressPercent;
    try {
        RunTableJob(Edit1->text().toStdString(), CurrentServiceHosts(), AnalysisStartDate, *analysis_table_, hooks);
        ShowAnalysisRows();
    } catch (const std::exception& e) {
        ShowAnalysisRows();
        ReportError(e.what());
    }
    // Writes the last posted percent at once.
    ApplyPendingProgress();
}

void TMainForm::ToggleAnalysisControls() {
    // All four analysis widgets are shown or hidden together, following one flag.
    analysis_controls_shown_ = !analysis_controls_shown_;
    for (QWidget* widget : {static_cast<QWidget*>(Edit1), static_cast<QWidget*>(Button1),
                            static_cast<QWidget*>(DBGrid1), static_cast<QWidget*>(Memo1)}) {
        widget->setVisible(analysis_controls_shown_);
    }
}

// The layout hands the panel's 113 pixels to the grid while the panel is hidden. The arrow points
// up while it is shown and down while it is hidden.
void TMainForm::ToggleFilterArea() {
    const bool show = !FilterPanel->isVisible();
    FilterPanel->setVisible(show);
    FilterHotSpot->setArrowType(show ? Qt::UpArrow : Qt::DownArrow);
}

// Reports are merged. Each report overwrites the pending percent, and only the first one since the
// last apply queues a call into the form's thread. For example, 10, 20 and 30 arriving before the
// loop runs give one queued call, and the bar shows 30.
void TMainForm::PostProgress(int percent) {
    pending_percent_.store(percent);
    if (!percent_posted_.exchange(true)) {
        QMetaObject::invokeMethod(this, [this] { ApplyPendingProgress(); }, Qt::QueuedConnection);
    }
}

void TMainForm::ApplyPendingProgress() {
    // The flag is cleared before the read, so a report arriving in between queues a fresh call
    // instead of being lost.
    percent_posted_.store(false);
    RzProgressStatus1->setValue(pending_percent_.load());
}

// StatusText and ProgressValue return what the two status panes currently show.
QString TMainForm::StatusText() const { return RzStatusPane1->text(); }

int TMainForm::ProgressValue() const { return RzProgressStatus1->value(); }

}  // namespace qelvaro::gui
