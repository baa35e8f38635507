// The task handlers and immediate exports that act on the handheld: files, folders, registry, the main
// program, CAB packages, firmware, free space, power off, termination, screens and clock.
#include "installer/rapibridge/agent.h"
#include "installer/rapibridge/device_files.h"
#include "installer/rapibridge/handlers.h"

#include "platform/nsis/page.h"

#include <algorithm>

namespace rapibridge {
namespace {

nsis::Page& P() {
    return nsis::ThePage();
}

// An index past the end of the list reads as empty text. The empty string is static because a
// reference to it is handed back.
const std::string& TextAt(const CInstallTask& task, size_t i) {
    static const std::string empty;
    return i < task.textList.size() ? task.textList[i] : empty;
}

// The failure of a task that changes the page: its failure text, the bar at 0 and hidden, control A off.
void ShowTaskFailed(CInstallTask& task) {
    P().SetWindowText(task.statusLabel, task.text2);
    P().SendMessage(task.progressBar, nsis::PBM_SETPOS, 0, 0);
    P().ShowWindow(task.progressBar, nsis::SW_HIDE);
    P().EnableWindow(task.controlA, false);
}

// Runs the work of a connected task; a device error is captured and fails it (unless the task goes on
// after the handheld's refusals: a lost link fails it all the same), any other error fails it without a
// captured text.
template <class Work> int Captured(CInstallTask& task, Work work, bool failOnError = true) {
    try {
        work();
        return 1;
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        // A refusal in a task with failOnError false still leaves its captured text but returns 1,
        // so the queue goes on. LinkLost looks at the last remote call, so the work should make no
        // further remote call between the failure and this test.
        return failOnError || LinkLost() ? 0 : 1;
    } catch (const std::exception&) {
        return 0;
    }
}

// Draws on the module's current bar rather than a task's, because the copy callback is given no
// task. Without a bar it does nothing.
void SetBar(uint32_t position) {
    const Hwnd bar = M().currentProgressBar;
    if (bar)
        P().SendMessage(bar, nsis::PBM_SETPOS, position, 0);
}

// CopyFileToDevice calls this with 0 before the first block and again after each one. The throw on
// a stop passes through its cleanup, which deletes the temporary file, and ends in OnCopyFiles as
// a failed task.
void OnCopyProgress(uint32_t copied, uint32_t) {
    if (Stopped())
        throw DeviceError("Cancelled");
    const Module& m = M();
    // Nothing to copy counts as all of it.
    const uint64_t done = uint64_t(m.copyDone) + copied;
    // With 300 bytes done, 100 copied of this file and a total of 800, the bar shows 400 * 100 /
    // 800 = 50. The product is taken in 64 bits, since 100 times a file of 50 MB no longer fits in
    // 32.
    SetBar(m.copyTotal == 0 ? 100 : static_cast<uint32_t>(std::min<uint64_t>(done * 100 / m.copyTotal, 100)));
}

// Owns the key only on failure: it closes it and passes the error on. After a normal return the
// key is still open and the caller must close it. Null means there is no key to close.
void SaveRegistryAfter(rapi::HKey key) {
    try {
        RequestSaveRegistry();
    } catch (...) {
        if (key)
            rapi::CeRegCloseKey(key);
        throw;
    }
}

} // namespace

int OnAddCopyItem(CInstallTask& task, size_t) {
    // Nothing is opened or checked yet. OnCopyFiles fills in the size and identity, copies in the
    // order of adding, and empties the list when it ends.
    M().copyList.push_back({Widen(task.text3), Widen(task.text4), 0});
    return 1;
}

int OnCopyFiles(CInstallTask& task, size_t) {
    Module& m = M();
    m.copyDone = 0;
    m.copyTotal = 0;
    SetBar(0);
    // With flag 1 the bar stays at 0 until the whole list is done, and no stop is noticed between
    // blocks, as the callback does both jobs.
    const CopyProgress progress = task.flag == 1 ? nullptr : &OnCopyProgress;
    if (!m.connected)
        return 1;
    try {
        // The first pass opens each local file before any is copied. It gives the total the
        // percentage needs, and if the third of three files is missing, the first two have not yet
        // replaced anything on the handheld.
        for (auto& item : m.copyList) {
            LocalFile local = OpenLocalFile(item.localPath);
            item.identity = IdentityToCopy(local);
            item.size = local.Size();
            m.copyTotal += item.size;
            if (!RemoteFileExists(item.deviceFolder))
                CreateRemoteFolderTree(item.deviceFolder);
        }
        for (const auto& item : m.copyList) {
            // Passing the identity from the first pass makes the copy refuse a file that changed
            // while earlier ones were being copied.
            CopyFileToDevice(item.localPath, item.deviceFolder + u"\\" + NamePart(item.localPath), progress,
                             &item.identity);
            // Added only once the file is whole, because the callback adds the current file's
            // bytes itself. Adding it earlier would count them twice.
            m.copyDone += item.size;
        }
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        ShowTaskFailed(task);
        ClearCopyList();
        return 0;
    }
    // Needed for an empty list and for flag 1, where no callback has moved the bar.
    SetBar(100);
    P().SetWindowText(task.statusLabel, task.text1);
    ClearCopyList();
    return 1;
}

int OnDeleteFile(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [&] {
        const std::u16string path = Widen(task.text3);
        // A file that is not there counts as deleted, so the task can run again without failing.
        if (RemoteFileExists(path))
            DeleteRemoteFile(path);
    });
}

