#pragma once
// The events table: one stay-on-top window of the program listing the events of the active trace
// window's current trace on pages (key events, vendor sections, the instrument's own list, the
// differences to an embedded reference), with the comment of the chosen event, its deletion, the
// markers put on it, its move through the event edit dialog and the table copied as text.
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <vector>

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QAction;
class TfrmChild;
class TfrmEventMove;
class TLenUnit;
class TLogFile;
class TRef;
class TSorBlockKeyEvents1E;
class TSorBlockOZMEvents1E;
class TSorData;

class TfrmEventsTable : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHelpContext = 1034;
    static constexpr int kClientWidth = 439;
    static constexpr int kClientHeight = 234;

    QTabWidget* pgcEvents = nullptr;
    QWidget *tbsEventsSOR = nullptr, *tbsEventsOZM = nullptr, *tbsEventsKQ = nullptr,
            *tbsRFTSEvents = nullptr, *tbsEmbDelta = nullptr;
    QTableWidget *grdEventsSOR = nullptr, *grdEventsOZM = nullptr, *grdEventsKQ = nullptr,
                 *grdRFTSEvents = nullptr, *grdEmbDeltaEvents = nullptr;
    // Column captions of the pages' headers.
    QLabel *lblLocation = nullptr, *lblReflectance = nullptr, *lblLoss = nullptr, *lblAttenuation = nullptr,
           *lblCumulativeLoss = nullptr, *lblTemperature = nullptr;
    QLabel *lblLocBeg = nullptr, *lblLocEnd = nullptr, *lblLoss2 = nullptr, *lblAttenuation2 = nullptr;
    QLabel* lblKQLength = nullptr;
    QLabel *lblLocation1 = nullptr, *lblLoss1 = nullptr, *lblAttenuation1 = nullptr;
    // Unit captions.
    QLabel *lblLocationUnit = nullptr, *lblLocationUnit1 = nullptr, *lblLossUnit = nullptr,
           *lblLossUnit1 = nullptr, *lblReflectanceUnit = nullptr, *lblCumulativeLossUnit = nullptr,
           *lblLoss2Unit = nullptr, *lblEELUnit = nullptr, *lblORLUnit = nullptr,
           *lblAttenuationUnit = nullptr, *lblAttenuationUnit1 = nullptr, *lblLocBegUnit = nullptr,
           *lblLocEndUnit = nullptr, *lblLoss3Unit = nullptr, *lblTemperatureUnit = nullptr;
    QPushButton* btnReset = nullptr;
    // Bottom panel.
    QWidget* panBottom = nullptr;
    QLabel* lblComment = nullptr;
    QLineEdit* EditComment = nullptr;
    QLabel *lblEEL = nullptr, *lblEELvalue = nullptr, *lblORL = nullptr, *lblORLvalue = nullptr;
    QPushButton *btnEventDel = nullptr, *btnEventMarkers = nullptr, *btnEventMove = nullptr;
    QMenu* PopupMenu = nullptr;
    QAction* mnCopyTable = nullptr;

    // The move dialog, made with the table.
    TfrmEventMove* frmEventMove = nullptr;

    // `unit` is the program's length unit; `log` (may be null) records refused moves.
    TfrmEventsTable(QWidget* owner, TLenUnit& unit, TLogFile* log = nullptr);
    ~TfrmEventsTable() override;

    // A null trace detaches (nothing else happens).
    void AttachRef(TRef* ref, TfrmChild* child);
    TRef* AttachedRef() const { return ref_; }
    TfrmChild* AttachedWindow() const { return child_; }
    // Refills the location and level grids and the unit captions in the current length unit.
    void UpdateUnits();
    void LocalizeCaptions();
    // The caption again from the attached trace's file name, which may have changed; nothing when the
    // trace or its window has gone meanwhile.
    void UpdateCaption();
    // A marker of the attached window moved: the move dialog follows it while it is open.
    void MarkerMoved(int marker);
    // The move dialog's Ok: the event takes the dialog's positions.
    void ApplyMove();
    // Key-event page (true) or vendor page with `row` current, without a page-change step.
    void ShowEvent(bool keyEvents, int row);
    // The page shown and the grid of a page.
    QWidget* ActivePage() const;
    QTableWidget* GridOf(QWidget* page) const;
    bool KQPageMode() const { return kqPageMode_; }
    // The sections page lists the spans between key events, the trace having no sections of its own.
    bool SectionsFromKeyEvents() const { return derivedSections_; }

    // Handlers (run by the controls; public for the main form's wiring).
    void EventDel();
    void EventMarkers();
    void EventMove();
    void CopyTable();
    void btnResetClick();
    // The table again after the move dialog closed without a move.
    void MoveCancelled();
    // Shown with the keyboard, as the command that opens it shows it.
    void ShowAgain();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Asks before event `number` goes; true when the user said yes.
    bool ConfirmDelete(int number);

private:
    void BuildPages();
    void BuildBottom();
    void FillKeyEvents();
    void FillVendorEvents();
    // The sections page of a trace without sections of its own: one row per span between key events.
    void FillKeyEventSections();
    void FillKQEvents();
    void FillEmbDelta();
    void NotifyChanged();
    void AfterMove(bool keyEvent);
    void PageChange();
    void SelectCell(QTableWidget* grid, int row);
    void LoadComment(bool keyEvents, int row);
    void ClearCommentTie();
    void EditCommentExit();
    void EditCommentKeyDown(int key);
    void SetCommentEnabled(bool on);
    void SetCaption();
    // The column captions stand over their columns; a column is widened to its caption's text.
    void FitColumnsToCaptions();
    void PlaceCaptions();
    // The trace's distance of an event time (from the user offset), as a text of the current unit.
    QString LocationText(double km) const;
    QString LevelText(double dB) const;
    int KeyEventCount() const;
    int VendorEventCount() const;

    TLenUnit& unit_;
    TLogFile* log_ = nullptr;
    TRef* ref_ = nullptr;
    TSorData* data_ = nullptr;
    TfrmChild* child_ = nullptr;
    QPointer<QWidget> childAlive_; // the window of child_, null once it is destroyed
    bool commentChanged_ = false;
    int lastRow_ = -1;
    bool kqPageMode_ = false;
    // The sections page shows the spans between key events (nothing there to edit or move).
    bool derivedSections_ = false;
    TSorBlockKeyEvents1E* moveKey_ = nullptr;
    TSorBlockOZMEvents1E* moveVendor_ = nullptr;
    bool moveKeyKind_ = false;
    // The event whose comment the edit shows: page (true key events, false vendor events) and index;
    // -1 when the edit shows none.
    bool commentKey_ = true;
    int commentIndex_ = -1;
    bool filling_ = false;
    bool widened_ = false;
    struct TColumnCaption {
        QTableWidget* grid;
        int column;
        QLabel* caption;
        QLabel* unit; // may be null
        int designWidth;
    };
    std::vector<TColumnCaption> captions_;
    // A grid's columns at their own widths (`base`) and the room a wider grid gives its number
    // columns on top (`given`).
    struct TGridShare {
        QTableWidget* grid;
        std::vector<int> numeric;
        std::vector<int> base;
        std::vector<int> given;
    };
    std::vector<TGridShare> shares_;
    bool sharing_ = false;
    TGridShare* ShareOf(const QTableWidget* grid);
    int BaseWidth(const TGridShare& g) const;
    void ShareWidth(TGridShare& g);
    void ColumnResizedByUser(QTableWidget* grid, int column, int size);
};
