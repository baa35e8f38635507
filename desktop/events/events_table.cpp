/*
 * Shows the events of one trace in tabbed grids and lets the user comment on, delete, mark and
 * move them. AttachRef chooses the trace, the Fill methods rebuild the grids from its data, and
 * PageChange then sets the buttons and ties the comment edit to the selected row. filling_ is set
 * while code refills grids or switches pages, so that their signals are not taken for the user's
 * choices. A move hides this window, opens the dialog and comes back through ApplyMove or
 * MoveCancelled. Deletions, moves and typed comments are reported to the trace window by
 * NotifyChanged. Column widths are kept apart in shares_ and captions_, which hold the header
 * labels over their columns.
 */
#include "desktop/events/events_table.h"

#include "analysis/events/editing.h"
#include "analysis/events/measure.h"
#include "common/base/logfile.h"
#include "common/ref/ref.h"
#include "common/sor/sortotals.h"
#include "common/trace/sordata.h"
#include "common/units/lenunit.h"
#include "desktop/child/child.h"
#include "desktop/display/markers.h"
#include "desktop/events/event_move.h"
#include "desktop/refbox/refbox.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/localize.h"
#include "desktop/shell/tstring_text.h"
#include "desktop/tracelist/reflist.h"
#include "platform/core/paths.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_types.h"

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <string>

namespace {

constexpr int kRowHeight = 16;
constexpr int kHeaderHeight = 45;
constexpr int kBottomHeight = 61;

// The list gives both the number of columns and their starting widths. The caller still has to put
// the grid into the page's layout, below the header that MakePage placed there.
QTableWidget* MakeGrid(QWidget* page, const char* name, std::initializer_list<int> widths) {
    auto* grid = new QTableWidget(page);
    grid->setObjectName(name);
    grid->setColumnCount(static_cast<int>(widths.size()));
    // The narrow type columns keep their width: the captions above are placed by it.
    grid->horizontalHeader()->setMinimumSectionSize(8);
    grid->setRowCount(1);
    int c = 0;
    for (int w : widths)
        grid->setColumnWidth(c++, w);
    // The grid's own header is hidden because labels in the page's header panel stand in for it.
    // Its section sizes still set the column widths, and its signals still report every change to
    // them.
    grid->horizontalHeader()->hide();
    grid->verticalHeader()->hide();
    grid->verticalHeader()->setDefaultSectionSize(kRowHeight);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // With the bar always there, the viewport width does not depend on the number of rows, so the
    // widths handed out by ShareWidth do not jump when a trace with more events is filled in.
    grid->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    grid->setWordWrap(false);
    return grid;
}

// The captions use y = 2 and the units below them y = 22. The x and width given here are only a
// start: PlaceCaptions sets both again from the column and keeps y and the height.
QLabel* HeaderLabel(QWidget* header, const char* name, int x, int y, int w) {
    auto* label = new QLabel(header);
    label->setObjectName(name);
    label->setGeometry(x, y, w, 18);
    return label;
}

// A page: the header panel with its column captions above the grid.
QWidget* MakePage(QTabWidget* tabs, const char* name, QWidget*& header) {
    // The header comes back through the reference, so one variable in BuildPages serves each page
    // in turn. The page is not a tab yet: the caller adds the grid to its layout and then the page
    // to the tabs.
    auto* page = new QWidget(tabs);
    page->setObjectName(name);
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    header = new QWidget(page);
    header->setObjectName(QString(name) + "Header");
    header->setFixedHeight(kHeaderHeight);
    layout->addWidget(header);
    return page;
}

// An existing item is reused, so a refill does not allocate a new one for each cell. A new item
// passes to the grid, which owns and deletes it.
void SetCell(QTableWidget* grid, int row, int column, const QString& text) {
    if (QTableWidgetItem* item = grid->item(row, column))
        item->setText(text);
    else
        grid->setItem(row, column, new QTableWidgetItem(text));
}

// A row past the end and a cell without an item both read as empty text. CopyTable relies on this
// for the extra line it writes after the last row.
QString CellText(const QTableWidget* grid, int row, int column) {
    const QTableWidgetItem* item = row < grid->rowCount() ? grid->item(row, column) : nullptr;
    return item ? item->text() : QString();
}

// A grid never has fewer than one row; every cell starts empty.
void ResetRows(QTableWidget* grid, int count) {
    // The selected row number survives a refill if it still exists, otherwise row 0 is taken: with
    // row 4 selected and only 4 rows left, 4 < 4 fails and row 0 becomes current. Callers set
    // filling_ first, since moving the current cell emits a signal.
    const int current = grid->currentRow();
    grid->setRowCount(std::max(0, count));
    for (int r = 0; r < grid->rowCount(); ++r)
        for (int c = 0; c < grid->columnCount(); ++c)
            SetCell(grid, r, c, QString());
    grid->setCurrentCell(current >= 0 && current < grid->rowCount() ? current : 0, 0);
}

// Walks from the start so that nothing past the terminator is read. For the code "1", index 1
// gives the terminator itself, and index 2 stops in the loop at text[1] and also gives '\0'. A
// null string counts as empty.
char CodeChar(const TString& code, int i) {
    const char* text = code.c_str();
    if (!text)
        return '\0';
    for (int k = 0; k < i; ++k)
        if (!text[k])
            return '\0';
    return text[i];
}

// Decides from the second character of the code. O counts as an end here, for deleting, marking
// and moving, while FillKeyEvents tests only D and E when it chooses the loss to show.
bool EndTypeCode(const TString& code) {
    const char kind = CodeChar(code, 1);
    return kind == 'D' || kind == 'E' || kind == 'O';
}

// Distance in km of an event time, which instruments store from the user offset.
double EventKm(const TSorData* trace, double t) {
    return trace->LocationKm(trace->EventTimeToTraceTime(t));
}

// Converting a double outside the int32_t range is undefined in C++, so both limits are tested
// before the cast. NaN is the one value unequal to itself and becomes 0. Values in range lose
// their fraction towards zero.
int32_t Saturate(double v) {
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return static_cast<int32_t>(v);
}

// An event time (from the user offset) of a distance in km, rounded as the trace's time axis is.
int32_t EventTimeOfKm(const TSorData* trace, double km) {
    // Adding 0.5 before the truncating cast rounds a positive time to the nearest whole one:
    // 1234.6 becomes 1235.1 and then 1235. Only then is it turned into an event time, the reverse
    // of the path EventKm takes.
    const int32_t traceTime = Saturate(trace->LocationTime(km) + 0.5);
    return Saturate(trace->TraceTimeToEventTime(traceTime));
}

// Compares addresses and does not read the event, so a pointer kept from before a deletion can
// still be asked about. The result is -1 when the list no longer holds it.
template <class Table> int IndexOfEvent(const Table& table, const void* event) {
    for (int i = 0; i < table.events.count; ++i)
        if (table.events.items[i] == event)
            return i;
    return -1;
}

} // namespace

