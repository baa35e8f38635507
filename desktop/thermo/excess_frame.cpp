/*
 * Builds a fixed-size alert panel by hand, without layouts, and keeps its labels and table in step
 * with the values handed to it. The setters store a number at full precision and show it rounded;
 * the three for the nearest event share one line of text, which UpdateLocation composes. FillGrid
 * replaces the table rows and cuts the client panel to its rounded shape. Mouse events of the
 * client panel pass through an event filter that raises and drags the whole frame, and OK hides it
 * before telling the listener.
 */
#include "desktop/thermo/excess_frame.h"

#include <QApplication>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QPainterPath>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QTableWidget>

#include <algorithm>
#include <cmath>

namespace {

// In pixels, shared by the header labels and the table so that they line up. They add up to 381,
// which leaves 30 of the table's 411 for its border and a scroll bar.
constexpr int kColumnWidths[5] = {63, 84, 64, 84, 86};

// The length is passed along, so the text need not end in a zero character.
QString Text(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect geometry) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(geometry);
    return label;
}

QFont HeaderFont(const QFont& base) {
    QFont f = base;
    f.setFamily(QStringLiteral("Tahoma"));
    // A size in pixels keeps the caption in proportion to the fixed geometry whatever the screen's
    // resolution.
    f.setPixelSize(16);
    f.setBold(true);
    return f;
}

// "№%d" for an event without a name.
QString EventName(const TEventInfo& e) {
    return e.name.empty() ? QString::fromUtf8("№%1").arg(e.index) : Text(e.name);
}

} // namespace

