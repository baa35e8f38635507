/*
 * Loads a trace into a TRef, asks the host for a window and hands the trace over, then may add the
 * traces of linked files. Both entry points share one helper; the PDF one afterwards loads its
 * remaining names into the same window itself. Loading comes before the window is made, so a
 * failed load leaves no empty window behind.
 */
#include "desktop/child/open_trace.h"

#include "common/ref/ref.h"
#include "common/trace/sordata.h"
#include "desktop/child/child.h"
#include "desktop/child/child_host.h"
#include "desktop/files/module_files.h"
#include "desktop/shell/builtin_strings.h"
#include "desktop/shell/msgboxcheck.h"
#include "desktop/shell/preferences.h"
#include "platform/core/paths.h"
#include "platform/ui/ui_types.h"

#include <QCoreApplication>

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace {

// With the error_code overload a failing file-system query does not throw; the path then counts as
// missing, as a folder does.
bool FileExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && std::filesystem::is_regular_file(path, ec);
}

} // namespace

namespace {

TfrmChild* OpenOne(TChildHost& host, const char* rawName, bool fromPdf, const char* recentName, bool remember,
                   bool followLinks) {
    std::string name = rawName ? rawName : "";
    // A leading quote takes the last character with it: "a.sor" in quotes gives a.sor, and a lone
    // quote gives an empty name.
    if (!name.empty() && name.front() == '"')
        name = name.size() >= 2 ? name.substr(1, name.size() - 2) : std::string();
    TModuleFiles* files = host.Files();
    if (!files)
        return nullptr;

    auto ref = std::make_unique<TRef>(TString(name.c_str()));
    ref->IsPdf = fromPdf ? 1 : 0;
    if (!files->LoadFile(ref.get()))
        return nullptr;

    if (remember) {
        host.Preferences().AddRecentFile(TString(recentName ? recentName : name.c_str()));
        host.UpdateRecentFilesMenu();
    }

    TfrmChild* child = host.NewChildWindow(name);
    if (!child)
        return nullptr;
    // The linked names are read before the trace moves into the window, which may refuse it.
    std::vector<std::string> linked;
    for (const TString& entry : ref->data->ozmParams->WLNames)
        linked.push_back(entry.c_str() ? entry.c_str() : "");
    // After release() ref is null, so nothing below may reach the trace through it.
    child->AddRef(ref.release(), true);
    if (!followLinks)
        return child;

    bool asked = false;
    const std::string folder = plat::FolderPart(name);
    for (const std::string& entry : linked) {
        if (entry.size() <= 4)
            continue;
        // The opened file's folder comes first: for /a/x.sor linking to /old/y.sor, /a/y.sor is
        // tried before /old/y.sor.
        std::string candidate = folder + plat::FileNamePart(entry);
        if (!FileExists(candidate)) {
            if (!FileExists(entry))
                continue;
            candidate = entry;
        }
        // The question waits until a linked file is really found. One yes holds for the remaining
        // entries; another answer ends the loop and keeps the window with its first trace.
        if (!asked) {
            const QString title = QCoreApplication::applicationName();
            const int answer = MessageBoxCheck(host.DialogOwner(), ShellString(3607).c_str(),
                                               title.toLocal8Bit().constData(), 0, "OpenLinkedSor");
            if (answer != IDYES)
                break;
            asked = true;
        }
        auto sibling = std::make_unique<TRef>(TString(candidate.c_str()));
        if (files->LoadFile(sibling.get()))
            child->AddRef(sibling.release(), true);
    }
    return child;
}

} // namespace

TfrmChild* OpenTraceFile(TChildHost& host, const char* name, bool fromPdf, const char* recentName,
                         bool remember) {
    return OpenOne(host, name, fromPdf, recentName, remember, true);
}

TfrmChild* OpenPdfTraces(TChildHost& host, const std::vector<std::string>& names, const char* document) {
    if (names.empty())
        return nullptr;
    // A document of one trace may link files of its folder, as the trace's own file does.
    TfrmChild* child = OpenOne(host, names.front().c_str(), true, document, true, names.size() < 2);
    TModuleFiles* files = host.Files();
    if (!child || !files)
        return child;
    // Starts at 1 because the helper has already loaded the first name. A name that fails to load
    // is skipped and its TRef freed.
    for (size_t i = 1; i < names.size(); ++i) {
        auto ref = std::make_unique<TRef>(TString(names[i].c_str()));
        ref->IsPdf = 1;
        if (files->LoadFile(ref.get()))
            child->AddRef(ref.release(), true);
    }
    return child;
}
