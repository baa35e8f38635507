// The trace view's numbered texts: the active-marker and key-mode captions (two lines), the marker methods'
// captions and the event table's labels. Kept apart from the program's main table, which the dialogs extend.
#include "handheld/kit/strings.h"

namespace hh {

const THandheldString kViewStrings[] = {
    {32885, "Активный\nмаркер"},
    {32886, "Изменение\nмасштаба"},
    {32887, "Прокрутка\nтрассы"},
    {32890, "Затухание в линии: "},
    {32891, "ORL: "},
    {32911, "По 2-м маркерам"},
    {32912, "С аппроксимацией"},
    {32913, "По 5-ти маркерам"},
    {32914, "Отражение"},
    {32915, "ORL"},
    {34958, "Таблица\nотметок"},
};

const size_t kViewStringCount = sizeof kViewStrings / sizeof kViewStrings[0];

} // namespace hh