// Every widget gets a parent here, so Qt deletes them all with the frame. Positions are relative
// to that parent, not to the frame.
TTemperatureExcessFrame::TTemperatureExcessFrame(QWidget* owner) : QFrame(owner) {
    setObjectName(QStringLiteral("TemperatureExcessFrame"));
    resize(kWidth, kHeight);

    Client = new QFrame(this);
    Client->setObjectName(QStringLiteral("Client"));
    Client->setGeometry(0, 0, kWidth, kHeight);
    Client->setFrameShape(QFrame::Box);
    Client->setLineWidth(1);
    Client->setAutoFillBackground(true);
    // Labels and plain frames ignore mouse buttons, so Qt hands a press on them up to Client,
    // where the filter sees it. The table and the button handle their own clicks and do not start
    // a drag.
    Client->installEventFilter(this);

    Panel1 = new QFrame(Client);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(8, 8, 411, 44);
    imgExclamation = new QLabel(Panel1);
    imgExclamation->setObjectName(QStringLiteral("imgExclamation"));
    imgExclamation->setGeometry(6, 6, 32, 32);
    imgExclamation->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    Label1 = MakeLabel(Panel1, "Label1", QString::fromUtf8("Превышен порог температуры"), {46, 10, 270, 24});
    lblThTempValue = MakeLabel(Panel1, "lblThTempValue", QString(), {316, 10, 92, 24});
    QPalette red = Label1->palette();
    red.setColor(QPalette::WindowText, Qt::red);
    for (QLabel* l : {Label1, lblThTempValue}) {
        l->setFont(HeaderFont(l->font()));
        l->setPalette(red);
    }
    // The value follows the caption in whatever font stands in for Tahoma.
    const int captionWidth = Label1->fontMetrics().horizontalAdvance(Label1->text()) + 8;
    Label1->setGeometry(46, 10, captionWidth, 24);
    // The value takes what is left up to x = 405, but at least 60 pixels. A captionWidth of 270
    // puts it at 316 with a width of 89; one of 330 would leave 29, so 60 is used.
    lblThTempValue->setGeometry(46 + captionWidth, 10, std::max(60, 405 - 46 - captionWidth), 24);

    InfoPanel = new QFrame(Client);
    InfoPanel->setObjectName(QStringLiteral("InfoPanel"));
    InfoPanel->setGeometry(8, 58, 411, 98);
    InfoPanel->setFrameShape(QFrame::Box);
    InfoPanel->setAutoFillBackground(true);
    QPalette info = InfoPanel->palette();
    // Tooltip colours are taken from the application, so the panel follows the user's colour
    // scheme.
    info.setColor(QPalette::Window, QApplication::palette().color(QPalette::ToolTipBase));
    info.setColor(QPalette::WindowText, QApplication::palette().color(QPalette::ToolTipText));
    InfoPanel->setPalette(info);
    lblMaxTemp = MakeLabel(InfoPanel, "lblMaxTemp", QString::fromUtf8("Максимальная температура:"), {8, 6, 196, 18});
    lblMaxTempValue = MakeLabel(InfoPanel, "lblMaxTempValue", QString(), {206, 6, 200, 18});
    QFont bold = lblMaxTempValue->font();
    bold.setBold(true);
    lblMaxTempValue->setFont(bold);
    lblDistance = MakeLabel(InfoPanel, "lblDistance", QString::fromUtf8("Растояние:"), {8, 28, 196, 18});
    lblDistanceValue = MakeLabel(InfoPanel, "lblDistanceValue", QString(), {206, 28, 200, 18});
    lblNearestEvent = MakeLabel(InfoPanel, "lblNearestEvent", QString::fromUtf8("Ближайшая муфта:"), {8, 50, 196, 18});
    lblNearestEventDistValue = MakeLabel(InfoPanel, "lblNearestEventDistValue", QString(), {206, 50, 200, 18});
    lblEnabledThresholds =
        MakeLabel(InfoPanel, "lblEnabledThresholds", QString::fromUtf8("Заданы пороги:"), {8, 72, 196, 18});
    lblEnabledThresholdsValues = MakeLabel(InfoPanel, "lblEnabledThresholdsValues", QString(), {206, 72, 200, 18});

    const char* headers[5] = {"Начало участка", "Расстояние,\nкм", "Конец участка", "Расстояние,\nкм",
                              "Температура,\n°C"};
    int x = 8;
    for (int c = 0; c < 5; ++c) {
        QLabel* h = MakeLabel(Client, "HeaderPanel", QString::fromUtf8(headers[c]), {x, 162, kColumnWidths[c], 32});
        // Replaces the name given by MakeLabel, so the five labels are told apart as HeaderPanel1
        // to HeaderPanel5.
        h->setObjectName(QStringLiteral("HeaderPanel%1").arg(c + 1));
        h->setFrameShape(QFrame::Panel);
        h->setFrameShadow(QFrame::Raised);
        h->setAlignment(Qt::AlignCenter);
        h->setWordWrap(true);
        HeaderPanels.push_back(h);
        x += kColumnWidths[c];
    }

    grdEvents = new QTableWidget(0, 5, Client);
    grdEvents->setObjectName(QStringLiteral("grdEvents"));
    grdEvents->setGeometry(8, 196, 411, 140);
    grdEvents->horizontalHeader()->hide();
    grdEvents->verticalHeader()->hide();
    grdEvents->verticalHeader()->setDefaultSectionSize(16);
    // The minimum is lowered as well, so that the style's own minimum does not stand in the way of
    // rows 16 pixels high.
    grdEvents->verticalHeader()->setMinimumSectionSize(16);
    for (int c = 0; c < 5; ++c)
        grdEvents->setColumnWidth(c, kColumnWidths[c]);
    grdEvents->setSelectionBehavior(QAbstractItemView::SelectRows);
    grdEvents->setEditTriggers(QAbstractItemView::NoEditTriggers);

    btnOK = new QPushButton(QStringLiteral("OK"), Client);
    btnOK->setObjectName(QStringLiteral("btnOK"));
    btnOK->setGeometry(176, 344, 75, 25);
    connect(btnOK, &QPushButton::clicked, this, [this] { btnOKClick(); });
    // An explicitly hidden child stays hidden when its parent is shown; without this the frame
    // would appear together with its owner.
    hide();
}

void TTemperatureExcessFrame::SetThreshold(double value) {
    threshold_ = value;
    lblThTempValue->setText(QString::asprintf("%.1f °C", value));
}

void TTemperatureExcessFrame::SetMaxTemp(double value) {
    maxTemp_ = value;
    lblMaxTempValue->setText(QString::asprintf("%.1f °C", value));
}

void TTemperatureExcessFrame::SetDistance(double km) {
    distance_ = km;
    lblDistanceValue->setText(QString::asprintf("%.4f км", km));
}

void TTemperatureExcessFrame::SetNearestName(const std::u16string& name) {
    nearestName_ = name;
    // Each of the three nearest-event setters rebuilds the line from all stored parts, so they can
    // be called in any order and the text is complete after the last.
    UpdateLocation();
}

void TTemperatureExcessFrame::SetNearestDistance(double km) {
    nearestDistance_ = km;
    UpdateLocation();
}