TfrmEventsTable::TfrmEventsTable(QWidget* owner, TLenUnit& unit, TLogFile* log)
    // A tool window of the main window: above it, never above other programs or the program's dialogs.
    : QWidget(owner, Qt::Tool | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      unit_(unit), log_(log) {
    setObjectName("frmEventsTable");
    resize(kClientWidth, kClientHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    pgcEvents = new QTabWidget(this);
    pgcEvents->setObjectName("pgcEvents");
    pgcEvents->setMinimumHeight(140);
    pgcEvents->setDocumentMode(true);
    layout->addWidget(pgcEvents, 1);
    BuildPages();
    BuildBottom();
    // panBottom is created by BuildBottom, so it can join the layout only after that call.
    layout->addWidget(panBottom);

    PopupMenu = new QMenu(this);
    mnCopyTable = PopupMenu->addAction(QString());
    mnCopyTable->setObjectName("mnCopyTable");
    connect(mnCopyTable, &QAction::triggered, this, [this] { CopyTable(); });
    // The requested position is in viewport coordinates, because the grid is a scroll area. It is
    // therefore mapped to the screen through the viewport and not through the grid.
    for (QTableWidget* grid : {grdEventsSOR, grdEventsOZM, grdEventsKQ, grdRFTSEvents, grdEmbDeltaEvents}) {
        grid->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(grid, &QWidget::customContextMenuRequested, this,
                [this, grid](const QPoint& at) { PopupMenu->popup(grid->viewport()->mapToGlobal(at)); });
    }
    // The other two grids are left out: choosing a row there loads no comment and highlights
    // nothing in the trace window.
    for (QTableWidget* grid : {grdEventsSOR, grdEventsOZM, grdEmbDeltaEvents})
        connect(grid, &QTableWidget::currentCellChanged, this, [this, grid](int row, int, int, int) {
            if (!filling_)
                SelectCell(grid, row);
        });
    // Code that switches pages itself sets filling_ and calls PageChange when it is ready, so the
    // signal is followed only for a switch made by the user.
    connect(pgcEvents, &QTabWidget::currentChanged, this, [this](int) {
        if (!filling_)
            PageChange();
    });

    pgcEvents->setCurrentWidget(tbsEventsSOR);
    frmEventMove = new TfrmEventMove(this, unit_);
    frmEventMove->OnOk = [this] { ApplyMove(); };
    frmEventMove->OnCancel = [this] { MoveCancelled(); };
    // LocalizeCaptions passes the call on to the move dialog, so the dialog has to exist by now.
    // UpdateUnits comes last and, with no trace attached, leaves the grids empty and the comment
    // edit off.
    LocalizeCaptions();
    UpdateUnits();
}

// The move dialog is a child widget, which Qt deletes only after this body has run and the members
// of this class are gone, while its two callbacks still capture this.
TfrmEventsTable::~TfrmEventsTable() {
    // The dialog must not reach back into a table being destroyed.
    frmEventMove->OnOk = nullptr;
    frmEventMove->OnCancel = nullptr;
    frmEventMove->Display = nullptr;
    // The trace and its window belong to others: the pointers are dropped here, not freed.
    ref_ = nullptr;
    data_ = nullptr;
    child_ = nullptr;
}

// The pages come first, then captions_ and shares_, which record the column widths just as
// MakeGrid set them. Both therefore have to be filled before anything resizes a column.
void TfrmEventsTable::BuildPages() {
    QWidget* header = nullptr;
    // Key events.
    tbsEventsSOR = MakePage(pgcEvents, "tbsEventsSOR", header);
    HeaderLabel(header, "lblNumber", 2, 2, 22)->setText("№");
    lblLocation = HeaderLabel(header, "lblLocation", 39, 2, 70);
    lblLocationUnit = HeaderLabel(header, "lblLocationUnit", 39, 22, 70);
    lblReflectance = HeaderLabel(header, "lblReflectance", 109, 2, 70);
    lblReflectanceUnit = HeaderLabel(header, "lblReflectanceUnit", 109, 22, 70);
    lblLoss = HeaderLabel(header, "lblLoss", 179, 2, 70);
    lblLossUnit = HeaderLabel(header, "lblLossUnit", 179, 22, 70);
    lblAttenuation = HeaderLabel(header, "lblAttenuation", 249, 2, 70);
    lblAttenuationUnit = HeaderLabel(header, "lblAttenuationUnit", 249, 22, 70);
    lblCumulativeLoss = HeaderLabel(header, "lblCumulativeLoss", 319, 2, 85);
    lblCumulativeLossUnit = HeaderLabel(header, "lblCumulativeLossUnit", 319, 22, 70);
    lblTemperature = HeaderLabel(header, "lblTemperature", 404, 2, 70);
    lblTemperatureUnit = HeaderLabel(header, "lblTemperatureUnit", 404, 22, 70);
    grdEventsSOR = MakeGrid(tbsEventsSOR, "grdEventsSOR", {24, 15, 70, 70, 70, 70, 70, 15, 70});
    tbsEventsSOR->layout()->addWidget(grdEventsSOR);
    pgcEvents->addTab(tbsEventsSOR, QString());

    // Vendor sections.
    tbsEventsOZM = MakePage(pgcEvents, "tbsEventsOZM", header);
    HeaderLabel(header, "lblNumber2", 2, 2, 22)->setText("№");
    lblLocBeg = HeaderLabel(header, "lblLocBeg", 24, 2, 65);
    lblLocBegUnit = HeaderLabel(header, "lblLocBegUnit", 24, 22, 65);
    lblLocEnd = HeaderLabel(header, "lblLocEnd", 89, 2, 65);
    lblLocEndUnit = HeaderLabel(header, "lblLocEndUnit", 89, 22, 65);
    lblLoss2 = HeaderLabel(header, "lblLoss2", 154, 2, 65);
    lblLoss2Unit = HeaderLabel(header, "lblLoss2Unit", 154, 22, 65);
    lblAttenuation2 = HeaderLabel(header, "lblAttenuation2", 219, 2, 65);
    lblLoss3Unit = HeaderLabel(header, "lblLoss3Unit", 219, 22, 65);
    grdEventsOZM = MakeGrid(tbsEventsOZM, "grdEventsOZM", {24, 65, 65, 65, 65, 24});
    tbsEventsOZM->layout()->addWidget(grdEventsOZM);
    pgcEvents->addTab(tbsEventsOZM, QString());

    // The instrument's own event list.
    tbsEventsKQ = MakePage(pgcEvents, "tbsEventsKQ", header);
    HeaderLabel(header, "lblNumber3", 2, 2, 22)->setText("№");
    lblKQLength = HeaderLabel(header, "lblKQLength", 39, 2, 100);
    grdEventsKQ = MakeGrid(tbsEventsKQ, "grdEventsKQ", {24, 15, 80});
    tbsEventsKQ->layout()->addWidget(grdEventsKQ);
    pgcEvents->addTab(tbsEventsKQ, QString());

    tbsRFTSEvents = MakePage(pgcEvents, "tbsRFTSEvents", header);
    grdRFTSEvents = MakeGrid(tbsRFTSEvents, "grdRFTSEvents", {24, 70, 70});
    tbsRFTSEvents->layout()->addWidget(grdRFTSEvents);
    pgcEvents->addTab(tbsRFTSEvents, "RFTSEvents");

    // Differences to the embedded reference trace.
    tbsEmbDelta = MakePage(pgcEvents, "tbsEmbDelta", header);
    HeaderLabel(header, "lblNumber5", 2, 2, 22)->setText("№");
    lblLocation1 = HeaderLabel(header, "lblLocation1", 39, 2, 70);
    lblLocationUnit1 = HeaderLabel(header, "lblLocationUnit1", 39, 22, 70);
    lblLoss1 = HeaderLabel(header, "lblLoss1", 109, 2, 70);
    lblLossUnit1 = HeaderLabel(header, "lblLossUnit1", 109, 22, 70);
    lblAttenuation1 = HeaderLabel(header, "lblAttenuation1", 179, 2, 70);
    lblAttenuationUnit1 = HeaderLabel(header, "lblAttenuationUnit1", 179, 22, 70);
    btnReset = new QPushButton(header);
    btnReset->setObjectName("btnReset");
    btnReset->setGeometry(260, 8, 75, 25);
    connect(btnReset, &QPushButton::clicked, this, [this] { btnResetClick(); });
    grdEmbDeltaEvents = MakeGrid(tbsEmbDelta, "grdEmbDeltaEvents", {24, 15, 70, 70, 70});
    tbsEmbDelta->layout()->addWidget(grdEmbDeltaEvents);
    pgcEvents->addTab(tbsEmbDelta, QString());

    // Each caption over its column (the number columns' "№" as well).
    auto over = [this](QTableWidget* grid, int column, const char* caption, QLabel* unit) {
        // The label is looked up by object name below the page, which is the grid's parent, so the
        // name here has to match the one given to HeaderLabel. If none matches, the entry holds
        // null and the methods that walk captions_ pass over it.
        auto* label = grid->parentWidget()->findChild<QLabel*>(caption);
        captions_.push_back({grid, column, label, unit, grid->columnWidth(column)});
    };
    over(grdEventsSOR, 0, "lblNumber", nullptr);
    over(grdEventsSOR, 2, "lblLocation", lblLocationUnit);
    over(grdEventsSOR, 3, "lblReflectance", lblReflectanceUnit);
    over(grdEventsSOR, 4, "lblLoss", lblLossUnit);
    over(grdEventsSOR, 5, "lblAttenuation", lblAttenuationUnit);
    over(grdEventsSOR, 6, "lblCumulativeLoss", lblCumulativeLossUnit);
    over(grdEventsSOR, 8, "lblTemperature", lblTemperatureUnit);
    over(grdEventsOZM, 0, "lblNumber2", nullptr);
    over(grdEventsOZM, 1, "lblLocBeg", lblLocBegUnit);
    over(grdEventsOZM, 2, "lblLocEnd", lblLocEndUnit);
    over(grdEventsOZM, 3, "lblLoss2", lblLoss2Unit);
    over(grdEventsOZM, 4, "lblAttenuation2", lblLoss3Unit);
    over(grdEventsKQ, 0, "lblNumber3", nullptr);
    over(grdEventsKQ, 2, "lblKQLength", nullptr);
    over(grdEmbDeltaEvents, 0, "lblNumber5", nullptr);
    over(grdEmbDeltaEvents, 2, "lblLocation1", lblLocationUnit1);
    over(grdEmbDeltaEvents, 3, "lblLoss1", lblLossUnit1);
    over(grdEmbDeltaEvents, 4, "lblAttenuation1", lblAttenuationUnit1);
    // The captions are plain labels and do not move with the grid, so each column resize and each
    // horizontal scroll has to place them again.
    for (QTableWidget* grid : {grdEventsSOR, grdEventsOZM, grdEventsKQ, grdEmbDeltaEvents}) {
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this] { PlaceCaptions(); });
        connect(grid->horizontalScrollBar(), &QScrollBar::valueChanged, this, [this] { PlaceCaptions(); });
    }
    // A wider window widens the number columns alike; the narrow type columns keep their width.
    auto share = [this](QTableWidget* grid, std::vector<int> numeric) {
        // base is a column's own width and given is the extra it got from a wide window. Both have
        // one entry for each column, hidden ones included, while numeric lists the numbers of the
        // columns that may grow.
        TGridShare g{grid, std::move(numeric), {}, std::vector<int>(static_cast<size_t>(grid->columnCount()), 0)};
        for (int c = 0; c < grid->columnCount(); ++c)
            g.base.push_back(grid->columnWidth(c));
        shares_.push_back(std::move(g));
        // The viewport is watched and not the grid, since its width is the room the columns really
        // have. eventFilter answers its resize with ShareWidth and PlaceCaptions.
        grid->viewport()->installEventFilter(this);
        // The lambda keeps the grid and looks its share up each time. An address inside shares_
        // would go stale as soon as the vector grows with the next call.
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this,
                [this, grid](int column, int, int size) { ColumnResizedByUser(grid, column, size); });
    };
    share(grdEventsSOR, {2, 3, 4, 5, 6, 8});
    share(grdEventsOZM, {1, 2, 3, 4});
    share(grdEventsKQ, {2});
    share(grdEmbDeltaEvents, {2, 3, 4});
    // This grid has no entry in shares_; its last column simply takes the room that is left.
    grdRFTSEvents->horizontalHeader()->setStretchLastSection(true);

    // Nothing attached yet: only the key-event and section pages.
    pgcEvents->setTabVisible(pgcEvents->indexOf(tbsEventsKQ), false);
    pgcEvents->setTabVisible(pgcEvents->indexOf(tbsRFTSEvents), false);
    pgcEvents->setTabVisible(pgcEvents->indexOf(tbsEmbDelta), false);
    // BaseWidth and ShareWidth pass over hidden columns, so this one takes no room from the others
    // while it is hidden.
    grdEventsSOR->setColumnHidden(8, true);
    lblTemperature->hide();
    lblTemperatureUnit->hide();
}

