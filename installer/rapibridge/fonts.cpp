// The font update check and the tasks it inserts.
#include "installer/rapibridge/fonts.h"

#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/device_files.h"
#include "installer/rapibridge/handlers.h"

#include "platform/core/crc16.h"
#include "platform/nsis/page.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace rapibridge {
namespace {

// Compares the installer's fonts with the handheld's font folder and turns the difference into
// copy items, paths to delete and follow-up tasks. OnAddFont collects the local files, then
// OnCheckFontsForUpdates drops the unchanged ones, fills the module's copy list and gDeleteList,
// and has InsertPlan put the remaining steps behind itself in the queue. OnMoveFolder,
// OnDeleteListedFiles and OnRegisterFonts later carry those steps out. The two lists have no lock:
// the handlers using them run one after another on the queue's worker, and ClearFontLists is
// called once that worker has been joined.
CResourceList gLocalFonts;
std::vector<std::u16string> gDeleteList;

void SetBar(uint32_t position) {
    if (const Hwnd bar = M().currentProgressBar)
        nsis::ThePage().SendMessage(bar, nsis::PBM_SETPOS, position, 0);
}

bool HasLocalFont(const std::u16string& name) {
    for (size_t i = 0; i < gLocalFonts.Count(); ++i)
        if (SameIgnoringCase(gLocalFonts[i].Name(), name))
            return true;
    return false;
}

std::unique_ptr<CInstallTask> Inserted(TaskHandler handler) {
    auto t = std::make_unique<CInstallTask>();
    t->handler = handler;
    return t;
}

// Puts the plan's tasks right behind the check, in order.
void InsertPlan(const CInstallTask& check, size_t index, bool restart) {
    const std::string fontFolder = check.text4;
    // The four strings the script passed last: 0 goes with \Temp to OnAddCopyItem, 1 is the label
    // before the power-off, 2 the text while copying and 3 the label after the power-off. An index
    // past the end gives an empty string.
    auto text = [&](size_t i) { return i < check.textList.size() ? check.textList[i] : std::string(); };
    std::vector<std::unique_ptr<CInstallTask>> plan;
    // The returned reference stays valid while the plan grows: the vector moves its pointers, not
    // the tasks they own.
    auto add = [&](TaskHandler h) -> CInstallTask& {
        plan.push_back(Inserted(h));
        return *plan.back();
    };
    auto copy = [&](uint8_t flag) {
        CInstallTask& t = add(OnCopyFiles);
        t.controlA = check.controlA;
        t.statusLabel = check.statusLabel;
        t.progressBar = check.progressBar;
        t.text1 = text(2);
        t.text2 = "Error copying file to device.";
        t.flag = flag;
    };
    if (restart) {
        // The rename comes before the power-off so that the handheld starts without the font
        // folder and has none of its fonts loaded when they are replaced.
        CInstallTask& aside = add(OnMoveFolder);
        aside.text3 = fontFolder;
        aside.text4 = kFontsAside;
        add(OnHideInstallationScreen);
        add(OnShutDownProgressBar).progressBar = check.progressBar;
        CInstallTask& before = add(OnSetControlText);
        before.statusLabel = check.statusLabel;
        before.text3 = text(1);
        add(OnShowShutdownScreen);
        add(OnWaitForPowerOff).text2 = "Error power off";
        CInstallTask& restarting = add(OnSetControlText);
        restarting.statusLabel = check.statusLabel;
        restarting.text3 = text(3);
        CInstallTask& wait = add(OnWaitForConnection);
        wait.controlA = check.controlA;
        wait.statusLabel = check.statusLabel;
        wait.progressBar = check.progressBar;
        wait.text1 = text(2);
        CInstallTask& agent = add(OnAddCopyItem);
        agent.text3 = text(0);
        agent.text4 = "\\Temp";
        copy(1);
        add(OnShowProgressBar).progressBar = check.progressBar;
    }
    CInstallTask& copying = add(OnSetControlText);
    copying.statusLabel = check.statusLabel;
    copying.text3 = text(2);
    add(OnShowInstallationScreen);
    copy(0);
    if (restart) {
        // Has to run after the copy and before the folder is moved back. The listed paths lie in
        // the aside folder, and after the rename they would no longer exist, be skipped as already
        // gone, and the dropped fonts would return with the rest.
        CInstallTask& del = add(OnDeleteListedFiles);
        del.statusLabel = check.statusLabel;
        del.progressBar = check.progressBar;
        del.text2 = "Error deleting files from device.";
    }
    add(OnSetSmooth).progressBar = check.progressBar;
    if (restart) {
        CInstallTask& back = add(OnMoveFolder);
        back.text3 = kFontsAside;
        back.text4 = fontFolder;
    }
    add(OnRegisterFonts).text3 = fontFolder;
    // Each task goes behind the one inserted before it. With the check at index 4 the plan lands
    // at 5, 6, 7 and so on, ahead of whatever the script queued after the check; inserting at the
    // same index each time would reverse it.
    size_t at = index;
    for (auto& t : plan)
        at = InsertTask(at, std::move(t));
}

// An update cut short leaves the font folder aside, or an aside folder beside it. The fonts the handheld
// loaded are in the font folder once it is back, so whatever stays aside is only in the way of the next
// move: it goes, and the check then plans from the font folder alone.
void PutLeftoverRight(const std::u16string& fontFolder, const std::u16string& aside) {
    if (!RemoteFileExists(aside))
        return;
    if (!RemoteFileExists(fontFolder)) {
        MoveRemoteFolder(aside, fontFolder);
        return;
    }
    RequestDeleteFolder(aside);
}

} // namespace

