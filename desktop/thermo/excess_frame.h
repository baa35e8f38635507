#pragma once
// The alert frame of a temperature excess: the hottest excess with its distance from the trace origin
// and from the nearest event, the enabled thresholds and a table of every section that exceeds one.
// It is a child of the control it is shown over; its client panel is cut to a rounded outline.
#include "desktop/thermo/thermo_excess.h"

#include <QFrame>
#include <QPoint>
#include <QRegion>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;

class TTemperatureExcessFrame : public QFrame {
    Q_OBJECT
public:
    static constexpr int kWidth = 427;
    static constexpr int kHeight = 379;

    QFrame* Client = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* imgExclamation = nullptr;
    QLabel* Label1 = nullptr;
    QLabel* lblThTempValue = nullptr;
    QFrame* InfoPanel = nullptr;
    QLabel* lblMaxTemp = nullptr;
    QLabel* lblMaxTempValue = nullptr;
    QLabel* lblDistance = nullptr;
    QLabel* lblDistanceValue = nullptr;
    QLabel* lblNearestEvent = nullptr;
    QLabel* lblNearestEventDistValue = nullptr;
    QLabel* lblEnabledThresholds = nullptr;
    QLabel* lblEnabledThresholdsValues = nullptr;
    std::vector<QLabel*> HeaderPanels; // above the table's five columns
    QTableWidget* grdEvents = nullptr;
    QPushButton* btnOK = nullptr;

    // The outline of the client panel, set by FillGrid.
    QRegion Region;
    // Called after OK has hidden the frame.
    std::function<void(TTemperatureExcessFrame*)> OnClosed;

    explicit TTemperatureExcessFrame(QWidget* owner);

    void SetThreshold(double value);
    void SetMaxTemp(double value);
    void SetDistance(double km);
    void SetNearestName(const std::u16string& name);
    void SetNearestDistance(double km);
    void SetNearestIndex(int32_t index);
    void SetThresholdList(const std::vector<double>& thresholds);
    void FillGrid(const std::vector<TTemperatureExcessInfo>& records);
    void UpdateLocation();

    double Threshold() const { return threshold_; }
    double MaxTemp() const { return maxTemp_; }
    double Distance() const { return distance_; }
    const std::u16string& NearestName() const { return nearestName_; }
    double NearestDistance() const { return nearestDistance_; }
    int32_t NearestIndex() const { return nearestIndex_; }

    // Handlers of the form: the client panel and its labels drag the frame; OK hides it.
    void ClientClick();
    void ClientMouseDown(const QPoint& globalPos);
    void ClientMouseUp();
    void btnOKClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    double threshold_ = 0;
    double maxTemp_ = 0;
    double distance_ = 0;
    std::u16string nearestName_;
    double nearestDistance_ = 0;
    int32_t nearestIndex_ = 0;
    bool dragging_ = false;
    QPoint dragOffset_;
};