void TTemperatureExcessFrame::SetNearestIndex(int32_t index) {
    nearestIndex_ = index;
    UpdateLocation();
}

void TTemperatureExcessFrame::UpdateLocation() {
    // The sign is chosen apart from the magnitude so that a plus is written too: 1 gives "+1.0000
    // км", -0.25 gives "-0.2500 км", and zero counts as plus.
    const char* sign = nearestDistance_ >= 0 ? "+" : "-";
    const QString where = QString::asprintf("%s%.4f км", sign, std::fabs(nearestDistance_));
    if (!nearestName_.empty())
        lblNearestEventDistValue->setText(QStringLiteral("\"%1\"; %2").arg(Text(nearestName_), where));
    else
        lblNearestEventDistValue->setText(QString::fromUtf8("№ %1; %2").arg(nearestIndex_).arg(where));
}

void TTemperatureExcessFrame::SetThresholdList(const std::vector<double>& thresholds) {
    QStringList parts;
    for (double t : thresholds)
        parts << QString::asprintf("%.1f °C", t);
    // An empty list clears the label.
    lblEnabledThresholdsValues->setText(parts.join(QStringLiteral(",    ")));
}

void TTemperatureExcessFrame::FillGrid(const std::vector<TTemperatureExcessInfo>& records) {
    grdEvents->setRowCount(static_cast<int>(records.size()));
    auto put = [&](int row, int column, const QString& text) {
        // The table owns the item and deletes the one it replaces, so filling it again does not
        // pile up items.
        grdEvents->setItem(row, column, new QTableWidgetItem(text));
    };
    for (int r = 0; r < static_cast<int>(records.size()); ++r) {
        const TTemperatureExcessInfo& rec = records[static_cast<size_t>(r)];
        grdEvents->setRowHeight(r, 16);
        put(r, 0, EventName(rec.start));
        // Distances are signed, but the start and end columns already tell the direction, so a
        // stored -2 is shown as 2.0000.
        put(r, 1, QString::asprintf("%.4f км", std::fabs(rec.start.distance)));
        put(r, 2, EventName(rec.end));
        put(r, 3, QString::asprintf("%.4f км", std::fabs(rec.end.distance)));
        put(r, 4, QString::asprintf("%.1f", rec.maxTemp));
    }
    // Rounded corners of a 15 x 15 ellipse.
    QPainterPath outline;
    outline.addRoundedRect(QRectF(0, 0, Client->width(), Client->height()), 7.5, 7.5);
    // QRegion needs whole-pixel points, hence the conversion. The mask clips mouse input as well
    // as painting, so the cut corners do not react to clicks.
    Region = QRegion(outline.toFillPolygon().toPolygon());
    Client->setMask(Region);
}

void TTemperatureExcessFrame::ClientClick() {
    raise();
}

void TTemperatureExcessFrame::ClientMouseDown(const QPoint& globalPos) {
    dragging_ = true;
    // The cursor is in screen coordinates and pos() in the parent's, so the offset also absorbs
    // the parent's origin. With the frame at (186, 60), a press at (500, 300) stores (314, 240);
    // moving the cursor to (510, 305) then puts the frame at (196, 65).
    dragOffset_ = globalPos - pos();
}

void TTemperatureExcessFrame::ClientMouseUp() {
    dragging_ = false;
}

void TTemperatureExcessFrame::btnOKClick() {
    hide();
    if (OnClosed)
        OnClosed(this);
}

bool TTemperatureExcessFrame::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    // The type is tested before the cast below, because only these events are known to be a
    // QMouseEvent.
    if (watched != Client ||
        (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease))
        return QFrame::eventFilter(watched, event);
    auto* mouse = static_cast<QMouseEvent*>(event);
    switch (type) {
    case QEvent::MouseButtonPress:
        if (mouse->button() == Qt::LeftButton) {
            ClientClick();
            ClientMouseDown(mouse->globalPosition().toPoint());
            return true;
        }
        break;
    case QEvent::MouseMove:
        // Only a left press sets the flag, so moving with another button held does not shift the
        // frame.
        if (dragging_) {
            move(mouse->globalPosition().toPoint() - dragOffset_);
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        // Releasing another button during a drag does not end it.
        if (mouse->button() == Qt::LeftButton && dragging_) {
            ClientMouseUp();
            return true;
        }
        break;
    default:
        break;
    }
    return QFrame::eventFilter(watched, event);
}
