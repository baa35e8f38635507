#pragma once
// What the settings programs share: one dialog each (template 102) on the handheld dialog base, started
// once per user (a second start brings the open dialog to the front and ends), the coloured focus mark
// of their check boxes that the arrow keys move, and the registry key wrapper they read and write their
// settings through.
#include "handheld/kit/dialog.h"
#include "platform/ui/ui_types.h"

#include <QIcon>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CColorButton;
class QLocalServer;
class QToolButton;

namespace panels {

// The registry roots the programs use.
enum class RegRoot { ClassesRoot, CurrentUser, LocalMachine, Users };
std::string RootName(RegRoot root);

// A key of the registry: opened for reading or created, values read and written by name. Failures are
// silent: a value that cannot be read takes its default.
class CSettingsRegKey {
public:
    CSettingsRegKey() = default;
    ~CSettingsRegKey() { Close(); }
    CSettingsRegKey(const CSettingsRegKey&) = delete;
    CSettingsRegKey& operator=(const CSettingsRegKey&) = delete;

    // Opens an existing key for reading; false (and not open) when there is none.
    bool Open(RegRoot root, const std::u16string& subKey);
    // Opens the key, making it when missing; false when it cannot be made.
    bool Create(RegRoot root, const std::u16string& subKey);
    bool IsOpen() const { return open_; }
    const std::string& Path() const { return path_; }

    uint32_t ReadDword(const std::u16string& name, uint32_t fallback) const;
    // The string value in a buffer the key owns (replaced by the next read); null when the key is not
    // open, the value is missing, empty or not a string.
    const char16_t* ReadString(const std::u16string& name);
    // The string value into the caller's buffer of `chars` characters (always terminated); false when it
    // cannot be read or does not fit.
    bool ReadBuffer(const std::u16string& name, char16_t* buffer, size_t chars) const;
    // A binary value into the caller's buffer; false unless it is one of exactly `bytes` bytes.
    bool ReadBinary(const std::u16string& name, void* buffer, size_t bytes) const;
    bool WriteDword(const std::u16string& name, uint32_t value);
    bool WriteString(const std::u16string& name, const std::u16string& value);
    void DeleteValue(const std::u16string& name);
    // The name of the subkey at the enumeration index, which then moves on; false when there are no more.
    bool EnumSubKey(char16_t* buffer, size_t chars);
    // Closes the key and frees the buffer; the wrapper can open another key afterwards.
    void Close();

    // The longest string value read (characters).
    static constexpr size_t kMaxString = 16384;

private:
    bool open_ = false;
    std::string path_;
    size_t index_ = 0;
    std::unique_ptr<char16_t[]> buffer_;
};

// One running dialog per user and caption. The first start holds a local socket named by the caption;
// a later start that reaches it asks it to raise its window and ends.
class TSingleInstance {
public:
    explicit TSingleInstance(const QString& caption);
    ~TSingleInstance();
    // True when another start holds the caption; it has been asked to come to the front.
    bool RaiseRunning();
    // The window the first start brings to the front when asked.
    void SetWindow(QWidget* window) { window_ = window; }
    // Times this start was asked to come to the front.
    int Raised() const { return raised_; }
    // Folder of the sockets: $XDG_RUNTIME_DIR, else a private folder in /tmp.
    static std::string SocketFolder();

private:
    QString caption_;
    std::string name_;
    std::unique_ptr<QLocalServer> server_;
    QWidget* window_ = nullptr;
    int raised_ = 0;
};

// The dialog of a settings program.
class CPanelDialog : public CCenteredDialog {
public:
    // The four focus colours.
    static constexpr TColor kFocusBk = 0xCF740E;
    static constexpr TColor kFocusText = 0xFFFFFF;
    static constexpr TColor kNormalText = 0;
    static TColor NormalBk();

    explicit CPanelDialog(QWidget* parent);

    // Moves the dialog to the middle of the device's screen.
    void CenterOnDesktop();
    // The program's picture as window icon.
    void SetProgramIcon(const QIcon& icon);

    // The two check boxes that carry the focus mark.
    void SetFocusBoxes(CColorButton* first, CColorButton* second) { boxes_[0] = first, boxes_[1] = second; }
    // The next (or previous) tab stop after the focused control, in the order the template made them,
    // wrapping; `fallback` when nothing has the focus. Then the focus mark.
    void MoveFocus(bool next, QWidget* fallback);
    // Paints the focused box with the focus colours, the other with the normal ones.
    void PaintFocusMark();
    // Tab is swallowed, Up and Down move the focus (falling back to the given controls).
    bool FocusKeys(int vk, QWidget* upFallback, QWidget* downFallback);

    // Labels show their texts without the mnemonic marks ("&Задержка" reads "Задержка"); buttons and
    // check boxes keep them as underlined keys.
    void StripLabelMnemonics();

    // The platform's shell set-up of a dialog; there is none here, which is said once. 0.
    int ShellInitDialog();

    // The close box of the caption bar; by default as Cancel.
    virtual void OnClose() { OnCancel(); }
    QToolButton* CloseBox() const { return closeBox_; }
    QToolButton* OkBox() const { return okBox_; }

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void PlaceCaptionBoxes();
    CColorButton* boxes_[2] = {nullptr, nullptr};
    QToolButton* okBox_;
    QToolButton* closeBox_;
};

// The body of a settings program: one dialog per user and caption, run modally; the exit code.
int RunPanel(int argc, char** argv, const QString& caption, const std::function<std::unique_ptr<CPanelDialog>()>& make);

} // namespace panels