CResource::CResource(std::u16string path) : path_(std::move(path)) {
    // Read from path_, as the parameter has already been moved from.
    name_ = NamePart(path_);
}

uint16_t CLocalResource::Crc() {
    const LocalFile file = OpenLocalFile(Path());
    (void)file.Size(); // a file larger than the handheld's files can be is refused before it is read
    return FileCrc16(file.Fd());
}

uint16_t CRemoteResource::Crc() {
    // The flag is the link's state when the folder was listed, not its state now.
    if (!connected_)
        throw DeviceError("Not connected to the device");
    return RequestChecksum(Path());
}

void CResourceList::Add(std::unique_ptr<CResource> resource) {
    items_.push_back(std::move(resource));
}

// Later items move down by one and the removed resource is destroyed, so a loop must not advance
// after a removal nor keep a reference to the item. An index past the end is ignored.
void CResourceList::Remove(size_t index) {
    if (index < items_.size())
        items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void CResourceList::Clear() {
    items_.clear();
}

size_t CResourceList::Count() const {
    return items_.size();
}

// The running CRC is passed from block to block, so where the reads split the file does not change
// the result. An empty file gives the start value 0xFFFF, and a read that fails midway gives the
// CRC of the part before it.
uint16_t FileCrc16(int fd) {
    uint16_t crc = 0xFFFF;
    uint8_t block[4096];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        // An interrupted read is repeated; taken as the end, it would give the CRC of half a file.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        crc = plat::Crc16CcittFalse(block, static_cast<size_t>(n), crc);
    }
    return crc;
}

size_t EnumRemoteFolder(const std::u16string& folder, CResourceList& list) {
    // A folder that is not there lists nothing; a lost link is no empty folder.
    const std::string message = "Could not list remote directory " + Narrow(folder);
    rapi::CeFindData data;
    const rapi::Handle h = rapi::CeFindFirstFile((folder + u"\\*").c_str(), &data);
    if (h == rapi::kInvalidHandle) {
        ThrowIfLinkLost(message.c_str());
        return 0;
    }
    size_t count = 0;
    const bool connected = M().connected;
    do {
        const std::u16string name = data.cFileName;
        if (name == u"." || name == u"..")
            continue;
        list.Add(std::make_unique<CRemoteResource>(folder + u"\\" + name, connected));
        ++count;
    } while (rapi::CeFindNextFile(h, &data));
    // The link is checked before CeFindClose, itself a remote call that can replace the last
    // error. The throw waits until after the close, so the search handle is released on both ways
    // out. The loop ends alike for a finished listing and a lost link, which is why the check is
    // needed.
    const bool lost = LinkLost();
    rapi::CeFindClose(h);
    if (lost)
        ThrowIfLinkLost(message.c_str());
    return count;
}

CResourceList& LocalFonts() {
    return gLocalFonts;
}

std::vector<std::u16string>& DeleteList() {
    return gDeleteList;
}

void ClearFontLists() {
    gLocalFonts.Clear();
    gDeleteList.clear();
}

// The file is not opened here; one that cannot be read shows up when the check asks for its CRC.
int OnAddFont(CInstallTask& task, size_t) {
    gLocalFonts.Add(std::make_unique<CLocalResource>(Widen(task.text3)));
    return 1;
}

