// The trace view's numbered texts: the active-marker caption (two lines), the marker methods' captions and
// the event table's labels. Kept apart from the program's main table, which the dialogs extend.
#include "handheld/kit/strings.h"

namespace hh {

const THandheldString kViewStrings[] = {
    {32885, "Активный\nмаркер"},
    {32890, "Затухание в линии: "},
    {32891, "ORL: "},
    {32911, "По 2-м маркерам"},
    {32912, "С аппроксимацией"},
    {32913, "По 5-ти маркерам"},
    {32914, "Отражение"},
    {32915, "ORL"},
};

const size_t kViewStringCount = sizeof kViewStrings / sizeof kViewStrings[0];

} // namespace hh
