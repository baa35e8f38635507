#pragma once
// Qt's modifier keys and mouse buttons as the forms' shift state.
#include "platform/ui/ui_types.h"

#include <Qt>

TShiftState ShiftStateOf(Qt::KeyboardModifiers mods, Qt::MouseButtons buttons = Qt::NoButton);