int OnRemoveDirectory(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [&] { RequestDeleteFolder(Widen(task.text3)); }, false);
}

int OnRunMainProgram(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(
        task,
        [&] {
            rapi::HKey key = nullptr;
            if (rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, u"Init", 0, 0, &key) != 0)
                throw DeviceError("Could not open remote registry key");
            uint8_t value[260] = {};
            uint32_t size = sizeof value, type = 0;
            const int32_t rc = rapi::CeRegQueryValueEx(key, u"Launch70", nullptr, &type, value, &size);
            // Closed before the result is looked at, so a failed read leaves no key open.
            rapi::CeRegCloseKey(key);
            if (rc != 0)
                throw DeviceError("Could not read remote registry value");
            std::u16string image;
            // Units are joined low byte first: 5C 00 gives a backslash. The loop ends at a NUL, at
            // the reported size or at the buffer's end, so the value needs no terminator, and an
            // odd last byte is dropped.
            for (size_t i = 0; i + 1 < std::min<size_t>(size, sizeof value); i += 2) {
                const auto c = static_cast<char16_t>(value[i] | (value[i + 1] << 8));
                if (!c)
                    break;
                image.push_back(c);
            }
            RunRemoteProgram(image, u"");
        },
        false);
}

// The frame of the CAB, firmware and splash tasks: without a connection they fail with an empty box.
template <class Work> int DeviceUpdate(CInstallTask& task, Work work) {
    if (!M().connected) {
        ShowTaskFailed(task);
        return 0;
    }
    try {
        work();
    } catch (const DeviceError& e) {
        CaptureTaskError(task, e);
        ShowTaskFailed(task);
        return 0;
    }
    P().SetWindowText(task.statusLabel, task.text1);
    return 1;
}

int OnInstallCab(CInstallTask& task, size_t) {
    return DeviceUpdate(task, [&] {
        const std::u16string application = Widen(task.text4);
        rapi::HKey apps = nullptr;
        // The application's old entry goes first, so the package installs afresh. A handheld without the
        // key has nothing to clean up; the package is installed all the same.
        if (rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, u"SOFTWARE\\Apps", 0, 0, &apps) == 0) {
            // Stays 0 if the query fails, and then the loop below does nothing.
            uint32_t subKeys = 0;
            rapi::CeRegQueryInfoKey(apps, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, nullptr, nullptr);
            for (uint32_t i = 0; i < subKeys; ++i) {
                char16_t name[260] = {};
                // The call takes the room in the buffer and gives back the name's length, so it is
                // set again for each key.
                uint32_t size = 260;
                if (rapi::CeRegEnumKeyEx(apps, i, name, &size, nullptr, nullptr, nullptr, nullptr) != 0)
                    continue;
                if (SameIgnoringCase(std::u16string(name, std::min<uint32_t>(size, 259)), application)) {
                    rapi::CeRegDeleteKey(apps, name);
                    // Deleting a key shifts the indexes of those after it, so the enumeration must
                    // not go on.
                    break;
                }
            }
            rapi::CeRegCloseKey(apps);
        }
        // Asked for whether or not an entry was deleted. If it raises, the package is not
        // installed.
        RequestSaveRegistry();
        RequestInstallCab(Widen(task.text3));
    });
}

int OnUpdateFirmware(CInstallTask& task, size_t) {
    return DeviceUpdate(task, [&] {
        const Module& m = M();
        RequestUpdateFirmware(m.firmwareFlag == 1, Widen(m.firmwarePath));
    });
}

int OnUpdateSplashScreen(CInstallTask& task, size_t) {
    // The work is empty: nothing is sent to the handheld. The task only shows its success text, or
    // fails when there is no connection.
    return DeviceUpdate(task, [] {});
}

