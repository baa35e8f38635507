/*
 * Lays out the batch list dialog in code and ties its controls to a TBatchDataList that it changes
 * directly, so nothing is applied or rolled back at the end. The actions that change the entries
 * do so in the list first and then call FillControls, which rebuilds the grid from it; the grid is
 * a view and its cells are not read back. While that rebuild runs, filling_ keeps signals raised
 * by the controls from being taken for the user's input. Titles and the protocol name are code
 * page 1251 in the list and are converted on each way in and out of the text boxes.
 */
#include "desktop/batch/batch_form.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/batch/batch.h"
#include "desktop/dialogs/adddata.h"
#include "desktop/shell/builtin_strings.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QToolButton>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kPanelWidth = 393;
constexpr int kPanelHeight = 225;
constexpr int kEditWidth = 150;
constexpr int kEditHeight = 21;
// Caption i belongs to the list's title i, so the order is part of the data: the printed report
// puts titles 0 to 6 into its title block and title 7, the coil length, into its second part.
const char* const kTitleCaptions[8] = {
    "Марка кабеля", "ТУ",        "Сертификат №",       "Заводской №", "Барабан №",
    "Длина кабеля, м", "Дата изгогтовления", "Длина нормализ. катушки, м ",
};
const char* const kListFilter = "Ref List (*.rfl) |*.rfl";
const char* const kTraceFilter = "Ref List (*.sor) |*.sor";

void ShowError(const std::string& detail) {
    const std::string text = std::string(ShellString(3101).c_str()) + "\n" + detail;
    UiServices().MessageBox(text.c_str(), ShellString(3001).c_str(), MB_OK | MB_ICONERROR);
}

// The names left out, as many as a box shows on a screen, then how many more.
std::string NamesLeftOut(const std::vector<std::string>& failed) {
    // Each name ends with a newline, so a caller can append more lines directly. With 23 names the
    // first 20 are listed and "... and 3 more" follows; with exactly 20 there is no such line.
    constexpr size_t kShown = 20;
    std::string names;
    for (size_t i = 0; i < failed.size() && i < kShown; ++i)
        names += failed[i] + "\n";
    if (failed.size() > kShown)
        names += "... and " + std::to_string(failed.size() - kShown) + " more\n";
    return names;
}

} // namespace

