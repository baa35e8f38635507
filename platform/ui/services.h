#pragma once
// Message boxes, choosers and modal dialogs go through one replaceable service, so that flows that ask
// the user run in tests with scripted answers. Texts are code page 1251; paths are UTF-8.
#include "platform/ui/ui_types.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QDialog;
class QWidget;

struct TFileChooser {
    bool save = false;
    std::string title;       // code page 1251
    std::string filter;      // "name|*.ext;*.ext2|name2|*.x" (code page 1251)
    int32_t filterIndex = 1; // 1-based; the chosen one on return
    std::string initialDir;  // UTF-8
    std::string fileName;    // UTF-8; the chosen file on return
    std::string defaultExt;  // without the point
    bool overwritePrompt = false;
    bool multiSelect = false;
    std::vector<std::string> files; // all chosen files on return (UTF-8)
};

class TUiServices {
public:
    virtual ~TUiServices() = default;
    // Returns IDOK, IDCANCEL, IDYES, IDNO ... as the buttons of `flags` allow.
    virtual int MessageBox(const char* text, const char* caption, uint32_t flags) = 0;
    // True with the chosen colour, false when cancelled.
    virtual bool ChooseColor(TColor initial, TColor* chosen) = 0;
    // True when a file was chosen (fields filled in), false when cancelled.
    virtual bool ChooseFile(TFileChooser& request) = 0;
    virtual bool ChooseFolder(const char* title, const std::string& initial, std::string* chosen) = 0;
    // Shows the dialog modally and returns its result.
    virtual int ExecDialog(QDialog& dialog) = 0;
};

// The service in force (the Qt one unless replaced).
TUiServices& UiServices();
// Replaces the service; null restores the Qt one. Returns the previous one.
TUiServices* SetUiServices(TUiServices* services);

// The service on Qt's own dialogs. The parent of boxes and choosers is the active window.
class TQtUiServices : public TUiServices {
public:
    int MessageBox(const char* text, const char* caption, uint32_t flags) override;
    bool ChooseColor(TColor initial, TColor* chosen) override;
    bool ChooseFile(TFileChooser& request) override;
    bool ChooseFolder(const char* title, const std::string& initial, std::string* chosen) override;
    int ExecDialog(QDialog& dialog) override;
};

// Answers from queues filled by a test and a record of every request. A request whose queue is empty
// is answered as cancelled and counted in `unexpected`.
class TScriptedUiServices : public TUiServices {
public:
    struct Call {
        std::string kind; // "message", "color", "file", "folder", "dialog"
        std::string text; // message text, chooser title or the dialog's object name
        std::string caption;
        uint32_t flags = 0;
    };
    std::vector<Call> calls;
    int unexpected = 0;

    std::deque<int> messageAnswers;
    std::deque<std::optional<TColor>> colorAnswers;
    std::deque<std::optional<std::vector<std::string>>> fileAnswers;
    std::deque<std::optional<std::string>> folderAnswers;
    // Each handler acts on the dialog as a user would (ticks, clicks) and returns its result.
    std::deque<std::function<int(QDialog&)>> dialogAnswers;
    // Answers the dialogs no handler waits for (null: each counts as unexpected and is cancelled).
    std::function<int(QDialog&)> otherDialogs;

    int MessageBox(const char* text, const char* caption, uint32_t flags) override;
    bool ChooseColor(TColor initial, TColor* chosen) override;
    bool ChooseFile(TFileChooser& request) override;
    bool ChooseFolder(const char* title, const std::string& initial, std::string* chosen) override;
    int ExecDialog(QDialog& dialog) override;
    // The message boxes among the calls, in their order.
    std::vector<Call> Messages() const;
};

// Installs a service for the lifetime of the guard.
class TUiServicesScope {
public:
    explicit TUiServicesScope(TUiServices& services) : previous_(SetUiServices(&services)) {}
    ~TUiServicesScope() { SetUiServices(previous_); }
    TUiServicesScope(const TUiServicesScope&) = delete;
    TUiServicesScope& operator=(const TUiServicesScope&) = delete;

private:
    TUiServices* previous_;
};