// Row 0 holds the comment's label, row 1 the edit and the three buttons, and row 2 the two
// readouts across all four columns. UpdateUnits and LocalizeCaptions supply the texts later.
void TfrmEventsTable::BuildBottom() {
    panBottom = new QWidget(this);
    panBottom->setObjectName("panBottom");
    panBottom->setFixedHeight(kBottomHeight);
    auto* grid = new QGridLayout(panBottom);
    grid->setContentsMargins(4, 2, 4, 2);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(1);
    lblComment = new QLabel(panBottom);
    lblComment->setObjectName("lblComment");
    EditComment = new QLineEdit(panBottom);
    EditComment->setObjectName("EditComment");
    EditComment->installEventFilter(this);
    // textEdited comes only from typing and not from setText, so loading another event's comment
    // does not count as a change by the user.
    connect(EditComment, &QLineEdit::textEdited, this, [this] { commentChanged_ = true; });
    btnEventDel = new QPushButton(panBottom);
    btnEventDel->setObjectName("btnEventDel");
    btnEventMarkers = new QPushButton(panBottom);
    btnEventMarkers->setObjectName("btnEventMarkers");
    btnEventMove = new QPushButton(panBottom);
    btnEventMove->setObjectName("btnEventMove");
    connect(btnEventDel, &QPushButton::clicked, this, [this] { EventDel(); });
    connect(btnEventMarkers, &QPushButton::clicked, this, [this] { EventMarkers(); });
    connect(btnEventMove, &QPushButton::clicked, this, [this] { EventMove(); });

    auto* readouts = new QHBoxLayout;
    readouts->setSpacing(4);
    lblEEL = new QLabel(panBottom);
    lblEEL->setObjectName("lblEEL");
    lblEELvalue = new QLabel(panBottom);
    lblEELvalue->setObjectName("lblEELvalue");
    lblEELUnit = new QLabel(panBottom);
    lblEELUnit->setObjectName("lblEELUnit");
    lblORL = new QLabel(panBottom);
    lblORL->setObjectName("lblORL");
    lblORLvalue = new QLabel(panBottom);
    lblORLvalue->setObjectName("lblORLvalue");
    lblORLUnit = new QLabel(panBottom);
    lblORLUnit->setObjectName("lblORLUnit");
    for (QLabel* l : {lblEEL, lblEELvalue, lblEELUnit})
        readouts->addWidget(l);
    readouts->addSpacing(12);
    for (QLabel* l : {lblORL, lblORLvalue, lblORLUnit})
        readouts->addWidget(l);
    readouts->addStretch(1);

    grid->addWidget(lblComment, 0, 0);
    grid->addWidget(EditComment, 1, 0);
    grid->addWidget(btnEventDel, 1, 1);
    grid->addWidget(btnEventMarkers, 1, 2);
    grid->addWidget(btnEventMove, 1, 3);
    grid->addLayout(readouts, 2, 0, 1, 4);
    // Only the comment column stretches: a wider window lengthens the edit and the buttons keep
    // their size.
    grid->setColumnStretch(0, 1);
    SetCommentEnabled(false);
}

// The unit object writes into the local buffer in code page 1251, and the returned QString is a
// decoded copy, so nothing refers to the buffer afterwards.
QString TfrmEventsTable::LocationText(double km) const {
    char buffer[64];
    return FromCp1251(unit_.FormatCurrent(buffer, km, false));
}

QString TfrmEventsTable::LevelText(double dB) const {
    char buffer[64];
    return FromCp1251(unit_.FormatLevel(buffer, dB, false));
}

// Without a trace the count is 0, here and for the sections. Range checks against it therefore
// also keep callers from touching a null data_.
int TfrmEventsTable::KeyEventCount() const {
    return data_ ? data_->keyEvents->events.count : 0;
}

int TfrmEventsTable::VendorEventCount() const {
    return data_ ? data_->ozmEvents->events.count : 0;
}

QWidget* TfrmEventsTable::ActivePage() const {
    return pgcEvents->currentWidget();
}

QTableWidget* TfrmEventsTable::GridOf(QWidget* page) const {
    if (page == tbsEventsSOR)
        return grdEventsSOR;
    if (page == tbsEventsOZM)
        return grdEventsOZM;
    if (page == tbsEventsKQ)
        return grdEventsKQ;
    if (page == tbsRFTSEvents)
        return grdRFTSEvents;
    if (page == tbsEmbDelta)
        return grdEmbDeltaEvents;
    return nullptr;
}