// Keeps a reference to the list, which must therefore outlive the dialog. The controls are
// children of the dialog and deleted by Qt, so the member pointers own nothing. The title boxes
// have to exist before the first FillControls, which reaches them through TitleEdits.
TfrmBatch::TfrmBatch(QWidget* owner, TBatchDataList& list, int titleCount) : QDialog(owner), list_(list) {
    setObjectName("frmBatch");
    setWindowTitle(QString::fromUtf8("Список"));
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(549, 528);

    panTitlle = new QWidget(this);
    panTitlle->setObjectName("panTitlle");
    panTitlle->setGeometry(8, 8, kPanelWidth, kPanelHeight);

    btnOpen = new QPushButton(QString::fromUtf8("Открыть"), this);
    btnOpen->setObjectName("btnOpen");
    btnOpen->setGeometry(410, 12, 130, 25);
    btnSave = new QPushButton(QString::fromUtf8("Сохранить"), this);
    btnSave->setObjectName("btnSave");
    btnSave->setGeometry(410, 42, 130, 25);
    cbxSavePath = new QCheckBox(QString::fromUtf8("Сохранять пути"), this);
    cbxSavePath->setObjectName("cbxSavePath");
    cbxSavePath->setGeometry(410, 72, 135, 21);
    // The state goes to SaveToFile as fullPaths. Unchecked, the file holds bare trace names, and
    // those are looked for beside the list file when it is loaded.
    cbxSavePath->setChecked(true);
    cbxSavePath->setToolTip(QString::fromUtf8("В случае не сохранения файл список должен находится в папке с данными"));
    BitBtn1 = new QPushButton(QString::fromUtf8("Очистить список"), this);
    BitBtn1->setObjectName("BitBtn1");
    BitBtn1->setGeometry(410, 100, 130, 25);
    cbxReportMode = new QComboBox(this);
    cbxReportMode->setObjectName("cbxReportMode");
    cbxReportMode->setGeometry(410, 140, 130, 22);
    cbxReportMode->addItems({QString::fromUtf8("Пасспорт"), QString::fromUtf8("Протокол")});
    lblProtocol = new QLabel(QString::fromUtf8("Протокол"), this);
    lblProtocol->setObjectName("lblProtocol");
    lblProtocol->setGeometry(410, 170, 130, 16);
    lblProtocol->setEnabled(false);
    edtProtocolName = new QLineEdit(this);
    edtProtocolName->setObjectName("edtProtocolName");
    edtProtocolName->setGeometry(410, 188, 130, 21);
    edtProtocolName->setEnabled(false);

    gridBatchData = new QTableWidget(this);
    gridBatchData->setObjectName("gridBatchData");
    gridBatchData->setGeometry(8, 242, 513, 236);
    gridBatchData->setColumnCount(2);
    gridBatchData->setHorizontalHeaderLabels({QString::fromUtf8("№"), QString::fromUtf8("Наименование")});
    gridBatchData->setColumnWidth(0, 25);
    gridBatchData->setColumnWidth(1, 488);
    gridBatchData->horizontalHeader()->setStretchLastSection(true);
    gridBatchData->setEditTriggers(QAbstractItemView::NoEditTriggers);
    gridBatchData->setSelectionMode(QAbstractItemView::SingleSelection);
    // Rows are dragged by their heading.
    gridBatchData->verticalHeader()->setSectionsMovable(true);
    gridBatchData->verticalHeader()->setDefaultSectionSize(20);
    SpeedButton2 = new QToolButton(this);
    SpeedButton2->setObjectName("SpeedButton2");
    SpeedButton2->setText("+");
    SpeedButton2->setGeometry(523, 242, 22, 22);
    SpeedButton1 = new QToolButton(this);
    SpeedButton1->setObjectName("SpeedButton1");
    SpeedButton1->setText("-");
    SpeedButton1->setGeometry(523, 268, 22, 22);

    cbxOpenInLumetra = new QCheckBox(QString::fromUtf8("Открыть список"), this);
    cbxOpenInLumetra->setObjectName("cbxOpenInLumetra");
    cbxOpenInLumetra->setGeometry(8, 492, 200, 21);
    btnOk = new QPushButton(QString::fromUtf8("Выход"), this);
    btnOk->setObjectName("btnOk");
    btnOk->setGeometry(440, 490, 100, 27);
    btnOk->setDefault(true);

    BuildTitleControls(titleCount);

    connect(btnOk, &QPushButton::clicked, this, &TfrmBatch::Exit);
    connect(btnOpen, &QPushButton::clicked, this, &TfrmBatch::OpenList);
    connect(btnSave, &QPushButton::clicked, this, &TfrmBatch::SaveList);
    connect(BitBtn1, &QPushButton::clicked, this, &TfrmBatch::ClearList);
    connect(SpeedButton2, &QToolButton::clicked, this, &TfrmBatch::AddTraceFile);
    connect(SpeedButton1, &QToolButton::clicked, this, &TfrmBatch::DeleteCurrent);
    // A mode the user picks goes into the list at once. A change made by FillControls is skipped
    // here because FillControls calls ApplyReportMode itself.
    connect(cbxReportMode, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (!filling_)
            ApplyReportMode(index);
    });
    connect(edtProtocolName, &QLineEdit::editingFinished, this,
            [this] { list_.ProtocolName = ToCp1251(edtProtocolName->text()); });
    connect(gridBatchData->verticalHeader(), &QHeaderView::sectionMoved, this,
            [this](int, int from, int to) { RowMoved(from, to); });
    connect(gridBatchData, &QTableWidget::currentCellChanged, this,
            [this](int row, int column, int, int) { CellChosen(row, column); });
    // Clicking the cell that is already current raises no currentCellChanged, and EditFields may
    // have cleared the choice since, so clicks are followed as well.
    connect(gridBatchData, &QTableWidget::cellClicked, this, &TfrmBatch::CellChosen);
    // EditFields takes its row from SelectedIndex, so the choice is set first. A double click in
    // the number column clears it, and no dialog opens.
    connect(gridBatchData, &QTableWidget::cellDoubleClicked, this, [this](int row, int column) {
        CellChosen(row, column);
        EditFields();
    });

    FillControls();
    CellSelected = false;
    SelectedIndex = -1;
}

