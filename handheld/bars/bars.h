#pragma once
// The four bars of the main frame: the tab bar with its pages (bottom), the key-control bar (bottom, in
// place of the tab bar), the control panel (right) and the two-marker result bar (top).
#include "handheld/bars/dialogbar.h"
#include "handheld/bars/keybar.h"
#include "handheld/bars/markerbar.h"
#include "handheld/bars/panel.h"
#include "handheld/bars/tabbar.h"
