/*
 * Gives the settings panels their common ground: access to registry keys, a check that a panel
 * runs once per user, a dialog base with caption boxes and arrow-key focus, and the main routine.
 * RunPanel reads the options, then asks the single-instance object whether the same panel already
 * runs; if so that one is brought to the front and this process ends. Otherwise the dialog is
 * made, handed over as the window to raise, and run. The registry class holds a path and an open
 * flag, not a system handle, and its reads and writes fail quietly while it is closed.
 */
#include "handheld_tools/panels/panelkit.h"

#include "handheld/controls/colorctl.h"
#include "handheld/controls/ownerdraw.h"
#include "handheld/kit/look.h"
#include "handheld/kit/screen.h"
#include "platform/core/cli.h"
#include "platform/core/cp1251.h"
#include "platform/core/registry.h"
#include "platform/ui/services.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QLabel>
#include <QLocalServer>
#include <QLocalSocket>
#include <QResizeEvent>
#include <QToolButton>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace panels {
namespace {

// The registry functions take CP1251 byte strings while the panels work in UTF-16, so names and
// texts pass through here on their way in.
std::string Narrow(const std::u16string& s) {
    return plat::Utf16ToCp1251(s);
}

// Copies whole or not at all: the terminator needs a place too, so a text of 9 characters wants a
// buffer of 10. On failure the buffer is left untouched.
bool CopyOut(const std::u16string& text, char16_t* buffer, size_t chars) {
    if (!buffer || chars == 0 || text.size() >= chars)
        return false;
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = 0;
    return true;
}

} // namespace

std::string RootName(RegRoot root) {
    switch (root) {
    case RegRoot::ClassesRoot: return "HKEY_CLASSES_ROOT";
    case RegRoot::CurrentUser: return "HKEY_CURRENT_USER";
    case RegRoot::LocalMachine: return "HKEY_LOCAL_MACHINE";
    case RegRoot::Users: return "HKEY_USERS";
    }
    return {};
}

// ---- CSettingsRegKey

bool CSettingsRegKey::Open(RegRoot root, const std::u16string& subKey) {
    // The previous key goes first, so a failed open leaves the object closed rather than still on
    // the old key. It also frees the text last given by ReadString.
    Close();
    const std::string path = RootName(root) + "\\" + Narrow(subKey);
    if (plat::RegistryKeyExists(path) != plat::RegistryRead::Ok)
        return false;
    open_ = true;
    path_ = path;
    return true;
}

// Leaves the object in the same state as Open does, but makes the key instead of demanding that it
// exists. A failure leaves it closed.
bool CSettingsRegKey::Create(RegRoot root, const std::u16string& subKey) {
    Close();
    const std::string path = RootName(root) + "\\" + Narrow(subKey);
    if (!plat::CreateRegistryKey(path))
        return false;
    open_ = true;
    path_ = path;
    return true;
}

// A closed key, a missing value and a value of another type all give the fallback, so callers can
// read without checking Open.
uint32_t CSettingsRegKey::ReadDword(const std::u16string& name, uint32_t fallback) const {
    plat::RegistryValue v;
    if (!open_ || plat::ReadRegistryValue(path_, Narrow(name), v) != plat::RegistryRead::Ok ||
        v.type != plat::RegistryType::Dword)
        return fallback;
    return v.dword;
}

// The text belongs to this object and lasts until the next ReadString, Open, Create or Close. Null
// stands for a missing or empty text and for one of kMaxString characters or more.
const char16_t* CSettingsRegKey::ReadString(const std::u16string& name) {
    buffer_.reset();
    std::string text;
    if (!open_ || plat::ReadRegistryString(path_, Narrow(name), text) != plat::RegistryRead::Ok || text.empty())
        return nullptr;
    const std::u16string wide = plat::Cp1251ToUtf16(text);
    if (wide.size() >= kMaxString)
        return nullptr;
    buffer_ = std::make_unique<char16_t[]>(wide.size() + 1); // zero-filled
    std::copy(wide.begin(), wide.end(), buffer_.get());
    return buffer_.get();
}

// Unlike ReadString this accepts an empty text and returns true with just the terminator in the
// buffer.
bool CSettingsRegKey::ReadBuffer(const std::u16string& name, char16_t* buffer, size_t chars) const {
    std::string text;
    if (!open_ || plat::ReadRegistryString(path_, Narrow(name), text) != plat::RegistryRead::Ok)
        return false;
    return CopyOut(plat::Cp1251ToUtf16(text), buffer, chars);
}