// A null ref detaches the table: the pointers are cleared and the grids keep their text, while the
// null data_ makes the commands return at once. For a real trace the order is pages, grids, title
// and then PageChange, which reads the counts and rows set before it.
void TfrmEventsTable::AttachRef(TRef* ref, TfrmChild* child) {
    // A move under way belongs to the trace shown; another trace (or none) ends it unapplied.
    if (frmEventMove->isVisible() && (ref != ref_ || !ref)) {
        // These are cleared before hide(), so that whatever the dialog does on being hidden finds
        // no display and no event to act on.
        frmEventMove->Display = nullptr;
        frmEventMove->KeyEvent = nullptr;
        frmEventMove->VendorEvent = nullptr;
        frmEventMove->hide();
    }
    moveKey_ = nullptr;
    moveVendor_ = nullptr;
    if (!ref) {
        ref_ = nullptr;
        data_ = nullptr;
        child_ = nullptr;
        ClearCommentTie();
        return;
    }
    // Another trace's chosen row means nothing here: a Delete would act on an event nobody chose.
    const bool another = ref != ref_ || child != child_;
    ref_ = ref;
    data_ = ref->data;
    child_ = child;
    childAlive_ = child;
    // Hiding the current tab makes the tab widget choose another and signal it. The guard keeps
    // PageChange from running while the grids still show the previous trace.
    filling_ = true;
    if (another)
        for (QTableWidget* grid : {grdEventsSOR, grdEventsOZM, grdEventsKQ, grdRFTSEvents, grdEmbDeltaEvents})
            grid->setCurrentCell(-1, -1);
    pgcEvents->setTabVisible(pgcEvents->indexOf(tbsRFTSEvents), false);
    pgcEvents->setTabVisible(pgcEvents->indexOf(tbsEmbDelta), false);
    const int16_t kqfl = data_->ozmParams->KQFL;
    if (kqfl == 1 || kqfl == 2) {
        // The mode is remembered because LocalizeCaptions has to pick the same one of the two
        // captions again when it rewrites the texts.
        kqPageMode_ = kqfl == 1;
        pgcEvents->setTabVisible(pgcEvents->indexOf(tbsEventsKQ), true);
        LocalizeControl(tbsEventsKQ, &ShellStrings(), kqPageMode_ ? 27021 : 27017);
    } else {
        if (ActivePage() == tbsEventsKQ)
            pgcEvents->setCurrentWidget(tbsEventsSOR);
        pgcEvents->setTabVisible(pgcEvents->indexOf(tbsEventsKQ), false);
    }
    // The page left open by the previous trace may just have been hidden; the key-event page is
    // the one to fall back on.
    if (!pgcEvents->isTabVisible(pgcEvents->currentIndex()))
        pgcEvents->setCurrentWidget(tbsEventsSOR);
    // filling_ is a flag and not a count: each fill below sets it and clears it at its end. A
    // guard held across these calls would be gone after the first of them.
    filling_ = false;
    FillKQEvents();
    FillKeyEvents();
    FillVendorEvents();
    grdEventsSOR->setColumnHidden(8, true);
    lblTemperature->hide();
    lblTemperatureUnit->hide();
    SetCaption();
    PageChange();
    // LoadComment clears this flag only when it finds a row to load. A trace without events, or an
    // open instrument page, needs it cleared here, or the last trace's edit would be reported
    // against this one.
    commentChanged_ = false;
}

// The trace may already have left its window, so ref_ is first looked for by address among the
// window's traces and is read only when found there.
void TfrmEventsTable::UpdateCaption() {
    if (!ref_ || !child_ || !childAlive_)
        return;
    const std::vector<TRef*>& traces = child_->RefList.Items;
    if (std::find(traces.begin(), traces.end(), ref_) != traces.end())
        SetCaption();
}

void TfrmEventsTable::SetCaption() {
    if (!ref_)
        return;
    const std::string name = plat::FileNamePart(ref_->FileName.c_str() ? ref_->FileName.c_str() : "");
    // The language's text is code page 1251, the file's name UTF-8: each decoded as what it is.
    const TString format = ShellString(27000);
    // A missing or empty language text falls back to the file name alone.
    const std::string text = format.c_str() && *format.c_str() ? format.c_str() : "%s";
    // The text is cut at the first %s by hand and not used as a format, so any other percent sign
    // in it stays plain text. For "A %s B" the cut is at 2: "A " goes before the name, and " B",
    // from position 4, after it.
    const size_t at = text.find("%s");
    if (at == std::string::npos)
        setWindowTitle(FromCp1251(text));
    else
        setWindowTitle(FromCp1251(text.substr(0, at)) + FromLocal8(name) + FromCp1251(text.substr(at + 2)));
}

// Rebuilds the key-event rows and the two readouts. One pass in list order is enough because the
// running loss needs only the previous event's distance. The comment tie is dropped, so a caller
// that wants the edit live again goes on to PageChange or SelectCell.
void TfrmEventsTable::FillKeyEvents() {
    filling_ = true;
    const int n = KeyEventCount();
    ResetRows(grdEventsSOR, n);
    ClearCommentTie();
    if (!data_) {
        lblEELvalue->clear();
        lblORLvalue->clear();
        lblEELUnit->show();
        lblORLUnit->show();
        filling_ = false;
        return;
    }
    const TSorBlockKeyEvents& events = *data_->keyEvents;
    // Stored levels are in thousandths, hence the factor 0.001. An attenuation strictly above this
    // limit is starred: CT 250 and ACI 300 give 0.3 > 0.25 and a star, while ACI 250 gets none.
    const double threshold = data_->ozmParams->CT * 0.001;
    double sum = 0;
    double previous = 0;
    for (int i = 0; i < n; ++i) {
        const TSorBlockKeyEvents1E* e = events.GetEvent(i);
        const double km = EventKm(data_, e->EPT);
        const char type = CodeChar(e->EC, 0);
        const char kind = CodeChar(e->EC, 1);
        // A first code character of 0 makes an S row whose reflectance cell stays empty. Any other
        // one, even a missing code, makes an R row, and 2 puts ">" before its reflectance.
        const bool splice = type == '0';
        SetCell(grdEventsSOR, i, 0, QString::number(i));
        SetCell(grdEventsSOR, i, 1, splice ? "S" : "R");
        SetCell(grdEventsSOR, i, 2, LocationText(km));
        if (!splice)
            SetCell(grdEventsSOR, i, 3, (type == '2' ? ">" : "") + LevelText(e->ER * 0.001));
        // An end reads as the threshold it passed; a file without a threshold keeps the stored loss.
        if ((kind == 'D' || kind == 'E') && data_->fxdParams->ET > 0)
            SetCell(grdEventsSOR, i, 4, ">" + LevelText(data_->fxdParams->ET * 0.001));
        else
            SetCell(grdEventsSOR, i, 4, LevelText(e->EL * 0.001));
        const double aci = e->ACI * 0.001;
        const QString attenuation = (aci > threshold ? "*" : "") + LevelText(aci);
        if (i > 0) {
            SetCell(grdEventsSOR, i, 5, e->AttenuationMeasured() ? attenuation : QStringLiteral("-"));
            // The loss shown in a row covers the fibre up to the event and the losses of the
            // events before it, not its own. With a first event of 0.3 dB at 0 km and the next at
            // 10 km with ACI 200 and EL 100, row 1 shows 0.3 + 10 * 0.2 = 2.3, and 2.4 is carried
            // on.
            sum += (km - previous) * e->ACI * 0.001;
            SetCell(grdEventsSOR, i, 6, LevelText(sum));
            sum += e->EL * 0.001;
        } else {
            // The first row has no section before it in the table; a file that stores one shows it.
            if (e->AttenuationMeasured())
                SetCell(grdEventsSOR, i, 5, attenuation);
            // The first event's loss (the front connector) is part of the loss up to every later one.
            if (kind != 'D' && kind != 'E')
                sum += e->EL * 0.001;
        }
        if (kind)
            SetCell(grdEventsSOR, i, 7, QString(QChar::fromLatin1(kind)));
        previous = km;
    }
    // 0 is what a file holds when the figure was not measured: say so, as the report does, not "0.000 dB".
    auto figure = [this](QLabel* value, QLabel* unit, bool stored, int32_t thousandths) {
        value->setText(stored ? LevelText(thousandths * 0.001) : QStringLiteral("not measured"));
        unit->setVisible(stored);
    };
    figure(lblEELvalue, lblEELUnit, HasEndToEndLoss(events), events.EEL);
    figure(lblORLvalue, lblORLUnit, HasReturnLoss(events), events.ORL);
    filling_ = false;
    if (VendorEventCount() == 0)
        FillVendorEvents(); // its rows are spans between these events
}

// derivedSections_ is remembered because derived rows have no stored event behind them: PageChange
// turns the buttons off for them and SelectCell does not highlight them in the trace window.
void TfrmEventsTable::FillVendorEvents() {
    filling_ = true;
    const int n = VendorEventCount();
    // Most traces store no sections of their own: the fibre between two key events is one.
    derivedSections_ = n == 0 && KeyEventCount() > 1;
    if (derivedSections_) {
        FillKeyEventSections();
        filling_ = false;
        return;
    }
    ResetRows(grdEventsOZM, n);
    ClearCommentTie();
    if (data_) {
        const double threshold = data_->ozmParams->CT * 0.001;
        for (int i = 0; i < n; ++i) {
            const TSorBlockOZMEvents1E* e = data_->ozmEvents->GetEvent(i);
            const double km1 = EventKm(data_, e->ML[0]);
            const double km2 = EventKm(data_, e->ML[1]);
            SetCell(grdEventsOZM, i, 0, QString::number(i + 1));
            SetCell(grdEventsOZM, i, 1, LocationText(km1));
            SetCell(grdEventsOZM, i, 2, LocationText(km2));
            SetCell(grdEventsOZM, i, 3, LevelText(e->EL * 0.001));
            const double length = km2 - km1;
            // The attenuation is loss over length, so an empty or reversed section shows "?"
            // instead of a division by zero or a negative figure. An EL of 500 over 2 km gives 0.5
            // / 2 = 0.25.
            if (length > 0) {
                const double attenuation = e->EL * 0.001 / length;
                SetCell(grdEventsOZM, i, 4, (threshold < attenuation ? "*" : "") + LevelText(attenuation));
            } else {
                SetCell(grdEventsOZM, i, 4, "?");
            }
            SetCell(grdEventsOZM, i, 5, FromCp1251(e->LMT.c_str() ? e->LMT.c_str() : ""));
        }
    }
    filling_ = false;
}

