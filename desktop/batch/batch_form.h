#pragma once
// The batch list dialog: the report's title fields, its mode and protocol name, and the entries (add a
// trace file, delete, reorder by dragging a row, edit an entry's extra texts); it also saves, loads and
// clears the list. It edits the caller's list in place. Its texts are the document's own (not
// localised).
#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class QToolButton;
class QWidget;
class TBatchDataList;

class TfrmBatch : public QDialog {
    Q_OBJECT
public:
    // The result of the button that asks the caller to open the listed traces.
    static constexpr int mrAll = 8;

    QCheckBox* cbxSavePath = nullptr;
    QPushButton* btnSave = nullptr;
    QPushButton* btnOpen = nullptr;
    QCheckBox* cbxOpenInLumetra = nullptr;
    QPushButton* btnOk = nullptr;
    QPushButton* BitBtn1 = nullptr;
    QComboBox* cbxReportMode = nullptr;
    QLabel* lblProtocol = nullptr;
    QLineEdit* edtProtocolName = nullptr;
    QWidget* panTitlle = nullptr;
    QTableWidget* gridBatchData = nullptr;
    QToolButton* SpeedButton2 = nullptr; // add a trace file
    QToolButton* SpeedButton1 = nullptr; // delete the current entry
    std::vector<QLineEdit*> TitleEdits;
    std::vector<QLabel*> TitleLabels;

    bool CellSelected = false;
    int SelectedIndex = -1;

    TfrmBatch(QWidget* owner, TBatchDataList& list, int titleCount);

    TBatchDataList& List() { return list_; }
    // Fills the controls from the list.
    void FillControls();
    // The title boxes' texts become the list's title fields.
    void StoreTitles();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    TBatchDataList& list_;
    bool filling_ = false;

    void BuildTitleControls(int count);
    void ApplyReportMode(int index);
    void AddTraceFile();
    void DeleteCurrent();
    void RowMoved(int from, int to);
    void CellChosen(int row, int column);
    void EditFields();
    void OpenList();
    void SaveList();
    void ClearList();
    void Exit();
};
