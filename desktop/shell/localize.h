#pragma once
// Puts numbered texts of the current language onto controls, with the language's font. Texts are code
// page 1251. Controls are matched by kind: buttons and check and radio boxes, labels, group boxes,
// windows, tab pages (the page widget of a tab widget), captioned panels and report labels take text
// and font; actions
// and menus take the text only; any other control is left unchanged.
#include <cstdint>
#include <string>
#include <vector>

class QObject;
class TStringResource;

void SetControlCaption(QObject* component, const char* fontName, const char* charset, const char* text);
// The text of `id` (empty when the language has none), with the table's font name and charset.
void LocalizeControl(QObject* component, TStringResource* strings, int32_t id);
void LocalizeControlText(QObject* component, TStringResource* strings, const char* text);

// Hints: an action's status tip and tool tip, a menu's tool tip; no font. Other controls: unchanged.
void SetControlHint(QObject* component, const char* fontName, const char* charset, const char* text);
void LocalizeControlHint(QObject* component, TStringResource* strings, int32_t id);

// The font character set for a language's charset header: "1251" 204, "2312" 134, a number from 0
// to 255 itself, anything else 1 (the default set). Blanks around the text are ignored.
int CharsetFromCodePage(const char* text);

// Appends the names of the resources of `type` a module carries (null: the program) in the order they
// were registered: a numbered one as "#n", a named one by its name (code page 1251).
void ListResourceNames(std::vector<std::string>& names, void* module, const char* type);