void TfrmEventsTable::FillKeyEventSections() {
    // Each pair of neighbouring events bounds one section: 5 events give 4 rows, row i running
    // from event i to event i + 1. The caller has made sure that there are at least two events and
    // holds filling_ during the call.
    const int n = KeyEventCount() - 1;
    ResetRows(grdEventsOZM, n);
    ClearCommentTie();
    const double threshold = data_->ozmParams->CT * 0.001;
    const TSorBlockKeyEvents& events = *data_->keyEvents;
    for (int i = 0; i < n; ++i) {
        const TSorBlockKeyEvents1E* begin = events.GetEvent(i);
        const TSorBlockKeyEvents1E* end = events.GetEvent(i + 1);
        const double km1 = EventKm(data_, begin->EPT);
        const double km2 = EventKm(data_, end->EPT);
        // The attenuation a key event stores is that of the fibre before it.
        const double attenuation = end->ACI * 0.001;
        SetCell(grdEventsOZM, i, 0, QString::number(i + 1));
        SetCell(grdEventsOZM, i, 1, LocationText(km1));
        SetCell(grdEventsOZM, i, 2, LocationText(km2));
        if (!end->AttenuationMeasured()) {
            SetCell(grdEventsOZM, i, 3, QStringLiteral("-"));
            SetCell(grdEventsOZM, i, 4, QStringLiteral("-"));
            continue;
        }
        // No section loss is stored for such a row, so it is worked out from the fibre's
        // attenuation: 0.2 per km over 10 km gives 2.0. The losses of the two events themselves
        // are not in it.
        SetCell(grdEventsOZM, i, 3, LevelText(attenuation * (km2 - km1)));
        SetCell(grdEventsOZM, i, 4, (threshold < attenuation ? "*" : "") + LevelText(attenuation));
    }
}

void TfrmEventsTable::FillKQEvents() {
    filling_ = true;
    int n = 0;
    if (data_) {
        const TSorBlockOZMParameters& p = *data_->ozmParams;
        // The stored count is held between 0 and the length of the list, so that a count that
        // disagrees with the list cannot index past its end.
        n = std::clamp<int>(p.TKQ, 0, static_cast<int>(p.KQEvents.size()));
    }
    ResetRows(grdEventsKQ, n);
    for (int i = 0; i < n; ++i) {
        const TOzmKqEvent& e = data_->ozmParams->KQEvents[static_cast<size_t>(i)];
        SetCell(grdEventsKQ, i, 0, QString::number(i + 1));
        switch (e.TypeEvent) {
        case 1:
            SetCell(grdEventsKQ, i, 1, "R");
            break;
        case 2:
        case 3:
            SetCell(grdEventsKQ, i, 1, "S");
            break;
        default:
            break;
        }
        // Type 4 has no position to show, and its text, "no signal", takes the place of the
        // distance. For the other types the position is a point number, turned into a time and
        // then into km.
        if (e.TypeEvent == 4)
            SetCell(grdEventsKQ, i, 2, QString::fromUtf8("нет сигнала"));
        else
            SetCell(grdEventsKQ, i, 2,
                    LocationText(data_->LocationKm(data_->fxdParams->PointToTime(e.PosInPoint))));
    }
    filling_ = false;
}

void TfrmEventsTable::FillEmbDelta() {
    if (!data_ || data_->embData->items.count == 0)
        return;
    TEmbData1E* item = data_->embData->FindItem("SOR");
    TSorData* reference = item ? item->GetSorData() : nullptr;
    if (!reference)
        return;
    // The rows are paired by index, so the two lists need the same number of events before any
    // difference means something.
    if (reference->keyEvents->events.count != data_->keyEvents->events.count)
        CopyEventsFromTrace(reference, data_);
    filling_ = true;
    const int n = KeyEventCount();
    ResetRows(grdEmbDeltaEvents, n);
    const int referenceCount = reference->keyEvents->events.count;
    for (int i = 0; i < n; ++i) {
        const TSorBlockKeyEvents1E* e = data_->keyEvents->GetEvent(i);
        SetCell(grdEmbDeltaEvents, i, 0, QString::number(i));
        SetCell(grdEmbDeltaEvents, i, 1, CodeChar(e->EC, 0) == '0' ? "S" : "R");
        SetCell(grdEmbDeltaEvents, i, 2, LocationText(EventKm(data_, e->EPT)));
        // Row 0 gets no differences. For later rows the index is held within the reference list:
        // with 4 reference events, row 5 is compared with event 3.
        if (i > 0 && referenceCount > 0) {
            const TSorBlockKeyEvents1E* r = reference->keyEvents->GetEvent(std::min(i, referenceCount - 1));
            SetCell(grdEmbDeltaEvents, i, 3, LevelText((e->EL - r->EL) * 0.001));
            SetCell(grdEmbDeltaEvents, i, 4, LevelText((e->ACI - r->ACI) * 0.001));
        }
    }
    filling_ = false;
}

void TfrmEventsTable::btnResetClick() {
    if (!data_)
        return;
    TEmbData1E* item = data_->embData->FindItem("SOR");
    TSorData* reference = item ? item->GetSorData() : nullptr;
    if (!reference)
        return;
    CopyEventsFromTrace(reference, data_);
    FillEmbDelta();
}

// The cells hold finished text and not numbers, so a new unit means filling the grids again. The
// fills drop the comment tie, which is why PageChange ends the method.
void TfrmEventsTable::UpdateUnits() {
    FillKeyEvents();
    FillVendorEvents();
    FillEmbDelta();
    auto set = [](QLabel* label, const std::string& text) { label->setText(FromCp1251(text.c_str())); };
    const std::string distance = unit_.GetUnitName();
    const std::string dB = unit_.GetLevelUnitName();
    // Attenuation is worked out per km whatever length unit is current, so the length part of its
    // unit comes from a fixed entry and not from the current choice.
    const std::string attenuation = dB + "/" + unit_.GetUnitNameAt(0);
    for (QLabel* l : {lblLocationUnit, lblLocationUnit1, lblLocBegUnit, lblLocEndUnit})
        set(l, distance);
    for (QLabel* l : {lblLossUnit, lblLossUnit1, lblReflectanceUnit, lblCumulativeLossUnit, lblLoss2Unit,
                      lblEELUnit, lblORLUnit})
        set(l, dB);
    for (QLabel* l : {lblAttenuationUnit, lblAttenuationUnit1, lblLoss3Unit})
        set(l, attenuation);
    set(lblTemperatureUnit, ShellString(2013).c_str() ? ShellString(2013).c_str() : "");
    // The unit names count towards the column widths, so the columns are fitted after the labels
    // have their new text.
    FitColumnsToCaptions();
    PageChange();
}

void TfrmEventsTable::LocalizeCaptions() {
    TStringResource* strings = &ShellStrings();
    auto tab = [strings](QWidget* page, int32_t id) { LocalizeControl(page, strings, id); };
    LocalizeControl(btnEventDel, strings, 27011);
    LocalizeControl(btnEventMarkers, strings, 27014);
    LocalizeControl(btnEventMove, strings, 27015);
    tab(tbsEventsSOR, 27012);
    LocalizeControl(lblLocation, strings, 27001);
    LocalizeControl(lblLocation1, strings, 27001);
    LocalizeControl(lblLoss, strings, 27002);
    LocalizeControl(lblLoss1, strings, 27002);
    LocalizeControl(lblReflectance, strings, 27003);
    LocalizeControl(lblAttenuation, strings, 27004);
    LocalizeControl(lblAttenuation1, strings, 27004);
    LocalizeControl(lblAttenuation2, strings, 27004);
    LocalizeControl(lblCumulativeLoss, strings, 27007);
    LocalizeControl(lblTemperature, strings, 27032);
    tab(tbsEventsOZM, 27013);
    LocalizeControl(lblLocBeg, strings, 27008);
    LocalizeControl(lblLocEnd, strings, 27009);
    LocalizeControl(lblLoss2, strings, 27010);
    tab(tbsEmbDelta, 27030);
    LocalizeControl(lblComment, strings, 2530);
    LocalizeControl(lblEEL, strings, 27005);
    LocalizeControl(lblORL, strings, 27006);
    LocalizeControl(mnCopyTable, strings, 27016);
    tab(tbsEventsKQ, kqPageMode_ ? 27021 : 27017);
    LocalizeControl(lblKQLength, strings, 27020);
    LocalizeControl(btnReset, strings, 27031);
    frmEventMove->LocalizeCaptions();
    if (ref_)
        SetCaption();
    // The widths depend on the new captions, so this comes after all of them are set.
    FitColumnsToCaptions();
}

