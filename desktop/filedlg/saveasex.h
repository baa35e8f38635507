#pragma once
// The extended save-as dialog: the full path of a trace file composed from rows a setup file
// describes, each a typed piece or a pick from named choices, some closing a folder level; with
// autonumbering the first free numbered name. Typed pieces never leave the chosen folder.
#include <QDialog>

#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

class TfrmSaveAsEx : public QDialog {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1041;

    // One [n] section of the setup file.
    struct TItem {
        int32_t Items = 0;               // choices; 0 or less: a typed piece
        int32_t IsDirEnd = 0;            // the piece is a folder
        int32_t Visible = 1;             // 0: no controls, nothing contributed
        std::vector<std::string> Values; // per choice, UTF-8
        QLabel* Label = nullptr;
        QLineEdit* Edit = nullptr;
        QComboBox* Combo = nullptr;
    };

    std::vector<TItem> Items;
    std::string BFF_Title;      // code page 1251
    int32_t VisibleCount = 0;   // 0: nothing to compose; the caller uses the ordinary dialog
    bool Autonumbering = false; // set by the caller before each showing
    std::string SetupFile;      // UTF-8 path
    std::string DefaultExt;     // ".sor"
    std::string FileName;       // the composed name (UTF-8)
    std::string Folder;         // the base folder (UTF-8), kept for the life of the form

    QScrollArea* ScrollBox = nullptr;
    QWidget* RowsHost = nullptr;
    QLineEdit* EditFileName = nullptr;
    QToolButton* btnBrowseForFolder = nullptr;
    QLabel* lblAutoNum = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* btnCancel = nullptr;

    explicit TfrmSaveAsEx(QWidget* owner = nullptr);
    ~TfrmSaveAsEx() override;

    // (Re)builds the rows from SetupFile; a missing or unreadable file gives no rows.
    void LoadSetup();
    // Runs the dialog through the dialog service; QDialog::Accepted with FileName set, or rejected.
    int ShowModal();
    void FormActivate();
    void ComposeName();
    void BrowseForFolder();

    // A typed or chosen piece made safe as one name: separators, ".." and control characters become '_'.
    static std::string SafePiece(const std::string& piece);

private:
    void ClearRows();
};