// Places the boxes from left to right and wraps when the next one would pass the panel's right
// margin. With a width of 393, boxes start at 10 and 167; a third at 324 would end at 474, beyond
// 383, so there are two to a row and rows are 52 apart. Eight boxes take four rows, at 30, 82, 134
// and 186.
void TfrmBatch::BuildTitleControls(int count) {
    int left = 10;
    int top = 30;
    for (int i = 0; i < count; ++i) {
        auto* edit = new QLineEdit(panTitlle);
        edit->setObjectName(QStringLiteral("edtTitle%1").arg(i));
        edit->setGeometry(left, top, kEditWidth, kEditHeight);
        connect(edit, &QLineEdit::editingFinished, this, &TfrmBatch::StoreTitles);
        auto* label = new QLabel(panTitlle);
        label->setObjectName(QStringLiteral("lblTitle%1").arg(i));
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
        // Integer arithmetic puts the label 16 above its box (10 + 4 + 2); being 15 high, it ends
        // one pixel short of it.
        label->setGeometry(left, top - kEditHeight / 2 - 4 - 2, kEditWidth, 15);
        if (i < 8)
            label->setText(QString::fromUtf8(kTitleCaptions[i]));
        TitleEdits.push_back(edit);
        TitleLabels.push_back(label);
        left += kEditWidth + 7;
        if (kPanelWidth - 10 < kEditWidth + left) {
            left = 10;
            top += 2 * kEditHeight + 10;
        }
    }
}

// Rebuilds the view after any change of the entries. filling_ must stay set to the end, since
// changing the combo box and shrinking the grid can raise signals that would otherwise overwrite
// the list's mode or the chosen cell.
void TfrmBatch::FillControls() {
    filling_ = true;
    gridBatchData->clearContents();
    // An empty list shows one blank row, so the grid's row count is not the number of entries;
    // list_.Count() is.
    gridBatchData->setRowCount(1);
    // A mode other than 1 is shown as the passport, and ApplyReportMode then writes 0 back to the
    // list. The direct call is needed because setCurrentIndex emits nothing when the index stays
    // the same.
    cbxReportMode->setCurrentIndex(list_.Mode == 1 ? 1 : 0);
    ApplyReportMode(cbxReportMode->currentIndex());
    edtProtocolName->setText(FromCp1251(list_.ProtocolName));
    if (list_.Count() > 0) {
        gridBatchData->setRowCount(list_.Count());
        for (int i = 0; i < list_.Count(); ++i) {
            auto* number = new QTableWidgetItem(QString::number(i + 1));
            gridBatchData->setItem(i, 0, number);
            gridBatchData->setItem(i, 1, new QTableWidgetItem(FromLocal8(list_.Get(i)->Ref->FileName.c_str())));
        }
        // Bounded by both sides, as a loaded list may have fewer or more titles than the dialog
        // has boxes.
        for (size_t i = 0; i < TitleEdits.size() && i < list_.Titles.size(); ++i)
            TitleEdits[i]->setText(FromCp1251(list_.Titles[i]));
    }
    filling_ = false;
}

// Rewrites all titles from the boxes whichever box was edited. Empty boxes are passed on too,
// because a title is known only by its position.
void TfrmBatch::StoreTitles() {
    list_.ClearTitles();
    for (QLineEdit* edit : TitleEdits)
        list_.AddTitle(ToCp1251(edit->text()));
}

void TfrmBatch::ApplyReportMode(int index) {
    list_.Mode = index;
    lblProtocol->setEnabled(index == 1);
    edtProtocolName->setEnabled(index == 1);
}

void TfrmBatch::AddTraceFile() {
    TFileChooser chooser;
    chooser.filter = kTraceFilter;
    if (!UiServices().ChooseFile(chooser))
        return;
    // The trace is loaded into a local object first; the entry takes its own copy, so the local
    // one may go at the end of the block.
    const std::string name = chooser.fileName;
    try {
        TRef trace{TString(name.c_str())};
        if (trace.data->LoadFromFile(name.c_str()) != 0) {
            ShowError(name);
            return;
        }
        auto entry = std::make_unique<TBatchData>();
        // The analysis may throw. The entry is still held by the unique_ptr then, so it is freed
        // and the list stays as it was; ownership passes to the list only after everything has
        // succeeded.
        entry->SetRef(&trace, true);
        entry->SetFields(nullptr);
        list_.Add(entry.release());
    } catch (...) {
        ShowError(name);
    }
    FillControls();
}