void TfrmEventsTable::FitColumnsToCaptions() {
    // A column is as wide as its design, or as the longer of caption and unit plus 8 pixels: at a
    // design of 70, a text of 90 gives 98 and a text of 50 leaves 70. Starting from the design
    // width lets a column shrink again under a shorter text; a width the user dragged is replaced.
    for (const TColumnCaption& c : captions_) {
        if (!c.caption)
            continue;
        int text = c.caption->fontMetrics().horizontalAdvance(c.caption->text());
        if (c.unit)
            text = std::max(text, c.unit->fontMetrics().horizontalAdvance(c.unit->text()));
        if (TGridShare* g = ShareOf(c.grid))
            g->base[static_cast<size_t>(c.column)] = std::max(c.designWidth, text + 8);
    }
    for (TGridShare& g : shares_)
        ShareWidth(g);
    PlaceCaptions();
}

TfrmEventsTable::TGridShare* TfrmEventsTable::ShareOf(const QTableWidget* grid) {
    // The pointer leads into the vector and holds only while shares_ does not grow, which it does
    // nowhere but in BuildPages. Null means that the grid does not share its width.
    for (TGridShare& g : shares_)
        if (g.grid == grid)
            return &g;
    return nullptr;
}

int TfrmEventsTable::BaseWidth(const TGridShare& g) const {
    int width = 0;
    for (int c = 0; c < g.grid->columnCount(); ++c)
        if (!g.grid->isColumnHidden(c))
            width += g.base[static_cast<size_t>(c)];
    return width;
}

void TfrmEventsTable::ShareWidth(TGridShare& g) {
    // Splits the room beyond the own widths among the visible number columns, the remainder going
    // one pixel each to the first ones. With 103 pixels and 5 columns, 103 / 5 = 20 and 103 % 5 =
    // 3, so three get 21 and two get 20. A grid narrower than its base widths has no room to give
    // and scrolls instead.
    std::vector<int> shown;
    for (int c : g.numeric)
        if (!g.grid->isColumnHidden(c))
            shown.push_back(c);
    const int room = std::max(0, g.grid->viewport()->width() - BaseWidth(g));
    std::fill(g.given.begin(), g.given.end(), 0);
    const int n = static_cast<int>(shown.size());
    for (int k = 0; n > 0 && k < n; ++k)
        g.given[static_cast<size_t>(shown[static_cast<size_t>(k)])] = room / n + (k < room % n ? 1 : 0);
    // setColumnWidth emits the same signal as a drag by the user. The flag keeps
    // ColumnResizedByUser from taking these widths as the columns' own.
    sharing_ = true;
    for (int c = 0; c < g.grid->columnCount(); ++c)
        if (!g.grid->isColumnHidden(c))
            g.grid->setColumnWidth(c, g.base[static_cast<size_t>(c)] + g.given[static_cast<size_t>(c)]);
    sharing_ = false;
}

void TfrmEventsTable::ColumnResizedByUser(QTableWidget* grid, int column, int size) {
    // The extra from a wide window is taken off before the width is kept. A column with base 70
    // and 20 given that is dragged to 120 gets base 100, and a later share of 10 makes it 110.
    // Without this each window resize would add the old extra again.
    TGridShare* g = sharing_ ? nullptr : ShareOf(grid);
    if (!g || column < 0 || column >= grid->columnCount() || grid->isColumnHidden(column))
        return;
    // The user's width stays the column's own; a later widening shares on top of it.
    g->base[static_cast<size_t>(column)] = std::max(8, size - g->given[static_cast<size_t>(column)]);
}

// columnViewportPosition already includes the scroll offset, so a scrolled column takes its
// caption along, and the viewport's own x adds the grid's frame. Only x and width change.
void TfrmEventsTable::PlaceCaptions() {
    for (const TColumnCaption& c : captions_) {
        if (!c.caption)
            continue;
        // The header panel and the grid share the page's left edge.
        const int x = c.grid->viewport()->x() + c.grid->columnViewportPosition(c.column);
        const int w = c.grid->columnWidth(c.column);
        c.caption->setGeometry(x, c.caption->y(), w, c.caption->height());
        if (c.unit)
            c.unit->setGeometry(x, c.unit->y(), w, c.unit->height());
        // The reset button has no column of its own and stays 8 pixels to the right of the last
        // one.
        if (c.grid == grdEmbDeltaEvents && c.column == 4)
            btnReset->move(x + w + 8, btnReset->y());
    }
}

void TfrmEventsTable::SetCommentEnabled(bool on) {
    EditComment->setEnabled(on);
    // Disabled: the button face, as the other inert controls.
    EditComment->setBackgroundRole(on ? QPalette::Base : QPalette::Button);
}

// Called when rows are refilled or the page changes, since the same row number may then mean
// another event. Without it EditCommentExit could write the edit's text to the wrong one.
void TfrmEventsTable::ClearCommentTie() {
    commentIndex_ = -1;
    lastRow_ = -1;
}

// Puts the comment edit and the buttons in step with the open page. lastRow_ is forgotten first,
// because SelectCell ignores a row it has already handled and would skip loading the comment when
// the row number is the same on both pages.
void TfrmEventsTable::PageChange() {
    lastRow_ = -1;
    ClearCommentTie();
    QWidget* page = ActivePage();
    if (page == tbsEventsKQ) {
        for (QPushButton* b : {btnEventMove, btnEventDel, btnEventMarkers})
            b->setEnabled(false);
        SetCommentEnabled(false);
        EditComment->clear();
        return;
    }
    // The difference page lists the key events too, so it takes its count, and further down its
    // selected row, from the key-event grid. If no row is selected, the first one's comment is
    // loaded.
    const bool keyPage = page == tbsEventsSOR || page == tbsEmbDelta;
    const int count = keyPage ? KeyEventCount() : VendorEventCount();
    if (count > 0) {
        SetCommentEnabled(true);
        QTableWidget* grid = keyPage ? grdEventsSOR : grdEventsOZM;
        SelectCell(grid, std::max(0, grid->currentRow()));
    } else {
        SetCommentEnabled(false);
        EditComment->clear();
    }
    // Move stays on for sections too: the dialog moves them, and nothing else could start it.
    // Spans between key events are not stored: nothing to delete, move or mark.
    const bool stored = keyPage || !derivedSections_;
    for (QPushButton* b : {btnEventMove, btnEventDel, btnEventMarkers})
        b->setEnabled(stored);
}

void TfrmEventsTable::LoadComment(bool keyEvents, int row) {
    // The range check also covers a missing trace: the count is then 0 and every row is turned
    // down before data_ is used. A row outside the list unties the edit but leaves its text alone.
    const int count = keyEvents ? KeyEventCount() : VendorEventCount();
    if (row < 0 || row >= count) {
        lastRow_ = -1;
        commentIndex_ = -1;
        return;
    }
    const TString& comment =
        keyEvents ? data_->keyEvents->GetEvent(row)->CMT : data_->ozmEvents->GetEvent(row)->CMT;
    EditComment->setText(FromStoredText(comment.text));
    commentChanged_ = false;
    // These three values tell EditCommentExit which event the text belongs to; commentKey_ is
    // needed because the same index exists in both lists.
    lastRow_ = row;
    commentKey_ = keyEvents;
    commentIndex_ = row;
}

// Reached from the grids' signals and from PageChange and EventDel. The early return keeps a row
// from being loaded twice, so callers that want a reload of the same row have to clear lastRow_
// beforehand.
void TfrmEventsTable::SelectCell(QTableWidget* grid, int row) {
    if (row == lastRow_ || !data_)
        return;
    const bool keyEvents = grid != grdEventsOZM;
    LoadComment(keyEvents, row);
    // The two key-event grids show the same rows.
    QTableWidget* twin =
        grid == grdEventsSOR ? grdEmbDeltaEvents : (grid == grdEmbDeltaEvents ? grdEventsSOR : nullptr);
    if (twin && pgcEvents->isTabVisible(pgcEvents->indexOf(tbsEmbDelta)) && row < twin->rowCount()) {
        // Moving the twin's current cell would signal and come back into this method; the flag
        // stops that.
        filling_ = true;
        twin->setCurrentCell(row, 0);
        filling_ = false;
    }
    // Only the user's own choice in the table moves the window's highlight (and a zoomed view with it).
    if (child_ && isVisible() && isActiveWindow() && (keyEvents || !derivedSections_))
        child_->SelectEvent(row, keyEvents, 0);
}