int OnCreateRegKey(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [&] {
        rapi::HKey key = nullptr;
        uint32_t disposition = 0;
        // A key that already exists is opened and counts as success; the disposition is not looked
        // at.
        if (rapi::CeRegCreateKeyEx(rapi::HKEY_LOCAL_MACHINE, Widen(task.text3).c_str(), 0, nullptr, 0, 0, nullptr, &key,
                                   &disposition) != 0)
            throw DeviceError("Error creating registry key");
        SaveRegistryAfter(key);
        rapi::CeRegCloseKey(key);
    });
}

int OnDeleteRegKey(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [&] {
        if (rapi::CeRegDeleteKey(rapi::HKEY_LOCAL_MACHINE, Widen(task.text3).c_str()) != 0)
            throw DeviceError("Could not delete registry key");
        SaveRegistryAfter(nullptr);
    });
}

int OnSetRegValue(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [&] {
        rapi::HKey key = nullptr;
        if (rapi::CeRegOpenKeyEx(rapi::HKEY_LOCAL_MACHINE, Widen(TextAt(task, 0)).c_str(), 0, 0, &key) != 0)
            throw DeviceError("Could not open remote registry key");
        const std::u16string value = Widen(TextAt(task, 2));
        std::vector<uint8_t> bytes;
        for (char16_t c : value) {
            // Low byte first, whatever the PC's own order. The value "A" becomes 41 00 and, with
            // the terminator, 4 bytes in all.
            bytes.push_back(static_cast<uint8_t>(c));
            bytes.push_back(static_cast<uint8_t>(c >> 8));
        }
        bytes.push_back(0); // the terminating NUL is counted
        bytes.push_back(0);
        if (rapi::CeRegSetValueEx(key, Widen(TextAt(task, 1)).c_str(), 0, rapi::REG_SZ, bytes.data(),
                                  static_cast<uint32_t>(bytes.size())) != 0) {
            rapi::CeRegCloseKey(key);
            throw DeviceError("Could not write remote registry value");
        }
        rapi::CeRegCloseKey(key);
        // The key is already closed, so null is passed; passing the key would close it twice if
        // the save failed.
        SaveRegistryAfter(nullptr);
    });
}

int OnTerminateProcesses(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    return Captured(task, [] { RequestTerminateProcesses(); });
}

int OnWaitForPowerOff(CInstallTask& task, size_t) {
    Module& m = M();
    // The handheld answers 32 while it is not ready to go: ask again, a little later, for at most a minute.
    constexpr uint32_t kPauseMs = 100, kGiveUpMs = 60000;
    uint32_t waited = 0;
    // The first request goes out at once. No reply, or any result but 32, ends the loop as
    // success. Only the pauses are counted, not the time the requests take: 600 pauses of 100 ms
    // reach the limit, after 601 requests.
    for (ResetAnswer a = RequestReset(); a.replied && a.result == 32; a = RequestReset()) {
        if (Stopped())
            return 1;
        if (waited >= kGiveUpMs) {
            task.failureMessage = Widen(task.text2.empty() ? "Error powering off the device" : task.text2);
            return 0;
        }
        Pause(kPauseMs);
        waited += kPauseMs;
    }
    rapi::CeRapiUninit();
    // Later tasks test this flag, so they do not call a handheld that is going down. A connection
    // wait has to set it again.
    m.connected = false;
    P().SetWindowText(task.statusLabel, task.text1);
    return 1;
}

int OnShowInstallationScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeShowInstallationScreen();
    return 1;
}

int OnHideInstallationScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeHideInstallationScreen();
    return 1;
}

int OnShowShutdownScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeShowShutdownScreen();
    return 1;
}

int OnHideShutdownScreen(CInstallTask&, size_t) {
    if (M().connected)
        InvokeHideShutdownScreen();
    return 1;
}

int OnSynchronizeDateTime(CInstallTask& task, size_t) {
    if (!M().connected)
        return 1;
    // The handheld's refusal is ignored; a lost link means the rest of the install cannot happen either.
    return Captured(task, [] {
        SyncDeviceClock();
        ThrowIfLinkLost("Could not set the device time");
    });
}

int CheckFreeSpaceNow(int32_t needed) {
    try {
        // 0 stands for both too little space and a failed request; only the failure shows a box.
        return RequestFreeSpaceAbove(needed) ? 1 : 0;
    } catch (const DeviceError&) {
        P().MessageBox(0, "Error checking available space on 'Hard Disk'", nullptr, nsis::MB_ICONWARNING);
        return 0;
    }
}

void DevicePowerOffNow() {
    if (!M().connected)
        return;
    try {
        RequestPowerOff();
    } catch (const DeviceError&) {
        P().MessageBox(0, "Error reseting device.", "Quindrel", nsis::MB_ICONERROR);
    }
}

} // namespace rapibridge