// The stored size must equal the wanted one exactly, so a structure is never filled in part and
// the copy never runs past the data.
bool CSettingsRegKey::ReadBinary(const std::u16string& name, void* buffer, size_t bytes) const {
    plat::RegistryValue v;
    if (!open_ || plat::ReadRegistryValue(path_, Narrow(name), v) != plat::RegistryRead::Ok ||
        v.type != plat::RegistryType::Binary || v.data.size() != bytes)
        return false;
    std::memcpy(buffer, v.data.data(), bytes);
    return true;
}

bool CSettingsRegKey::WriteDword(const std::u16string& name, uint32_t value) {
    return open_ && plat::WriteRegistryDword(path_, Narrow(name), value);
}

bool CSettingsRegKey::WriteString(const std::u16string& name, const std::u16string& value) {
    return open_ && plat::WriteRegistryString(path_, Narrow(name), Narrow(value));
}

void CSettingsRegKey::DeleteValue(const std::u16string& name) {
    if (open_)
        plat::DeleteRegistryValue(path_, Narrow(name));
}

// Hands out one name per call, with index_ remembering the place. The list is read anew each time,
// so subkeys added or deleted in between can shift the positions. False means the end, a failed
// read or a name too long for the buffer.
bool CSettingsRegKey::EnumSubKey(char16_t* buffer, size_t chars) {
    std::vector<std::string> names;
    if (!open_ || plat::ListRegistrySubkeys(path_, names) != plat::RegistryRead::Ok || index_ >= names.size())
        return false;
    const std::u16string name = plat::Cp1251ToUtf16(names[index_++]);
    return CopyOut(name, buffer, chars);
}

// May be called repeatedly. Resetting the index makes the enumeration of the next key start at its
// first name.
void CSettingsRegKey::Close() {
    open_ = false;
    path_.clear();
    index_ = 0;
    buffer_.reset();
}

// ---- TSingleInstance

std::string TSingleInstance::SocketFolder() {
    // The session's runtime folder is preferred; when the variable is unset or empty, a folder
    // named after the user id takes its place.
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run)
        return run;
    const std::string dir = "/tmp/lumetra-" + std::to_string(getuid());
    // Fails when the folder is already there, which is normal from the second start on;
    // RaiseRunning then examines owner and mode.
    mkdir(dir.c_str(), 0700);
    return dir;
}

// The caption decides which starts belong together, so it must be the same at each start and
// differ between panels. Sixteen hash digits keep the path short, as Unix socket paths must be,
// and free of the caption's own characters.
TSingleInstance::TSingleInstance(const QString& caption) : caption_(caption) {
    const QByteArray hash = QCryptographicHash::hash(caption.toUtf8(), QCryptographicHash::Sha1).toHex().left(16);
    name_ = SocketFolder() + "/panel-" + hash.toStdString();
}

TSingleInstance::~TSingleInstance() {
    if (server_)
        server_->close();
}