// Runs when the edit loses the focus and when the table is hidden. A click on another row takes
// the focus away before the grid changes its row, so the old comment is stored before SelectCell
// loads the next one.
void TfrmEventsTable::EditCommentExit() {
    if (data_ && commentIndex_ >= 0) {
        const QWidget* page = ActivePage();
        // Stored as its writer stored it: an unchanged comment keeps its bytes.
        auto keep = [this](TString& stored) {
            const std::string text = ToStoredText(EditComment->text(), stored.c_str());
            if (std::string(stored.c_str() ? stored.c_str() : "") != text)
                stored = text.c_str();
        };
        // The text is written only if the page, the kind of event and the current row are still
        // those LoadComment tied it to. In any other case it may belong to another event and is
        // not stored.
        if (page == tbsEventsSOR && commentKey_ && grdEventsSOR->currentRow() == commentIndex_ &&
            commentIndex_ < KeyEventCount()) {
            keep(data_->keyEvents->GetEvent(commentIndex_)->CMT);
        } else if (page == tbsEventsOZM && !commentKey_ && grdEventsOZM->currentRow() == commentIndex_ &&
                   commentIndex_ < VendorEventCount()) {
            keep(data_->ozmEvents->GetEvent(commentIndex_)->CMT);
        }
    }
    if (commentChanged_)
        NotifyChanged();
}

// Enter only moves the focus to the grid. The storing follows from the focus change, through
// eventFilter and EditCommentExit.
void TfrmEventsTable::EditCommentKeyDown(int key) {
    if (key != Qt::Key_Return && key != Qt::Key_Enter)
        return;
    (ActivePage() == tbsEventsSOR ? grdEventsSOR : grdEventsOZM)->setFocus(Qt::OtherFocusReason);
}

bool TfrmEventsTable::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize)
        for (TGridShare& g : shares_)
            if (watched == g.grid->viewport()) {
                ShareWidth(g);
                PlaceCaptions();
            }
    if (watched == EditComment) {
        // Every key typed there is the edit's: none reaches the main window's commands.
        if (event->type() == QEvent::ShortcutOverride)
            event->accept();
        else if (event->type() == QEvent::FocusOut)
            EditCommentExit();
        else if (event->type() == QEvent::KeyPress)
            EditCommentKeyDown(static_cast<QKeyEvent*>(event)->key());
    }
    // The edit's events are only looked at on the way: they go on to the edit, which still types
    // and moves its cursor as usual.
    return QWidget::eventFilter(watched, event);
}

void TfrmEventsTable::NotifyChanged() {
    if (child_)
        child_->TraceChanged();
    commentChanged_ = false;
}

bool TfrmEventsTable::ConfirmDelete(int number) {
    // A deleted event cannot be brought back: the user says so first.
    const std::string text = "Delete event " + std::to_string(number) + "?";
    const std::string caption = ToCp1251(windowTitle());
    return UiServices().MessageBox(text.c_str(), caption.c_str(), MB_YESNO | MB_ICONQUESTION) == IDYES;
}

void TfrmEventsTable::EventDel() {
    if (!data_)
        return;
    QWidget* page = ActivePage();
    if (page == tbsEventsKQ)
        return;
    if (page == tbsEventsSOR) {
        const int r = grdEventsSOR->currentRow();
        // A row of 0 or below covers both the first event, which is not deleted, and a grid
        // without a selection. An end event is turned down by the next test.
        if (r <= 0 || r >= KeyEventCount()) {
            NotifyChanged();
            return;
        }
        if (EndTypeCode(data_->keyEvents->GetEvent(r)->EC))
            return;
        // Key events are numbered from 0 in the table, so the question names r itself. Sections
        // start at 1, hence r + 1 further down: either way the user reads the number shown in the
        // row.
        if (!ConfirmDelete(r))
            return;
        // The last argument names the list: 1 for key events, 0 for sections.
        DeleteEvent(data_, r, 1);
        // The merged section's fibre now carries the deleted event's loss: the end-to-end loss follows.
        UpdateEndToEndLoss(data_);
        FillKeyEvents();
    } else {
        const int r = grdEventsOZM->currentRow();
        if (r < 0 || r >= VendorEventCount()) {
            NotifyChanged();
            return;
        }
        if (!ConfirmDelete(r + 1))
            return;
        DeleteEvent(data_, r, 0);
        FillVendorEvents();
    }
    if (KeyEventCount() == 0) {
        PageChange();
    } else if (EditComment->isEnabled()) {
        // The edit shows the event that now stands in the row.
        QTableWidget* grid = page == tbsEventsSOR ? grdEventsSOR : grdEventsOZM;
        // The row number is often the same as before the deletion, but the refill cleared
        // lastRow_, so SelectCell does not skip it and loads the new event's comment.
        SelectCell(grid, grid->currentRow());
    }
    NotifyChanged();
}

void TfrmEventsTable::EventMarkers() {
    if (!child_ || !data_)
        return;
    if (ActivePage() != tbsEventsSOR) {
        child_->SelectEvent(grdEventsOZM->currentRow(), false, 1);
        return;
    }
    const int r = grdEventsSOR->currentRow();
    child_->SelectEvent(r, true, 1);
    if (r >= 0 && r < KeyEventCount() && EndTypeCode(data_->keyEvents->GetEvent(r)->EC)) {
        const double end = data_->LocationKm(data_->GetEndTime());
        // Marker positions count in 1/100000 km, which is one centimetre. For an end at 12.5 km
        // marker 4 goes to 1250000 and marker 3 to 1249999, one step before it.
        child_->RefBox->GetMarker(4)->SetPosition(Saturate(std::trunc(end * 100000.0)));
        child_->RefBox->GetMarker(3)->SetPosition(Saturate(std::trunc(end * 100000.0 - 1)));
    }
}

void TfrmEventsTable::EventMove() {
    if (!child_ || !data_)
        return;
    QWidget* page = ActivePage();
    if (page == tbsEventsSOR) {
        const int r = grdEventsSOR->currentRow();
        if (r < 0 || r >= KeyEventCount())
            return;
        // The markers are set on the event before the dialog opens, since the dialog's positions
        // are tied to them.
        EventMarkers();
        moveKey_ = data_->keyEvents->GetEvent(r);
        moveVendor_ = nullptr;
        moveKeyKind_ = true;
    } else if (page == tbsEventsOZM) {
        const int r = grdEventsOZM->currentRow();
        if (r < 0 || r >= VendorEventCount())
            return;
        EventMarkers();
        // Exactly one of moveKey_ and moveVendor_ is set, and moveKeyKind_ tells which. ApplyMove
        // looks at the pair again when the dialog is answered.
        moveVendor_ = data_->ozmEvents->GetEvent(r);
        moveKey_ = nullptr;
        moveKeyKind_ = false;
    } else {
        return;
    }
    // Hiding runs hideEvent, which stores a comment still being edited and takes the highlight off
    // the trace window.
    hide();
    TfrmEventMove& dialog = *frmEventMove;
    dialog.Display = child_->RefBox;
    dialog.move(pos());
    dialog.ResetLimits();
    dialog.KeyEvent = moveKey_;
    dialog.VendorEvent = moveVendor_;
    dialog.KeyKind = moveKeyKind_;
    dialog.Trace = data_;
    dialog.Start = data_->LocationKm(data_->GetStartTime());
    dialog.End = data_->LocationKm(data_->GetEndTime());
    // moveKey_ is null for a section, so the kind has to be tested first.
    dialog.EndType = moveKeyKind_ && EndTypeCode(moveKey_->EC);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
}

