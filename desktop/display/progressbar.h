#pragma once
// A painted progress bar with a formatted text XOR-combined over the fill.
#include "platform/ui/ui_types.h"

#include <QFrame>
#include <QImage>

#include <string>

class TQProgressBar : public QFrame {
    Q_OBJECT
public:
    explicit TQProgressBar(QWidget* parent = nullptr);

    TColor clrBackground() const { return clrBackground_; }
    TColor clrForeground() const { return clrForeground_; }
    TColor clrText() const { return clrText_; }
    int Max() const { return max_; }
    int Min() const { return min_; }
    int Position() const { return position_; }
    bool ShowText() const { return showText_; }
    const std::string& TextMask() const { return textMask_; }

    void SetMax(int v);
    void SetMin(int v);
    void SetPosition(int v);
    void SetClrBackground(TColor c);
    void SetClrForeground(TColor c);
    void SetClrText(TColor c);
    void SetShowText(bool v);
    // A printf-style mask (code page 1251) with one integer conversion for the position.
    void SetTextMask(const std::string& mask);

    // The text shown for the current position.
    std::string FormatText() const;
    // Width of the filled part for a client width.
    int FillWidth(int clientWidth) const;
    // Draws the bar's client area into an image of the client size.
    QImage Render() const;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    TColor clrBackground_ = clBtnFace;
    TColor clrForeground_ = 0xFF0000;
    TColor clrText_ = 0xFFFFFF;
    int max_ = 100;
    int min_ = 0;
    int position_ = 10;
    bool showText_ = true;
    std::string textMask_;
};