// Local fonts the handheld already has are taken off the list, so what is left is what was put on
// the copy list. Without a connection nothing is compared and the task still succeeds.
int OnCheckFontsForUpdates(CInstallTask& task, size_t index) {
    Module& m = M();
    int result = 1;
    if (m.connected) {
        try {
            const std::u16string fontFolder = Widen(task.text4);
            const std::u16string aside = Widen(kFontsAside);
            // Comes before the listing: with the font folder still aside, the listing would be
            // empty and the installer's fonts would look new.
            PutLeftoverRight(fontFolder, aside);
            CResourceList device;
            EnumRemoteFolder(fontFolder, device);
            SetBar(0);
            bool restart = false;
            // Fonts the installer no longer has go once the handheld has let go of them.
            for (size_t i = 0; i < device.Count();) {
                if (!HasLocalFont(device[i].Name())) {
                    // The path names the aside folder because the delete runs after the rename: an
                    // unknown old.ttf is listed as \Hard Disk\@Fonts\old.ttf.
                    gDeleteList.push_back(aside + u"\\" + device[i].Name());
                    device.Remove(i);
                    restart = true;
                } else {
                    ++i;
                }
            }
            std::vector<size_t> newFonts; // copy items that go straight into the font folder
            for (size_t i = 0; i < gLocalFonts.Count();) {
                CResource& local = gLocalFonts[i];
                const uint16_t crc = local.Crc();
                bool same = false;
                // The name is compared first, so the agent computes a CRC only for a file of the
                // same name. With 20 distinct fonts on both sides that is 20 requests instead of
                // up to 400.
                for (size_t d = 0; d < device.Count() && !same; ++d)
                    same = SameIgnoringCase(device[d].Name(), local.Name()) && device[d].Crc() == crc;
                if (same) {
                    // `local` refers to the destroyed item from here on, and the next font has
                    // moved to index i, hence the continue without an increment.
                    gLocalFonts.Remove(i);
                    continue;
                }
                if (RemoteFileExists(fontFolder + u"\\" + local.Name())) {
                    m.copyList.push_back({local.Path(), aside, 0});
                    restart = true;
                } else {
                    // Taken before the push, this is the index the new item gets: 3 if the list
                    // holds three items. Indices survive the list's growth where pointers would
                    // not, and they leave the script's own copy items out of the change of folder
                    // below.
                    newFonts.push_back(m.copyList.size());
                    m.copyList.push_back({local.Path(), fontFolder, 0});
                }
                ++i;
            }
            // With a restart the font folder is away while fonts are copied: new ones join the others
            // and come back with them.
            if (restart)
                for (size_t k : newFonts)
                    m.copyList[k].deviceFolder = aside;
            SetBar(100);
            Pause(1000);
            // When fonts are only removed, no local font is left but the restart is still needed.
            // If everything matches, no task is added.
            if (gLocalFonts.Count() > 0 || restart)
                InsertPlan(task, index, restart);
        } catch (const DeviceError& e) {
            CaptureTaskError(task, e);
            // Copy items and delete paths gathered so far are dropped by the worker when the
            // failed run ends.
            result = 0;
        }
    }
    gLocalFonts.Clear();
    return result;
}

int OnMoveFolder(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    try {
        MoveRemoteFolder(Widen(task.text3), Widen(task.text4));
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        return 0;
    }
    return 1;
}

int OnDeleteListedFiles(CInstallTask& task, size_t) {
    int result = 1;
    if (M().connected) {
        try {
            // A cut update's leftovers may already be gone: a copy reuses its temporary names.
            for (const auto& path : gDeleteList)
                if (RemoteFileExists(path))
                    DeleteRemoteFile(path);
        } catch (const DeviceError& e) {
            CaptureTaskError(task, e);
            // The label gets the task's fixed text; the failure box shows the error captured
            // above.
            nsis::ThePage().SetWindowText(task.statusLabel, task.text2);
            result = 0;
        }
    }
    gDeleteList.clear();
    return result;
}

// Registers every entry of the folder, unchanged fonts included, and stops at the first request
// that raises an error.
int OnRegisterFonts(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    try {
        CResourceList fonts;
        EnumRemoteFolder(Widen(task.text3), fonts);
        for (size_t i = 0; i < fonts.Count(); ++i)
            RequestAddFonts(fonts[i].Path());
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        return 0;
    }
    return 1;
}

} // namespace rapibridge