// Writes the dialog's positions to the event and brings the table back. Each way out shows the
// table again, even if the event is gone, because EventMove hid it.
void TfrmEventsTable::ApplyMove() {
    TfrmEventMove& dialog = *frmEventMove;
    // The event may have gone while the dialog was open (deleted from the trace window): nothing to move.
    const bool keyValid = moveKeyKind_ && data_ && moveKey_ && IndexOfEvent(*data_->keyEvents, moveKey_) >= 0;
    const bool vendorValid =
        !moveKeyKind_ && data_ && moveVendor_ && IndexOfEvent(*data_->ozmEvents, moveVendor_) >= 0;
    // Ok with nothing changed changes nothing: the event keeps its stored figures and is not flagged.
    if ((keyValid || vendorValid) && !dialog.AnythingChanged()) {
        ShowAgain();
        PageChange();
        return;
    }
    // A position left as it opened keeps the time the file stores for it.
    auto timeOf = [&](int tag, int32_t stored) {
        // A stored 0 counts as no position yet and is worked out from the dialog. For the rest the
        // stored time is kept, since a trip through km and back could round it to a neighbouring
        // value.
        return dialog.Changed(tag) || stored == 0 ? EventTimeOfKm(data_, dialog.ValueKm(tag)) : stored;
    };
    if (keyValid) {
        TSorBlockKeyEvents1E* e = moveKey_;
        const bool endType = EndTypeCode(e->EC);
        // Both flags are taken before ML is written below, as they describe what the file held.
        // ML[3] <= ML[2], such as 500 and 500, means that no usable stretch after the event is
        // stored, so both its ends come from the dialog.
        const bool none = e->ML[0] == 0 && e->ML[1] == 0 && e->ML[2] == 0 && e->ML[3] == 0;
        const bool noneAfter = none || e->ML[3] <= e->ML[2];
        // Tag 2 is the event's own position. Tags 0 and 1 go to ML[0] and ML[1], and tags 3 and 4
        // to ML[2] and ML[3], so the numbers differ by one after the event.
        e->EPT = timeOf(2, e->EPT);
        // This also replaces an E or O by D, which still counts as an end type. endType was read
        // beforehand and is used for the rest of the method.
        SetCodeChar(e->EC, 1, endType ? 'D' : 'M');
        e->ML[0] = none ? EventTimeOfKm(data_, dialog.ValueKm(0)) : timeOf(0, e->ML[0]);
        e->ML[1] = none ? EventTimeOfKm(data_, dialog.ValueKm(1)) : timeOf(1, e->ML[1]);
        // An end event keeps ML[2] and ML[3] as they were stored.
        if (!endType) {
            e->ML[2] = noneAfter ? EventTimeOfKm(data_, dialog.ValueKm(3)) : timeOf(3, e->ML[2]);
            e->ML[3] = noneAfter ? EventTimeOfKm(data_, dialog.ValueKm(4)) : timeOf(4, e->ML[3]);
        }
        e->ML[4] = 0;
        // The figures are worked out again only now, when all the new positions are in the event.
        if (endType) {
            RecalcEndEvent(data_, e);
        } else {
            CalcEventReflectance(data_, e);
            CalcEventLoss(data_, e);
        }
        if (dialog.cbxChangeReflection->isChecked())
            SetCodeChar(e->EC, 0, dialog.rbtnREvent->isChecked() ? '1' : '0');
    } else if (vendorValid) {
        // The moved copy takes the event's place only when the trace accepts its new positions.
        auto* moved = new TSorBlockOZMEvents1E;
        moved->Assign(*moveVendor_);
        // A section has just two positions, its begin at tag 1 and its end at tag 3.
        moved->ML[0] = timeOf(1, moveVendor_->ML[0]);
        moved->ML[1] = timeOf(3, moveVendor_->ML[1]);
        // A result other than 0 is a refusal: the copy is still owned here and is deleted, and the
        // old section stays as it was. On success the trace keeps the copy.
        if (InsertOZMEvent(data_, moved) != 0) {
            delete moved;
            if (log_)
                log_->Message('D', "section move refused: positions outside the trace", "");
        } else {
            // The old section's index is looked up after the insertion, since the new entry may
            // have shifted it. moveVendor_ then moves to the copy, because the old object has just
            // been deleted.
            DeleteEvent(data_, IndexOfEvent(*data_->ozmEvents, moveVendor_), 0);
            moveVendor_ = moved;
        }
    }
    AfterMove(moveKeyKind_);
    if (vendorValid) {
        // AfterMove has refilled the grid, and the moved section may stand in another row than
        // before, so its row is looked up again.
        const int row = IndexOfEvent(*data_->ozmEvents, moveVendor_);
        if (row >= 0)
            grdEventsOZM->setCurrentCell(row, 0);
    }
}

// The trace window is told before the grid is filled. The table is shown in every case, and
// PageChange comes last because the refill untied the comment edit.
void TfrmEventsTable::AfterMove(bool keyEvent) {
    if (data_) {
        if (keyEvent) {
            if (moveKey_ && IndexOfEvent(*data_->keyEvents, moveKey_) >= 0) {
                NotifyChanged();
                FillKeyEvents();
            }
        } else {
            NotifyChanged();
            FillVendorEvents();
        }
    }
    ShowAgain();
    PageChange();
}

void TfrmEventsTable::CopyTable() {
    QWidget* page = ActivePage();
    const QTableWidget* grid =
        page == tbsEventsSOR ? grdEventsSOR : (page == tbsEventsKQ ? grdEventsKQ : grdEventsOZM);
    // Every row, then one line of empty cells past the last.
    QString text;
    for (int r = 0; r <= grid->rowCount(); ++r) {
        // Hidden columns are copied as well, so the columns keep their places. A tab follows each
        // cell, the last one included.
        for (int c = 0; c < grid->columnCount(); ++c)
            text += CellText(grid, r, c) + '\t';
        text += "\r\n";
    }
    QGuiApplication::clipboard()->setText(text);
}

// With no trace attached any more there is nothing to show, and the table stays hidden.
void TfrmEventsTable::MoveCancelled() {
    if (ref_)
        ShowAgain();
}

void TfrmEventsTable::ShowAgain() {
    show();
    raise();
    activateWindow();
}

// The trace window's marker moves matter only while the move dialog is open; at other times they
// are dropped.
void TfrmEventsTable::MarkerMoved(int marker) {
    if (frmEventMove->isVisible())
        frmEventMove->MarkerMoved(marker);
}

// Lets other code choose a row. The page is switched under filling_ and PageChange is called by
// hand only if the page really changed. The row is set with filling_ off, so that SelectCell loads
// its comment; it calls the trace window back only if this table is the active window.
void TfrmEventsTable::ShowEvent(bool keyEvents, int row) {
    QWidget* page = keyEvents ? tbsEventsSOR : tbsEventsOZM;
    QTableWidget* grid = keyEvents ? grdEventsSOR : grdEventsOZM;
    // An event just inserted is not in the grid yet.
    if (row >= grid->rowCount())
        keyEvents ? FillKeyEvents() : FillVendorEvents();
    const bool pageChanged = ActivePage() != page;
    filling_ = true;
    pgcEvents->setCurrentWidget(page);
    filling_ = false;
    if (pageChanged)
        PageChange();
    if (row >= 0 && row < grid->rowCount())
        grid->setCurrentCell(row, 0);
}

void TfrmEventsTable::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!widened_) {
        // Shown the first time: wide enough for every key-event column as its caption made it.
        widened_ = true;
        // Done once, so a size the user chooses later is kept. If the visible columns need 420
        // pixels and the viewport has 400, the window grows by 20; it is not made narrower.
        const int missing = BaseWidth(*ShareOf(grdEventsSOR)) - grdEventsSOR->viewport()->width();
        if (missing > 0)
            resize(width() + missing, height());
    }
    PlaceCaptions(); // the grids have their frames now
    PageChange();
}

void TfrmEventsTable::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (ref_) {
        // The comment is stored while the page and row it is tied to are still in place. The row
        // of -1 then takes the highlight off the trace window.
        EditCommentExit();
        if (child_)
            child_->SelectEvent(-1, true, 0);
    }
}

void TfrmEventsTable::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) {
        // SelectCell moves the trace window's highlight only while this window is active.
        // Forgetting the last row lets a row chosen before the activation be taken again and
        // highlighted.
        lastRow_ = -1;
        // Stay above the main window whatever was raised meanwhile.
        raise();
    }
}

namespace {
// The keypad flag is masked out because it says only where the key sits. Escape with Shift, Ctrl
// or Alt is not plain and goes on to the usual handling.
bool PlainEscape(const QKeyEvent* key) {
    return key->key() == Qt::Key_Escape && (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}
} // namespace

bool TfrmEventsTable::event(QEvent* event) {
    // Escape is also the main window's Stop, and the main window's shortcuts reach its tool windows:
    // while the table has the keyboard the key is the table's, so it arrives as a key press.
    if (event->type() == QEvent::ShortcutOverride && PlainEscape(static_cast<QKeyEvent*>(event))) {
        event->accept();
        return true;
    }
    return QWidget::event(event);
}

// A key no control of the table used: Escape closes the table, as it closes a dialog.
void TfrmEventsTable::keyPressEvent(QKeyEvent* event) {
    if (PlainEscape(event)) {
        event->accept();
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// Hiding passes through hideEvent, so closing the window also stores a comment still being edited.
void TfrmEventsTable::closeEvent(QCloseEvent* event) {
    event->accept(); // only hides: the table lives as long as the main form
}