// Returns true when another process holds the socket, and the caller should then end. False means
// that this process goes on, normally as the one now listening, but also when the check or the
// listening was not possible.
bool TSingleInstance::RaiseRunning() {
    // Only a folder of this user's own, not open to others, holds the sockets.
    const std::string folder = SocketFolder();
    struct stat st {};
    // The mask 022 picks the write bits of group and others: modes 0700 and 0755 pass, 0775 does
    // not.
    if (stat(folder.c_str(), &st) != 0 || st.st_uid != getuid() || (st.st_mode & 022)) {
        std::fprintf(stderr, "settings program: %s is not a private folder; no single-start check\n",
                     folder.c_str());
        return false;
    }
    // One start at a time looks and claims: two at once must not both become the first.
    const int lock = ::open((name_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        flock(lock, LOCK_EX);
    const QString path = QString::fromStdString(name_);
    bool running = false;
    {
        QLocalSocket probe;
        probe.connectToServer(path);
        // The connection alone decides. A program that listens but has not reached its event loop
        // is connected to all the same, so it counts as running even if no answer comes within the
        // second.
        if (probe.waitForConnected(1000)) {
            probe.write("raise\n");
            probe.waitForBytesWritten(1000);
            probe.waitForReadyRead(1000); // the first one's answer: it has its window in front
            probe.disconnectFromServer();
            running = true;
        }
    }
    if (!running) {
        // Must stay behind the failed probe and under the lock: removing the socket of a running
        // panel would hide it from later starts, while a stale file would make listen fail.
        QLocalServer::removeServer(path); // a socket left by a start that ended without cleaning up
        server_ = std::make_unique<QLocalServer>();
        // Takes effect when the socket is created, so it has to come before listen.
        server_->setSocketOptions(QLocalServer::UserAccessOption);
        if (server_->listen(path)) {
            // The handler captures this object, which also owns the server, so the object must
            // stay at its address while the server lives.
            QObject::connect(server_.get(), &QLocalServer::newConnection, [this] {
                while (QLocalSocket* c = server_->nextPendingConnection()) {
                    QObject::connect(c, &QLocalSocket::readyRead, c, [this, c] {
                        c->readAll();
                        ++raised_;
                        // Until SetWindow has been called there is nothing to raise; the request
                        // is still counted and answered.
                        if (window_) {
                            window_->show();
                            window_->raise();
                            window_->activateWindow();
                        }
                        c->write("ok\n");
                        c->flush();
                    });
                    // Frees the connection once the other side has gone; otherwise it would stay
                    // until the server is destroyed.
                    QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
                }
            });
        } else {
            // Without a listening socket the panel still runs, but later starts cannot find it.
            server_.reset();
        }
    }
    // Closing the file releases the lock. It comes after listen, so the next start in line finds
    // the socket in place.
    if (lock >= 0)
        ::close(lock);
    return running;
}

// ---- CPanelDialog

TColor CPanelDialog::NormalBk() {
    return hh::ButtonFaceColor();
}

CPanelDialog::CPanelDialog(QWidget* parent) : CCenteredDialog(102, parent) {
    // The instrument's small system font: the templates' texts fit their places with it.
    setFont(hh::TahomaFont(9, QFont::Normal));
    okBox_ = new QToolButton(this);
    okBox_->setObjectName(QStringLiteral("captionOk"));
    okBox_->setText(QStringLiteral("ok"));
    // Without focus of its own, a click on a caption box leaves the focus on the dialog's current
    // control.
    okBox_->setFocusPolicy(Qt::NoFocus);
    closeBox_ = new QToolButton(this);
    closeBox_->setObjectName(QStringLiteral("captionClose"));
    closeBox_->setText(QString(QChar(0x00D7)));
    closeBox_->setFocusPolicy(Qt::NoFocus);
    // Goes through the virtual method, so the box runs the panel's own OnOK.
    connect(okBox_, &QToolButton::clicked, this, [this] { OnOK(); });
    connect(closeBox_, &QToolButton::clicked, this, [this] { OnClose(); });
    PlaceCaptionBoxes();
}

void CPanelDialog::resizeEvent(QResizeEvent* e) {
    CCenteredDialog::resizeEvent(e);
    PlaceCaptionBoxes();
}

void CPanelDialog::PlaceCaptionBoxes() {
    // A resize can arrive before the constructor has made both boxes.
    if (!okBox_ || !closeBox_)
        return;
    const int h = hh::kCaptionHeight - 2, top = hh::kBorderWidth + 1;
    // Placed from the right edge inwards. If the width were 300, the border 2 and the caption 20,
    // h would be 18, the close box would start at 300 - 2 - 1 - 18 = 279 and the ok box at 279 - 2
    // - 28 = 249.
    closeBox_->setGeometry(width() - hh::kBorderWidth - 1 - h, top, h, h);
    okBox_->setGeometry(closeBox_->x() - 2 - 28, top, 28, h);
}

// Uses the window's present size, so the template must be set before. A 400 by 200 window on a 640
// by 480 screen goes to 120, 140.
void CPanelDialog::CenterOnDesktop() {
    const TRect r = GetWindowRect();
    MoveWindow((hh::ScreenWidth() - r.Width()) / 2, (hh::ScreenHeight() - r.Height()) / 2, r.Width(), r.Height());
}

void CPanelDialog::SetProgramIcon(const QIcon& icon) {
    setWindowIcon(icon);
}

// The stops are the direct children of the client area that are visible, enabled and reachable by
// Tab, in child order. Visibility is asked relative to the dialog, so this works before it is
// shown. The fallback serves when the focus is on none of them.
void CPanelDialog::MoveFocus(bool next, QWidget* fallback) {
    std::vector<QWidget*> stops;
    for (QObject* o : Client()->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (w && w->isVisibleTo(this) && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus))
            stops.push_back(w);
    }
    QWidget* focused = focusWidget();
    auto it = std::find(stops.begin(), stops.end(), focused);
    QWidget* target = fallback;
    if (it != stops.end() && !stops.empty()) {
        const auto i = static_cast<size_t>(it - stops.begin());
        // Wraps at both ends. With 4 stops, next from 3 gives 0 and back from 0 gives (0 + 4 - 1)
        // % 4 = 3; adding the size first keeps the unsigned index from going below zero.
        target = stops[next ? (i + 1) % stops.size() : (i + stops.size() - 1) % stops.size()];
    }
    if (target)
        target->setFocus(Qt::TabFocusReason);
    PaintFocusMark();
}

void CPanelDialog::PaintFocusMark() {
    // The dialog's focus child: also before the window is shown and active.
    QWidget* focused = focusWidget();
    for (CColorButton* b : boxes_) {
        if (!b)
            continue;
        const bool mark = b == focused;
        b->SetBkColor(mark ? kFocusBk : NormalBk());
        b->SetTextColor(mark ? kFocusText : kNormalText);
    }
}

// True means the key is used up. Tab is swallowed without moving anything, leaving Up and Down as
// the keys that walk through the controls.
bool CPanelDialog::FocusKeys(int vk, QWidget* upFallback, QWidget* downFallback) {
    switch (vk) {
    case VK_TAB: return true;
    case VK_UP: MoveFocus(false, upFallback); return true;
    case VK_DOWN: MoveFocus(true, downFallback); return true;
    default: return false;
    }
}

void CPanelDialog::StripLabelMnemonics() {
    for (QLabel* l : Client()->findChildren<QLabel*>()) {
        QString t = l->text();
        QString out;
        for (int i = 0; i < t.size(); ++i) {
            // Drops the mark and keeps the character after it, so a doubled one becomes a single
            // one: "A && B" gives "A & B". A mark at the very end has nothing to underline and
            // stays.
            if (t[i] == QLatin1Char('&') && i + 1 < t.size())
                ++i;
            out += t[i];
        }
        l->setText(out);
    }
}

// The notice is printed once per process, and the result is always 0.
int CPanelDialog::ShellInitDialog() {
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "settings program: no shell library on this system: SHInitDialog not called\n");
    }
    return 0;
}

