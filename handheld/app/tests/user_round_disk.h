#pragma once
// The card as a user or a stop leaves it, for the rounds that stop the program in its saves and start it
// again: paths as the program names them, files written in place, a process id gone, the whole tree by
// its sums, the files a trace names, and the disk as a stop leaves it.
#include "handheld/app/tests/user_round_saves.h"

#include "common/trace/sordata.h"

#include <QString>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace apptest::disk {

inline QString DataPath(const std::string& name) {
    return QStringLiteral("\\Hard Disk\\Data\\") + QString::fromStdString(name);
}

inline void Write(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// A process id no process has any more: what a program wrote with it was left by a stop.
inline std::string GoneProcess() {
    const pid_t child = fork();
    if (child == 0) _exit(0);
    waitpid(child, nullptr, 0);
    return std::to_string(child);
}

// Everything under `root` as the user would compare it: each file's sum, each folder and link by what it
// is. The program's own log and the system folder are left out.
inline std::map<std::string, std::string> Everything(const std::filesystem::path& root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> all;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = it->path().lexically_relative(root).string();
        if (name == "lumetra.log" || name.starts_with("Windows")) continue;
        if (it->is_symlink())
            all[name] = "link to " + fs::read_symlink(it->path()).string();
        else if (it->is_directory())
            all[name] = "folder";
        else
            all[name] = Md5(it->path()).toStdString();
    }
    return all;
}

// The other wavelengths' files a trace file names; none for a file that is no trace.
inline std::vector<QString> NamedOthers(const std::filesystem::path& file) {
    TSorData t;
    std::vector<QString> names;
    if (t.LoadFromFile(file.c_str()) != 0 || !t.ozmParams) return names;
    for (const TwString& n : t.ozmParams->WLNamesW)
        names.push_back(QString::fromStdU16String(std::u16string(n.text, static_cast<size_t>(n.length))));
    return names;
}

// The disk as a stop of the program leaves it: the data folder and the system folder taken while the
// program is held at the stop, each file by a second name (the very file, as a stop leaves it, not a copy).
class DiskAtStop {
public:
    DiskAtStop(std::filesystem::path device, std::filesystem::path keep)
        : device_(std::move(device)), keep_(std::move(keep)) {}

    void Take() {
        namespace fs = std::filesystem;
        fs::remove_all(keep_);
        for (const char* folder : kFolders) {
            fs::create_directories(keep_ / folder);
            for (const auto& e : fs::directory_iterator(device_ / folder))
                if (e.is_regular_file()) fs::create_hard_link(e.path(), keep_ / folder / e.path().filename());
        }
        taken_ = true;
    }
    // The temporary of file `name`, as a stop while it was written leaves it: cut short.
    void CutShort(const std::string& name) {
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(keep_ / kFolders[0])) {
            if (!e.path().filename().string().starts_with(name + ".tmp-")) continue;
            const std::string bytes = Slurp(e.path());
            fs::remove(e.path());
            std::ofstream(e.path(), std::ios::binary) << bytes.substr(0, bytes.size() / 2);
            return;
        }
        ADD_FAILURE() << "no temporary of " << name << " at the stop";
    }
    // The program gone, the disk put back as the stop left it.
    void PutBack() {
        namespace fs = std::filesystem;
        ASSERT_TRUE(taken_) << "the program never reached the stop";
        for (const char* folder : kFolders) {
            for (const auto& e : fs::directory_iterator(device_ / folder))
                if (e.is_regular_file()) fs::remove(e.path());
            for (const auto& e : fs::directory_iterator(keep_ / folder))
                fs::create_hard_link(e.path(), device_ / folder / e.path().filename());
        }
    }
    bool Taken() const { return taken_; }

private:
    static constexpr const char* kFolders[] = {"Hard Disk/Data", "Windows"};
    std::filesystem::path device_, keep_;
    bool taken_ = false;
};

} // namespace apptest::disk
