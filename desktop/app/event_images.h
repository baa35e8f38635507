#pragma once
// The program's event icons for the event bar of every trace window. Index meanings follow the trace
// window's event marks: 0 reflective event, 1 gain, 2 loss, 3 and 4 begin and end of a vendor event,
// 5 non-reflective fibre end, 6 reflective fibre end, 7 out-of-range end, 10 launch point.
#include "desktop/display/eventbar.h"

class TEventImages : public TImageList {
public:
    static constexpr int kSize = 16;
    static constexpr int kCount = 11;

    TEventImages();
};