// Options are read before QApplication exists, so help and errors need no display, and the screen
// size is set before a dialog is laid out. The exit code after the dialog is 0 whether it ended
// with OK or Cancel.
int RunPanel(int argc, char** argv, const QString& caption,
             const std::function<std::unique_ptr<CPanelDialog>()>& make) {
    const std::string name = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "panel";
    const std::string usage = "usage: " + name + " [--screen WIDTHxHEIGHT]\n" + "The settings dialog \"" +
                              caption.toStdString() + "\", started once per user; a second start brings it to the front.\n" +
                              "  --screen WIDTHxHEIGHT  the instrument's screen size (640x480 unless LUMETRA_SCREEN says otherwise)\n";
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (plat::cli::IsHelp(a))
            return plat::cli::Help(usage);
        if (a == "--screen") {
            if (i + 1 >= argc)
                return plat::cli::MissingValue(name, a, usage);
            if (!hh::SetScreenSizeText(argv[++i]))
                return plat::cli::BadValue(name, a, argv[i], "is not WIDTHxHEIGHT, e.g. 800x480");
        } else {
            // Qt's own command-line options end here too, as Qt has not yet seen the arguments.
            return plat::cli::UnknownOption(name, a, usage);
        }
    }
    QApplication app(argc, argv);
    // The order of these locals matters at the end: the dialog goes first, then the services, then
    // the socket, and the application last.
    TSingleInstance instance(caption);
    if (instance.RaiseRunning())
        return 0;
    TQtUiServices services;
    TUiServicesScope scope(services);
    std::unique_ptr<CPanelDialog> dialog = make();
    // Before DoModal, whose event loop delivers the requests of later starts.
    instance.SetWindow(dialog.get());
    dialog->DoModal();
    return 0;
}

} // namespace panels
