/*
 * Adds a preview pane to the toolkit's file dialog and leaves its content to the owner through
 * callbacks. A selection change records the path and whether it exists, lets the owner's handler
 * load and describe the file, then queues a repaint in which the owner draws on the paint box's
 * canvas. The fileValid_ flag gates both that painting and the button's click, and showing the
 * dialog clears it until the next selection.
 */
#include "desktop/display/openpreview.h"

#include "platform/ui/qt_canvas.h"
#include "platform/ui/services.h"
#include "platform/ui/text.h"

#include <QEvent>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

void TPaintBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TQtCanvas canvas(painter);
    // The canvas lives on this stack frame, so Canvas() offers it just around the owner's callback
    // and returns null again before the painter goes away.
    canvas_ = &canvas;
    if (OnPaint)
        OnPaint();
    canvas_ = nullptr;
}

TOpenPreviewDialog::TOpenPreviewDialog(QWidget* parent) : QFileDialog(parent) {
    // The pane needs the toolkit's own dialog; a native one cannot take extra controls.
    setOption(QFileDialog::DontUseNativeDialog, true);
    setFileMode(QFileDialog::ExistingFile);

    FPanel = new QFrame(this);
    FPanel->setObjectName("FPanel");
    FPanel->setFrameStyle(QFrame::NoFrame);
    FPanel->setContentsMargins(6, 6, 6, 6);
    FPanel->setGeometry(4, 5, 169, 230);
    // Tall enough for the description label below the picture, with the button in its corner.
    FPanel->setMinimumSize(169, 107 + 190 + 6);

    FPaintBoxPanel = new QFrame(FPanel);
    FPaintBoxPanel->setObjectName("FPaintBoxPanel");
    FPaintBoxPanel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FPaintBoxPanel->setAutoFillBackground(true);
    QPalette pal = FPaintBoxPanel->palette();
    pal.setColor(QPalette::Window, Qt::white);
    FPaintBoxPanel->setPalette(pal);
    FPaintBoxPanel->setGeometry(6, 1, 157, 100);

    FPaintBox = new TPaintBox(FPaintBoxPanel);
    FPaintBox->setObjectName("FPaintBox");
    auto* fill = new QGridLayout(FPaintBoxPanel);
    fill->setContentsMargins(1, 1, 1, 1);
    fill->addWidget(FPaintBox);
    FPaintBox->OnPaint = [this] { DoPaintBoxPaint(); };

    FStaticText = new QLabel(FPanel);
    FStaticText->setObjectName("FStaticText");
    FStaticText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    FStaticText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    FStaticText->setWordWrap(true);
    QFont f("Tahoma");
    f.setPointSize(8);
    FStaticText->setFont(f);
    FStaticText->setGeometry(6, 107, 157, 190);
    FStaticText->installEventFilter(this);

    FButton = new QToolButton(FStaticText);
    FButton->setObjectName("FButton");
    FButton->setAutoRaise(true);
    connect(FButton, &QToolButton::clicked, this, [this] { DoButtonClick(); });
    connect(this, &QFileDialog::currentChanged, this, [this](const QString& p) { DoSelectionChange(p); });

    // Column columnCount() is one past the last, so the pane gets a new column at the right,
    // spanning the existing rows. With another kind of layout it keeps the geometry set above.
    if (auto* grid = qobject_cast<QGridLayout*>(layout()))
        grid->addWidget(FPanel, 0, grid->columnCount(), grid->rowCount(), 1);
    PlaceButton();
}

TOpenPreviewDialog::~TOpenPreviewDialog() = default;

QPixmap TOpenPreviewDialog::GetButtonGlyph() const {
    return FButton->icon().pixmap(FButton->iconSize());
}
void TOpenPreviewDialog::SetButtonGlyph(const QPixmap& glyph) {
    FButton->setIcon(QIcon(glyph));
}
bool TOpenPreviewDialog::GetButtonVisible() const {
    // isVisible() would also be false while the dialog or the pane is off screen; this asks about
    // the button alone.
    return !FButton->isHidden();
}
void TOpenPreviewDialog::SetButtonVisible(bool visible) {
    FButton->setVisible(visible);
}
std::string TOpenPreviewDialog::FileDescription() const {
    return ToCp1251(FStaticText->text());
}
void TOpenPreviewDialog::SetFileDescription(const std::string& text) {
    FStaticText->setText(FromCp1251(text.c_str()));
}

bool TOpenPreviewDialog::Execute() {
    // Applied at each run, so OldStyleDialog has to be set before the call.
    FPanel->setVisible(!OldStyleDialog);
    return UiServices().ExecDialog(*this) == QDialog::Accepted;
}

void TOpenPreviewDialog::PlaceButton() {
    // Bottom right corner: a label of 157 x 190 puts the 23-pixel button at (134, 167).
    FButton->setGeometry(FStaticText->width() - 23, FStaticText->height() - 23, 23, 23);
}

void TOpenPreviewDialog::DoShow() {
    PlaceButton();
    fileValid_ = false;
    FButton->setEnabled(false);
}

void TOpenPreviewDialog::showEvent(QShowEvent* e) {
    DoShow();
    QFileDialog::showEvent(e);
}

bool TOpenPreviewDialog::eventFilter(QObject* watched, QEvent* event) {
    // The button is in no layout, so it has to be moved by hand when the label changes size. The
    // event still goes on to the base class.
    if (watched == FStaticText && event->type() == QEvent::Resize)
        PlaceButton();
    return QFileDialog::eventFilter(watched, event);
}

void TOpenPreviewDialog::DoSelectionChange(const QString& path) {
    QFileInfo info(path);
    fileValid_ = !path.isEmpty() && info.exists();
    fileName_ = ToLocal8(path);
    // Cleared before the handler runs, so an earlier file's description does not linger and the
    // handler's own text is not wiped.
    SetFileDescription(std::string());
    if (OnSelectionChange)
        OnSelectionChange(this);
    FPaintBox->update();
    FButton->setEnabled(fileValid_);
}

void TOpenPreviewDialog::DoPaintBoxPaint() {
    if (fileValid_ && OnPaintBoxPaint)
        OnPaintBoxPaint(this);
}

void TOpenPreviewDialog::DoButtonClick() {
    if (fileValid_ && OnButtonClick)
        OnButtonClick(this);
}
