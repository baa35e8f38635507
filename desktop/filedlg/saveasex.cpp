/*
 * Builds a save-as form from a setup file: each visible row, a text field or a choice list,
 * supplies one piece of a path under Folder. LoadSetup creates the rows from SetupFile, so that
 * must be set first, and ShowModal then refreshes the name and runs the form. Row edits, folder
 * browsing and the OK button lead to ComposeName, which joins the pieces into FileName, the result
 * a caller reads. Items is the shared state: LoadSetup fills it, ComposeName walks it in order and
 * ClearRows empties it.
 */
#include "desktop/filedlg/saveasex.h"

#include "common/ini/ini.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <cstdio>
#include <filesystem>
#include <system_error>

namespace {

constexpr int kClientWidth = 374;
constexpr int kFormHeight = 300;
constexpr int kMinHeight = 110;
constexpr int32_t kMaxRows = 1000;

// The error_code form does not throw: a path that cannot be examined counts as absent, so the
// numbering in ComposeName stops there.
bool Exists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

} // namespace

TfrmSaveAsEx::TfrmSaveAsEx(QWidget* owner) : QDialog(owner) {
    setObjectName("frmSaveAsEx");
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    setProperty("HelpContext", kHelpContext);
    Folder = ToLocal8(QDir::currentPath());

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    ScrollBox = new QScrollArea(this);
    ScrollBox->setObjectName("ScrollBox");
    // The rows' host keeps the size LoadSetup gives it; rows beyond the box are reached by
    // scrolling.
    ScrollBox->setWidgetResizable(false);
    RowsHost = new QWidget;
    RowsHost->setObjectName("RowsHost");
    ScrollBox->setWidget(RowsHost);
    layout->addWidget(ScrollBox, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName("panBottom");
    auto* grid = new QVBoxLayout(bottom);
    auto* nameRow = new QHBoxLayout;
    EditFileName = new QLineEdit(bottom);
    EditFileName->setObjectName("EditFileName");
    // Output only: ComposeName overwrites the text and nothing reads it back.
    EditFileName->setReadOnly(true);
    btnBrowseForFolder = new QToolButton(bottom);
    btnBrowseForFolder->setObjectName("btnBrowseForFolder");
    btnBrowseForFolder->setText("...");
    nameRow->addWidget(EditFileName, 1);
    nameRow->addWidget(btnBrowseForFolder);
    auto* buttons = new QHBoxLayout;
    lblAutoNum = new QLabel("Autonumbering Enabled!", bottom);
    lblAutoNum->setObjectName("lblAutoNum");
    btnOk = new QPushButton("OK", bottom);
    btnOk->setObjectName("btnOk");
    btnOk->setDefault(true);
    btnCancel = new QPushButton("Cancel", bottom);
    btnCancel->setObjectName("btnCancel");
    buttons->addWidget(lblAutoNum, 1);
    buttons->addWidget(btnOk);
    buttons->addWidget(btnCancel);
    grid->addLayout(nameRow);
    grid->addLayout(buttons);
    layout->addWidget(bottom);

    connect(btnBrowseForFolder, &QToolButton::clicked, this, [this] { BrowseForFolder(); });
    connect(btnOk, &QPushButton::clicked, this, [this] {
        // Composed once more so that the autonumber reflects the files on disk at the moment of
        // the click.
        ComposeName();
        accept();
    });
    connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    setMinimumHeight(kMinHeight);
    resize(kClientWidth, 284);
}

TfrmSaveAsEx::~TfrmSaveAsEx() {
    ClearRows();
}

// Deleting a widget also detaches it from RowsHost, so Qt does not delete it a second time. Hidden
// rows have no widgets, and deleting null does nothing.
void TfrmSaveAsEx::ClearRows() {
    for (TItem& item : Items) {
        delete item.Label;
        delete item.Edit;
        delete item.Combo;
    }
    Items.clear();
}

// Makes one row's text unable to add or climb a folder level: separators and control characters
// become "_" first, then each ".." does. "a/../b" turns into "a_.._b" and then "a___b". Each
// replacement shortens the text by one, so the loop ends.
std::string TfrmSaveAsEx::SafePiece(const std::string& piece) {
    std::string out = piece;
    for (char& c : out)
        if (c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = '_';
    for (size_t at; (at = out.find("..")) != std::string::npos;)
        out.replace(at, 2, "_");
    return out;
}

void TfrmSaveAsEx::LoadSetup() {
    ClearRows();
    resize(kClientWidth, kFormHeight);
    TIni ini;
    if (!SetupFile.empty())
        ini.Load(SetupFile.c_str()); // unreadable: the document stays empty
    const int32_t count = ini.ReadInteger("global", "Count", 0);
    setWindowTitle(FromCp1251(ini.ReadString("global", "Caption", "").c_str()));
    BFF_Title = ini.ReadString("global", "BFF_Title", "").c_str();
    lblAutoNum->setText(FromCp1251(ini.ReadString("global", "AutonumberingSign", "").c_str()));
    VisibleCount = 0;
    int y = 4;
    // A count from a file: no more rows than a dialog can sensibly hold.
    const int32_t rows = std::min<int32_t>(count, kMaxRows);
    for (int32_t n = 1; n <= rows; ++n) {
        const std::string section = std::to_string(n);
        TItem item;
        item.Items = ini.ReadInteger(section.c_str(), "Items", 0);
        item.IsDirEnd = ini.ReadInteger(section.c_str(), "IsDirEnd", 0);
        item.Visible = ini.ReadInteger(section.c_str(), "Visible", 1);
        // A hidden row keeps its place in Items but gets no widgets and takes no height;
        // ComposeName passes over it, its IsDirEnd included.
        if (item.Visible == 0) {
            Items.push_back(std::move(item));
            continue;
        }
        item.Label =
            new QLabel(FromCp1251(ini.ReadString(section.c_str(), "Description", "").c_str()), RowsHost);
        item.Label->setGeometry(5, y + 4, 235, 13);
        item.Label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // Without choices the row is free text starting as "x"; with them it is a list.
        if (item.Items <= 0) {
            item.Edit = new QLineEdit("x", RowsHost);
            item.Edit->setObjectName(QString("Edit%1").arg(n));
            item.Edit->setGeometry(245, y, 120, 22);
            connect(item.Edit, &QLineEdit::editingFinished, this, [this] { ComposeName(); });
            connect(item.Edit, &QLineEdit::textEdited, this, [this] { ComposeName(); });
        } else {
            item.Combo = new QComboBox(RowsHost);
            item.Combo->setObjectName(QString("Combo%1").arg(n));
            item.Combo->setGeometry(245, y, 120, 22);
            item.Combo->setMaxVisibleItems(3);
            // Choices of a file: no more than a list can sensibly show.
            const int32_t choices = std::min<int32_t>(item.Items, 1000);
            for (int32_t i = 1; i <= choices; ++i) {
                char key[16];
                // Keys have at least two digits: Item01, Item10, Item100.
                std::snprintf(key, sizeof(key), "Item%02d", static_cast<int>(i));
                const std::string text = ini.ReadString(section.c_str(), key, "").c_str();
                // Only the first bar splits: "Single|SM" shows "Single" and puts "SM" in the path.
                // An entry without a bar shows whole and contributes "0".
                const size_t bar = text.find('|');
                const std::string shown = bar == std::string::npos ? text : text.substr(0, bar);
                const std::string value = bar == std::string::npos ? "0" : text.substr(bar + 1);
                item.Combo->addItem(FromCp1251(shown.c_str()));
                // Values runs parallel to the list's entries, as ComposeName looks a value up by
                // the current index.
                item.Values.push_back(ToLocal8(FromCp1251(value.c_str())));
            }
            item.Combo->setCurrentIndex(0);
            connect(item.Combo, &QComboBox::activated, this, [this] { ComposeName(); });
        }
        // Widgets added to a parent already on screen stay hidden until shown explicitly.
        item.Label->show();
        (item.Edit ? static_cast<QWidget*>(item.Edit) : item.Combo)->show();
        Items.push_back(std::move(item));
        y += 25;
        ++VisibleCount;
    }
    RowsHost->resize(kClientWidth - 4, y);
    // The form gives up the height its rows leave unused, but never goes below kMinHeight. Two
    // rows make y 54; with a box 200 high in a form of 300, the new height is 300 - (203 - 54) =
    // 151.
    const int boxHeight = ScrollBox->height();
    if (y < boxHeight + 3)
        resize(width(), std::max(kMinHeight, height() - (boxHeight + 3 - y)));
    ComposeName();
}

// Rebuilds the whole name from Folder and the rows each time, so no earlier suffix is carried
// over. With Folder "/data" and rows "Cable" (IsDirEnd set), "A" and "1", it gives
// "/data/Cable/A1" before numbering.
void TfrmSaveAsEx::ComposeName() {
    std::string name = Folder;
    if (name.empty() || name.back() != '/')
        name += '/';
    // Safe pieces can still make ".." together ("." and "."): a level is checked once it is whole.
    std::string level;
    // Only a level that is exactly ".." is replaced; "a.." is an ordinary name and stays.
    auto closeLevel = [&name, &level] {
        name += level == ".." ? "_" : level;
        level.clear();
    };
    for (const TItem& item : Items) {
        if (item.Visible == 0)
            continue;
        if (item.Edit) {
            level += SafePiece(ToLocal8(item.Edit->text()));
        } else if (item.Combo) {
            const int at = item.Combo->currentIndex();
            if (at >= 0 && at < static_cast<int>(item.Values.size()))
                level += SafePiece(item.Values[static_cast<size_t>(at)]);
        }
        if (item.IsDirEnd) {
            closeLevel();
            name += '/';
        }
    }
    closeLevel();
    if (Autonumbering) {
        if (Exists(name + DefaultExt)) {
            // Takes the lowest free number: with _01 and _03 present the name gets _02. Two digits
            // are a minimum, so _99 is followed by _100.
            for (long long n = 1;; ++n) {
                char suffix[32];
                std::snprintf(suffix, sizeof(suffix), "_%.2lld", n);
                if (!Exists(name + suffix + DefaultExt)) {
                    name += suffix;
                    break;
                }
            }
        }
        name += DefaultExt;
    }
    FileName = name;
    EditFileName->setText(FromLocal8(name));
}

// Folder or Autonumbering may have changed since the rows were loaded, so the label and the name
// are brought up to date before the form runs.
void TfrmSaveAsEx::FormActivate() {
    lblAutoNum->setVisible(Autonumbering);
    ComposeName();
}

int TfrmSaveAsEx::ShowModal() {
    FormActivate();
    return UiServices().ExecDialog(*this);
}

void TfrmSaveAsEx::BrowseForFolder() {
    std::string chosen;
    // A cancelled or empty choice leaves Folder as it was.
    if (UiServices().ChooseFolder(BFF_Title.c_str(), Folder, &chosen) && !chosen.empty())
        Folder = chosen;
    ComposeName();
}