void TfrmBatch::DeleteCurrent() {
    if (list_.Count() == 0)
        return;
    // Without a current cell the row is -1, which Delete ignores.
    list_.Delete(gridBatchData->currentRow());
    FillControls();
}

void TfrmBatch::RowMoved(int from, int to) {
    // The heading goes back to its place: the rows show the list's order once filled again.
    QHeaderView* header = gridBatchData->verticalHeader();
    // Moving the section back would emit sectionMoved again and re-enter this method, so the
    // header is silenced meanwhile. Undoing each move also keeps visual positions equal to row
    // numbers, which is why from and to can serve as list indexes.
    header->blockSignals(true);
    header->moveSection(to, from);
    header->blockSignals(false);
    list_.Exchange(from, to);
    FillControls();
}

void TfrmBatch::CellChosen(int row, int column) {
    if (filling_)
        return;
    // Column 0 holds only the running number and does not choose an entry. Row -1, reported when
    // there is no current cell, clears the choice too.
    CellSelected = row >= 0 && column >= 1;
    SelectedIndex = CellSelected ? row : -1;
}

// Get returns null for -1 or a row outside the list, so nothing opens without a valid choice.
// Cancelling leaves the entry's fields alone. The choice is dropped afterwards in either case.
void TfrmBatch::EditFields() {
    TBatchData* entry = list_.Get(SelectedIndex);
    if (CellSelected && entry && list_.Count() > 0) {
        TfrmAddData dialog(this, 4);
        dialog.SetValues(entry->Fields);
        if (UiServices().ExecDialog(dialog) == QDialog::Accepted)
            entry->SetFields(&dialog.Result());
    }
    CellSelected = false;
    SelectedIndex = -1;
}

void TfrmBatch::OpenList() {
    TFileChooser chooser;
    chooser.filter = kListFilter;
    if (!UiServices().ChooseFile(chooser))
        return;
    // A file that is no list leaves the list as it is.
    if (!TBatchDataList::IsListFile(chooser.fileName)) {
        ShowError(chooser.fileName + "\nnot a batch list");
        return;
    }
    // From here the earlier titles and entries are gone, even if every trace in the file fails to
    // load.
    const std::vector<std::string> failed = list_.LoadFromFile(chooser.fileName);
    FillControls();
    // What the list's bounds left unread is said apart from what could not be read.
    std::string limits;
    for (const std::string& line : list_.LoadLimits)
        limits += line + "\n";
    // One box at most is shown: an error with the failed names and then the limits, or a warning
    // when only the limits applied.
    if (!failed.empty())
        ShowError(NamesLeftOut(failed) + limits);
    else if (!limits.empty())
        UiServices().MessageBox(limits.c_str(), ShellString(3001).c_str(), MB_OK | MB_ICONWARNING);
}

void TfrmBatch::SaveList() {
    if (list_.Count() == 0)
        return;
    TFileChooser chooser;
    chooser.save = true;
    chooser.filter = kListFilter;
    if (!UiServices().ChooseFile(chooser))
        return;
    std::string written;
    // The name shown on failure is the one SaveToFile really used, which may have ".rfl" appended
    // to the chosen one.
    if (list_.SaveToFile(chooser.fileName, cbxSavePath->isChecked(), &written) != 0) {
        const std::string text = std::string(ShellString(3102).c_str()) + "\n" + written;
        UiServices().MessageBox(text.c_str(), ShellString(3001).c_str(), MB_OK | MB_ICONERROR);
    }
}

void TfrmBatch::ClearList() {
    if (UiServices().MessageBox(ToCp1251(QString::fromUtf8("Удалить все элементы списка?")).c_str(), "?",
                                MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // Clear drops titles and entries; the mode and protocol name stay in the list.
    list_.Clear();
    FillControls();
}

void TfrmBatch::Exit() {
    // Stores the titles once more, since a box that still has the focus may not have reported its
    // text yet.
    StoreTitles();
    done(cbxOpenInLumetra->isChecked() ? mrAll : QDialog::Accepted);
}

void TfrmBatch::keyPressEvent(QKeyEvent* event) {
    // The exit button is the dialog's cancel button too.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // QDialog would answer Escape with reject(). Clicking the button goes through Exit
        // instead, so the titles are stored and the result follows the check box.
        btnOk->click();
        return;
    }
    QDialog::keyPressEvent(event);
}
