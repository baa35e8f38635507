/*
 * Reads, holds, changes and writes settings made of named sections with name=value keys: TIni as
 * 8-bit text, TwIni as UTF-16. Load reads the whole file, parses it into a temporary object and
 * takes over its sections only when everything succeeded, so a failed load leaves the old settings
 * in place. Lookups use a name index kept beside each array and rebuilt when the array's change
 * count no longer matches. Save formats all the text in memory and lets ReplaceFile swap it in for
 * the old file. A shared time budget can cut a load short, both while reading and while parsing.
 */
#include "common/ini/ini.h"

#include "common/ini/numtext.h"
#include "common/ini/resources.h"
#include "platform/core/cp1251.h"
#include "platform/core/process.h"
#include "platform/core/replace_file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using TClock = std::chrono::steady_clock;

// Milliseconds one load may take, 0 for no limit. Atomic, so it can be set while another thread
// starts a load.
struct TLoadBudget {
    std::atomic<int64_t> ms{0};
};

TLoadBudget& LoadBudget() {
    return plat::ProcessObject<TLoadBudget>("lumetra.ini-load-budget");
}

// No deadline: the default time point.
TClock::time_point LoadDeadline() {
    // The budget is read once for a load, so reading and parsing share one allowance and a later
    // change does not touch a load under way.
    const int64_t ms = LoadBudget().ms.load();
    return ms > 0 ? TClock::now() + std::chrono::milliseconds(ms) : TClock::time_point{};
}

// The default time point stands for no deadline and must be tested first, as the clock is normally
// past it.
bool Overdue(TClock::time_point deadline) {
    return deadline != TClock::time_point{} && TClock::now() > deadline;
}

// Comment lines are stored as keys too. This test keeps them out of the lookup by name, so that
// equal comments are not merged into one.
bool IsComment(const char* name) {
    return name && (name[0] == ';' || name[0] == '#');
}

std::string NameKey(const TString& name) {
    return std::string(name.text);
}

std::u16string NameKey(const TwString& name) {
    return std::u16string(name.text, static_cast<size_t>(name.length));
}

// Builds the map from name to place afresh and notes items.changes, by which Place later sees
// whether the array has changed since.
template <class S, class Array>
void Rebuild(TNameIndex<S>& index, const Array& items) {
    index.places.clear();
    index.places.reserve(static_cast<size_t>(items.count));
    for (int32_t i = 0; i < items.count; ++i)
        index.places.emplace(NameKey(items.items[i]->name), i); // the first of a name keeps its place
    index.changes = items.changes;
    index.built = true;
}

// The place of the first item named `name`, or -1.
template <class S, class Array>
int32_t Place(TNameIndex<S>& index, const Array& items, const S& name) {
    if (!index.built || index.changes != items.changes)
        Rebuild(index, items);
    auto it = index.places.find(name);
    // The place found is checked against the item itself, because an item's name can be changed
    // without the array noticing.
    if (it != index.places.end() && it->second < items.count && NameKey(items.items[it->second]->name) == name)
        return it->second;
    if (it == index.places.end())
        return -1;
    // An item renamed in place: look again over the names as they are now.
    Rebuild(index, items);
    it = index.places.find(name);
    return it == index.places.end() ? -1 : it->second;
}

// Appends an item and keeps an index that was current up to date, so a long load never rebuilds it.
template <class S, class Array, class Item>
void AppendIndexed(TNameIndex<S>& index, Array& items, Item* item) {
    // Must be asked before Add, as the append itself may move the change count and make a current
    // index look stale.
    const bool current = index.built && index.changes == items.changes;
    items.Add(item);
    if (!current)
        return;
    // emplace leaves an existing entry alone, so a repeated name, such as a comment line, still
    // leads to its first item.
    index.places.emplace(NameKey(item->name), items.count - 1);
    index.changes = items.changes;
}

// A section header line names the section without its first and last character.
bool IsHeader(const std::string& line) {
    return !line.empty() && line[0] == '[';
}

// "[Main]" gives "Main"; a lone "[" gives the empty name and so leads to the nameless section.
std::string HeaderName(const std::string& line) {
    return line.size() < 2 ? std::string() : line.substr(1, line.size() - 2);
}

// The settings' temporary beside the target: ".NAME.PID-XXXXXXXX"; the writer's process number in the
// name lets a later start tell a dead writer's leftover.
std::string SettingsTempName(const std::string& target, unsigned) {
    // One generator for each thread, so the calls need no lock and the seed is drawn once in a
    // thread.
    thread_local std::mt19937 gen{std::random_device{}()};
    static const char kChars[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // The folder keeps its slash: for "/data/app.ini" and process 123 the name is
    // "/data/.app.ini.123-" and eight random characters. Without a slash the name is relative like
    // the target.
    const std::string::size_type slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string name = dir + "." + base + "." + std::to_string(::getpid()) + "-";
    for (int i = 0; i < 8; ++i)
        name += kChars[gen() % (sizeof kChars - 1)];
    return name;
}

// Puts `size` bytes in place of the file at `target` through a temporary file beside it, keeping the
// file's permissions; the codes of TIni::Save.
int ReplaceFile(std::string target, const char* data, size_t size) {
    if (target.empty()) {
        // No system call has failed here, so errno is set by hand for the caller.
        errno = ENOENT;
        return TIni::kCannotWrite;
    }

    // Saving through a link updates the file it points to and keeps the link, where the program lets it.
    struct stat st {};
    // lstat looks at the link itself, where stat would already report the file behind it.
    if (::lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (!plat::LinksFollowed()) {
            errno = ELOOP;
            return TIni::kCannotWrite;
        }
        char resolved[PATH_MAX];
        if (::realpath(target.c_str(), resolved))
            target = resolved;
    }

    // errno tells the caller the system's reason of a failure.
    const bool exists = ::stat(target.c_str(), &st) == 0;
    if (exists) {
        // Only a regular file may be replaced; a directory, device or pipe at this path stays as
        // it is.
        if (!S_ISREG(st.st_mode)) {
            errno = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
            return TIni::kCannotWrite;
        }
        // Renaming over a file needs no write access to it, so a protected file is refused here. A file
        // without any write permission is protected on purpose, even from the super-user.
        if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
            errno = EACCES;
            return TIni::kAccessDenied;
        }
        if (::access(target.c_str(), W_OK) != 0)
            return (errno == EACCES || errno == EPERM || errno == EROFS) ? TIni::kAccessDenied
                                                                          : TIni::kCannotWrite;
    } else if (errno != ENOENT) {
        // A missing file is the one failure of stat that goes on, since the save then creates it.
        return errno == EACCES ? TIni::kAccessDenied : TIni::kCannotWrite;
    }

    plat::TFileReplacement file(target, SettingsTempName);
    file.Write(data, size);
    // Commit's result decides the outcome: 0 means saved, another value is passed on as errno.
    if (const int failure = file.Commit(); failure != 0) {
        errno = failure;
        return TIni::kCannotWrite;
    }
    return TIni::kSaved;
}

// Far more than any settings file holds: a larger one is none the programs wrote, and reading it (the
// programs read a file again for each value) would hold them for minutes.
constexpr off_t kMaxIniBytes = 16 << 20;

// The whole content of a regular file; false when it cannot be read (only a regular file has an end:
// a device or a pipe could be read forever) or is far too large.
bool ReadWholeFile(const char* name, std::vector<char>& data, TClock::time_point deadline) {
    // Opened without blocking, as opening a pipe for reading would wait for a writer.
    const int fd = ::open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat st {};
    // Asked of the open descriptor, so the file checked is the one read below. The limit is
    // 16777216 bytes, and a file of just that size is still accepted.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxIniBytes) {
        ::close(fd);
        return false;
    }
    char buf[8192];
    // The deadline is looked at after every 64th read, that is once in at most 64 * 8192 = 524288
    // bytes, to keep clock calls few.
    for (uint32_t reads = 1;; ++reads) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A read interrupted by a signal is no failure and is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        data.insert(data.end(), buf, buf + n);
        if ((reads & 0x3F) == 0 && Overdue(deadline)) {
            ::close(fd);
            return false;
        }
    }
    ::close(fd);
    return true;
}

// The form of a wide settings file: a signature says it; else only 16-bit units of text hold zero bytes
// (every Latin letter has one), and 8-bit text is UTF-8 where it reads as such.
TwIni::TForm WideFileForm(const std::vector<char>& data) {
    // Plain char may be signed, and then the byte 0xFF would compare as -1.
    const auto at = [&](size_t i) { return static_cast<uint8_t>(data[i]); };
    // Signatures come before the search for zero bytes, which a signed UTF-16 file usually holds
    // as well.
    if (data.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE)
        return TwIni::TForm::Utf16Signed;
    if (data.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF)
        return TwIni::TForm::Utf8Signed;
    // An empty file counts as UTF-16 without a signature, and a later Save uses that form.
    if (data.empty() || std::memchr(data.data(), 0, data.size()))
        return TwIni::TForm::Utf16;
    return plat::LooksLikeUtf8(std::string_view(data.data(), data.size())) ? TwIni::TForm::Utf8 : TwIni::TForm::Cp1251;
}

} // namespace

// Zero or a negative budget lifts the limit. The value applies to loads that start afterwards.
void SetIniLoadBudget(std::chrono::milliseconds budget) {
    LoadBudget().ms = budget.count() > 0 ? static_cast<int64_t>(budget.count()) : 0;
}

std::chrono::milliseconds IniLoadBudget() {
    return std::chrono::milliseconds(LoadBudget().ms.load());
}

// ---- TIniKey

TIniKey::TIniKey(const char* line) {
    if (!line)
        line = "";
    // The first '=' divides the line: "a=b=c" gives the name "a" and the value "b=c". Without '='
    // the value stays null, which is not the same as the empty value of "a=": FormatText writes
    // each back as it was.
    const char* eq = std::strchr(line, '=');
    if (eq) {
        name.AssignBytes(line, static_cast<int32_t>(eq - line));
        value = std::make_unique<TString>(eq + 1);
    } else {
        name = line;
    }
}

TIniKey::TIniKey(const char* keyName, const char* keyValue) : name(keyName) {
    if (keyValue)
        value = std::make_unique<TString>(keyValue);
}

// The value is owned through a unique_ptr, so a copy needs a new string of its own.
TIniKey::TIniKey(const TIniKey& other) : name(other.name) {
    if (other.value)
        value = std::make_unique<TString>(*other.value);
}

TIniKey& TIniKey::operator=(const TIniKey& other) {
    if (this != &other) {
        name = other.name;
        value = other.value ? std::make_unique<TString>(*other.value) : nullptr;
    }
    return *this;
}

TString TIniKey::GetString(const char* def) const {
    // An empty value counts as missing, so "a=" gives def just as a bare "a" does.
    if (value && value->length > 0)
        return *value;
    return TString(def);
}

void TIniKey::SetString(const char* text) {
    // Null takes the value away altogether; the key is then saved as its bare name, without '='.
    if (!text) {
        value.reset();
        return;
    }
    value = std::make_unique<TString>(text); // copy first: text may be our own value
}

int32_t TIniKey::GetInteger(int32_t def) const {
    int32_t n = 0;
    // def is returned both for a key without a value and for a value that ScanInt rejects.
    return value && numtext::ScanInt(value->text, &n) ? n : def;
}

void TIniKey::SetInteger(int32_t n) {
    // Room for "-2147483648", 11 characters, and the zero.
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", n);
    SetString(buf);
}

double TIniKey::GetFloat(double def) const {
    double x = 0;
    return value && numtext::ScanFloat(value->text, &x) ? x : def;
}

void TIniKey::SetFloat(double x) {
    // What is kept is the text FormatG6 makes, so a later GetFloat reads that text and not x
    // itself.
    SetString(numtext::FormatG6(x).c_str());
}

// ---- TIniSection

TIniSection::TIniSection(const char* sectionName) : name(sectionName) {}

TIniSection::TIniSection(const TIniSection& other) : name(other.name) {
    // Goes through SetKey, so a name that occurs twice in other ends up once, at its first place
    // with its later value, while comment lines are all kept. The index is not copied; the new
    // section builds its own.
    for (int32_t i = 0; i < other.keys.count; ++i) {
        const TIniKey* k = other.keys.items[i];
        SetKey(k->name.text, k->Value());
    }
}

TIniKey* TIniSection::FindKey(const char* keyName, int32_t* index) const {
    // Null is looked up as the empty name. *index is written only when the key is found.
    const int32_t i = Place(index_, keys, std::string(keyName ? keyName : ""));
    if (i < 0)
        return nullptr;
    if (index)
        *index = i;
    return keys.items[i];
}

void TIniSection::Append(TIniKey* key) {
    AppendIndexed(index_, keys, key);
}

// Does not return null: a missing key is added at the end without a value. The section keeps
// ownership of it.
TIniKey* TIniSection::GetKey(const char* keyName) {
    if (TIniKey* k = FindKey(keyName))
        return k;
    auto* k = new TIniKey(keyName);
    Append(k);
    return k;
}

void TIniSection::AddLine(const char* line) {
    auto* k = new TIniKey(line);
    // Comments are appended without a lookup, so repeated ones stay in their order. A repeated
    // ordinary name updates the first key instead: "a=1" followed by "a=2" leaves one key with the
    // value 2.
    TIniKey* existing = IsComment(k->name.text) ? nullptr : FindKey(k->name.text);
    if (!existing) {
        Append(k);
        return;
    }
    // The value moves over even when it is null, so a later bare "a" clears the value of "a=1". k
    // never entered the array and is deleted here.
    existing->value = std::move(k->value);
    delete k;
}

void TIniSection::SetKey(const char* keyName, const char* value) {
    // As in AddLine, a comment is added each time, whereas an ordinary name is overwritten where
    // it stands.
    if (!IsComment(keyName))
        if (TIniKey* k = FindKey(keyName)) {
            k->SetString(value);
            return;
        }
    Append(new TIniKey(keyName, value));
}

void TIniSection::DeleteKey(const char* keyName) {
    int32_t index = 0;
    if (FindKey(keyName, &index))
        keys.Delete(index);
}

TString TIniSection::ReadString(const char* keyName, const char* def) {
    // Reading creates a missing key without a value, so a later save writes its name. ReadInteger
    // with create false avoids this.
    return GetKey(keyName)->GetString(def);
}

void TIniSection::WriteString(const char* keyName, const char* text) {
    GetKey(keyName)->SetString(text);
}

int32_t TIniSection::ReadInteger(const char* keyName, int32_t def, bool create) {
    // Without create, a missing key leaves the section as it was and gives def.
    TIniKey* k = create ? GetKey(keyName) : FindKey(keyName);
    return k ? k->GetInteger(def) : def;
}

void TIniSection::WriteInteger(const char* keyName, int32_t n) {
    GetKey(keyName)->SetInteger(n);
}

void TIniSection::WriteIntegerNonZero(const char* keyName, int32_t n) {
    // Zero writes nothing, so a key already present keeps its value.
    if (n != 0)
        WriteInteger(keyName, n);
}

double TIniSection::ReadFloat(const char* keyName, double def) {
    return GetKey(keyName)->GetFloat(def);
}

void TIniSection::WriteFloat(const char* keyName, double x) {
    GetKey(keyName)->SetFloat(x);
}

// ---- TIni

TIni::TIni(const char* name) : fileName(name) {}

TIniSection* TIni::FindSection(const char* name, int32_t* index) const {
    const int32_t i = Place(index_, sections, std::string(name ? name : ""));
    if (i < 0)
        return nullptr;
    if (index)
        *index = i;
    return sections.items[i];
}

TIniSection* TIni::AddSection(const char* name) {
    // A section name is kept once, so a header repeated further down a file continues the first
    // section of that name.
    if (TIniSection* s = FindSection(name))
        return s;
    auto* s = new TIniSection(name);
    AppendIndexed(index_, sections, s);
    return s;
}

void TIni::SetKey(const char* section, const char* key, const char* value) {
    GetSection(section)->SetKey(key, value);
}

void TIni::DeleteKey(const char* section, const char* key) {
    // Uses FindSection, so deleting from an unknown section does not create it.
    if (TIniSection* s = FindSection(section))
        s->DeleteKey(key);
}

TString TIni::ReadString(const char* section, const char* key, const char* def) {
    return GetSection(section)->ReadString(key, def);
}

void TIni::WriteString(const char* section, const char* key, const char* text) {
    GetSection(section)->WriteString(key, text);
}

int32_t TIni::ReadInteger(const char* section, const char* key, int32_t def) {
    return GetSection(section)->ReadInteger(key, def, true);
}

void TIni::WriteInteger(const char* section, const char* key, int32_t n) {
    GetSection(section)->WriteInteger(key, n);
}

double TIni::ReadFloat(const char* section, const char* key, double def) {
    return GetSection(section)->ReadFloat(key, def);
}

void TIni::WriteFloat(const char* section, const char* key, double x) {
    GetSection(section)->WriteFloat(key, x);
}

void TIni::ParseText(const char* text, size_t size) {
    // Without a deadline Parse cannot stop early, so its result is not needed.
    Parse(text, size, TClock::time_point{});
}

bool TIni::Parse(const char* text, size_t size, std::chrono::steady_clock::time_point deadline) {
    sections.Clear();
    // The nameless section comes first and takes the lines before any header. FormatText writes it
    // without a header, so these lines return to the top of the file.
    TIniSection* current = AddSection("");
    size_t pos = 0;
    std::string line;
    for (uint32_t lines = 1; pos < size; ++lines) {
        // The clock is read once in 4096 lines. On false the sections are only partly filled, and
        // Load throws them away.
        if ((lines & 0xFFF) == 0 && Overdue(deadline))
            return false;
        // Lines are taken whole, however long: cutting them would split a value into a junk key.
        const void* nl = std::memchr(text + pos, '\n', size - pos);
        // The last line may lack its newline; it then runs to size, and setting pos to size ends
        // the loop.
        size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text) : size;
        line.assign(text + pos, end - pos);
        pos = nl ? end + 1 : size;
        // Drops the carriage return of a "\r\n" line end, which would otherwise become part of the
        // value.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        // Empty lines are not kept; FormatText puts one after each section it writes.
        if (line.empty())
            continue;
        if (IsHeader(line))
            current = AddSection(HeaderName(line).c_str());
        else
            current->AddLine(line.c_str());
    }
    return true;
}

void TIni::TakeSections(TIni& other) {
    sections.Clear();
    for (int32_t i = 0; i < other.sections.count; ++i)
        sections.Add(other.sections.items[i]);
    // Both arrays now hold the same pointers. Giving up ownership here keeps other's destructor
    // from deleting the sections this object has taken.
    other.sections.owns = false;
}

int TIni::Load(const char* path) {
    // Fixed before the file is opened, so time spent reading also counts.
    const TClock::time_point deadline = LoadDeadline();
    std::vector<char> data;
    if (!ReadWholeFile(path ? path : fileName.text, data, deadline))
        return 1;
    // Parsed apart from this object, since Parse clears the sections first and may then give up at
    // the deadline.
    TIni fresh;
    if (!fresh.Parse(data.data(), data.size(), deadline))
        return 1;
    TakeSections(fresh);
    return 0;
}

TString TIni::FormatText() const {
    std::string out;
    for (int32_t i = 0; i < sections.count; ++i) {
        const TIniSection* s = sections.items[i];
        // A section without keys vanishes from the saved text unless keepEmptySections is set.
        if (s->keys.count == 0 && !keepEmptySections)
            continue;
        if (s->name.length > 0)
            out.append("[").append(s->name.text).append("]\n");
        for (int32_t j = 0; j < s->keys.count; ++j) {
            const TIniKey* k = s->keys.items[j];
            out.append(k->name.text);
            // Tests for null and not for empty text, so "a=" and "a" are each written back as they
            // were read.
            if (k->value)
                out.append("=").append(k->value->text);
            out.append("\n");
        }
        out.append("\n");
    }
    return TString(out.c_str());
}

int TIni::Save(const char* path) {
    const TString text = FormatText();
    return ReplaceFile(path ? path : fileName.text, text.text, static_cast<size_t>(text.length));
}

int TIni::LoadFromResource(void* module, const TString& name, const TString& type) {
    TwIni wide;
    // The resource is read as UTF-16 and narrowed afterwards. Clear comes only after success, so a
    // failure keeps the present sections.
    int rc = wide.LoadFromResource(module, name.ToWide(), type.ToWide());
    if (rc != 0)
        return rc;
    sections.Clear();
    for (int32_t i = 0; i < wide.sections.count; ++i) {
        const TwIniSection* ws = wide.sections.items[i];
        auto* s = new TIniSection(ws->name.ToNarrow().text);
        // Added without a lookup, as the wide parse has already merged repeated names.
        sections.Add(s);
        for (int32_t j = 0; j < ws->keys.count; ++j) {
            const TwIniKey* wk = ws->keys.items[j];
            // A named variable, because the pointer to its text is passed on in the next
            // statement. Null is still told apart from an empty value there.
            TString value = wk->value ? wk->value->ToNarrow() : TString();
            s->keys.Add(new TIniKey(wk->name.ToNarrow().text, wk->value ? value.text : nullptr));
        }
    }
    return 0;
}

// ---- TwIniKey, TwIniSection, TwIni

TwIniKey::TwIniKey(const char16_t* line) {
    if (!line)
        line = u"";
    // Splits at the first '=' like TIniKey, counting units by hand.
    int32_t eq = 0;
    while (line[eq] && line[eq] != u'=')
        ++eq;
    if (line[eq] == u'=') {
        // The name needs a terminated copy, since in line it is followed by '=' and not by a zero.
        std::u16string head(line, static_cast<size_t>(eq));
        name = head.c_str();
        value = std::make_unique<TwString>(line + eq + 1);
    } else {
        name = line;
    }
}

TwIniKey::TwIniKey(const char16_t* keyName, const char16_t* keyValue) : name(keyName) {
    if (keyValue)
        value = std::make_unique<TwString>(keyValue);
}

void TwIniKey::SetValue(const char16_t* text) {
    if (!text) {
        value.reset();
        return;
    }
    // The new string is built before the old one is released, so text may point into the present
    // value.
    value = std::make_unique<TwString>(text);
}

int32_t TwIniKey::GetInteger(int32_t def) const {
    int32_t n = 0;
    // The narrowed temporary lives to the end of the full expression, long enough for ScanInt to
    // read it.
    return value && numtext::ScanInt(value->ToNarrow().text, &n) ? n : def;
}

void TwIniKey::SetInteger(int32_t n) {
    const TwString text(n);
    SetValue(text.text);
}

TwIniSection::TwIniSection(const char16_t* sectionName) : name(sectionName) {}

// Adds a missing key without a value, as TIniSection::GetKey does, so the result is not null.
TwIniKey* TwIniSection::GetKey(const char16_t* keyName) {
    if (TwIniKey* k = FindKey(keyName))
        return k;
    auto* k = new TwIniKey(keyName, nullptr);
    Append(k);
    return k;
}

void TwIniSection::Append(TwIniKey* key) {
    AppendIndexed(index_, keys, key);
}

int32_t TwIniSection::ReadInteger(const char16_t* keyName, int32_t def, bool create) {
    TwIniKey* k = create ? GetKey(keyName) : FindKey(keyName);
    return k ? k->GetInteger(def) : def;
}

void TwIniSection::WriteInteger(const char16_t* keyName, int32_t n) { GetKey(keyName)->SetInteger(n); }

TwIniKey* TwIniSection::FindKey(const char16_t* keyName, int32_t* index) const {
    const int32_t i = Place(index_, keys, std::u16string(keyName ? keyName : u""));
    if (i < 0)
        return nullptr;
    if (index)
        *index = i;
    return keys.items[i];
}

void TwIniSection::AddLine(const char16_t* line) {
    auto* k = new TwIniKey(line);
    // The same rule as in TIniSection::AddLine: comments are always appended, and a repeated name
    // passes its value to the first key.
    const bool comment = k->name.length > 0 && (k->name.text[0] == u';' || k->name.text[0] == u'#');
    TwIniKey* existing = comment ? nullptr : FindKey(k->name.text);
    if (!existing) {
        Append(k);
        return;
    }
    existing->value = std::move(k->value);
    delete k;
}

TwIni::TwIni(const char16_t* name) : fileName(name) {}

TwIniSection* TwIni::FindSection(const char16_t* name, int32_t* index) const {
    const int32_t i = Place(index_, sections, std::u16string(name ? name : u""));
    if (i < 0)
        return nullptr;
    if (index)
        *index = i;
    return sections.items[i];
}

TwIniSection* TwIni::AddSection(const char16_t* name) {
    if (TwIniSection* s = FindSection(name))
        return s;
    auto* s = new TwIniSection(name);
    AppendIndexed(index_, sections, s);
    return s;
}

void TwIni::LoadUnits(const char16_t* units, size_t count) {
    Parse(units, count, TClock::time_point{});
}

void TwIni::TakeSections(TwIni& other) {
    // Takes over the pointers and ends other's ownership, as TIni::TakeSections does; otherwise
    // both objects would delete them.
    sections.Clear();
    for (int32_t i = 0; i < other.sections.count; ++i)
        sections.Add(other.sections.items[i]);
    other.sections.owns = false;
}

bool TwIni::Parse(const char16_t* units, size_t count, std::chrono::steady_clock::time_point deadline) {
    sections.Clear();
    TwIniSection* current = AddSection(u"");
    size_t pos = 0;
    std::u16string line;
    for (uint32_t lines = 1; pos < count; ++lines) {
        if ((lines & 0xFFF) == 0 && Overdue(deadline))
            return false;
        // Bounded by count rather than by a zero, as the units need not be terminated.
        size_t end = pos;
        while (end < count && units[end] != u'\n')
            ++end;
        line.assign(units + pos, end - pos);
        pos = end < count ? end + 1 : count;
        // Strips a whole run of carriage returns, where TIni::Parse takes off one.
        while (!line.empty() && (line.back() == u'\n' || line.back() == u'\r'))
            line.pop_back();
        if (line.empty())
            continue;
        if (line[0] == u'[') {
            // As HeaderName does for 8-bit text: the first and last units go, and a lone "[" gives
            // the empty name.
            std::u16string name = line.size() < 2 ? std::u16string() : line.substr(1, line.size() - 2);
            current = AddSection(name.c_str());
        } else {
            current->AddLine(line.c_str());
        }
    }
    return true;
}

int TwIni::LoadFromResource(void* module, const TwString& name, const TwString& type) {
    const void* data = nullptr;
    size_t bytes = 0;
    if (!FindModuleResource(module, name.text, type.text, &data, &bytes))
        return 1;
    // The data need not be aligned for char16_t.
    std::u16string units(bytes / 2, u'\0');
    // An odd last byte has already been dropped by bytes / 2. The units are taken in the machine's
    // own byte order, while Load puts them together low byte first.
    if (!units.empty())
        std::memcpy(units.data(), data, units.size() * 2);
    LoadUnits(units.data(), units.size());
    return 0;
}

int TwIni::Load(const char16_t* path) {
    // File names are wide here, but the system calls need bytes, so the path is converted to
    // UTF-8.
    const std::string name = plat::Utf16ToUtf8(path ? std::u16string_view(path) : std::u16string_view(fileName.text));
    const TClock::time_point deadline = LoadDeadline();
    std::vector<char> data;
    if (name.empty() || !ReadWholeFile(name.c_str(), data, deadline))
        return 1;
    const TForm found = WideFileForm(data);
    std::u16string units;
    if (found == TForm::Utf16 || found == TForm::Utf16Signed) {
        const size_t skip = found == TForm::Utf16Signed ? 2 : 0;
        // Whole units only: 7 bytes with a signature give (7 - 2) / 2 = 2 units, and the last byte
        // is left out.
        units.assign((data.size() - skip) / 2, u'\0');
        // Assembled low byte first whatever the machine's order: the bytes 0x16 0x04 make 0x0416.
        for (size_t i = 0; i < units.size(); ++i)
            units[i] = static_cast<char16_t>(static_cast<uint8_t>(data[skip + 2 * i]) |
                                             (static_cast<uint8_t>(data[skip + 2 * i + 1]) << 8));
    } else {
        const size_t skip = found == TForm::Utf8Signed ? 3 : 0;
        const std::string_view text(data.data() + skip, data.size() - skip);
        units = found == TForm::Cp1251 ? plat::Cp1251ToUtf16(text) : plat::Utf8ToUtf16(text);
    }
    TwIni fresh;
    if (!fresh.Parse(units.data(), units.size(), deadline))
        return 1;
    TakeSections(fresh);
    // Remembered only after a successful load, so that Save writes the file back in the form it
    // was read in.
    form = found;
    return 0;
}

std::u16string TwIni::FormatUnits() const {
    std::u16string out;
    for (int32_t i = 0; i < sections.count; ++i) {
        const TwIniSection* s = sections.items[i];
        if (s->keys.count == 0 && !keepEmptySections)
            continue;
        if (s->name.length > 0)
            out.append(u"[").append(s->name.text, static_cast<size_t>(s->name.length)).append(u"]\n");
        for (int32_t j = 0; j < s->keys.count; ++j) {
            const TwIniKey* k = s->keys.items[j];
            // Appends by length, so no unit has to be searched for a terminator.
            out.append(k->name.text, static_cast<size_t>(k->name.length));
            if (k->value)
                out.append(u"=").append(k->value->text, static_cast<size_t>(k->value->length));
            out.append(u"\n");
        }
        out.append(u"\n");
    }
    return out;
}

int TwIni::Save(const char16_t* path) {
    const std::string name = plat::Utf16ToUtf8(path ? std::u16string_view(path) : std::u16string_view(fileName.text));
    if (name.empty())
        return 1;
    // Replacing a file we could not read would lose whatever it holds.
    struct stat st {};
    // A path that does not exist passes this test, and ReplaceFile then creates the file.
    if (::stat(name.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || ::access(name.c_str(), R_OK) != 0))
        return 1;
    const std::u16string units = FormatUnits();
    std::string bytes;
    // The signed forms set their signature and fall through to the code that appends the text,
    // which is why Utf8 uses += and not =. In Cp1251 a character without a place in the code page
    // becomes '?'.
    switch (form) {
    case TForm::Utf8Signed: bytes = "\xEF\xBB\xBF"; [[fallthrough]];
    case TForm::Utf8: bytes += plat::Utf16ToUtf8(units); break;
    case TForm::Cp1251: bytes = plat::Utf16ToCp1251(units); break;
    case TForm::Utf16Signed: bytes = "\xFF\xFE"; [[fallthrough]];
    case TForm::Utf16:
        bytes.reserve(bytes.size() + units.size() * 2);
        for (const char16_t unit : units) {
            // Low byte first, matching the way Load joins the bytes.
            bytes += static_cast<char>(unit & 0xFF);
            bytes += static_cast<char>(unit >> 8);
        }
        break;
    }
    // The separate codes of ReplaceFile shrink to 0 or 1 here; errno still tells the reason of its
    // failure.
    return ReplaceFile(name, bytes.data(), bytes.size()) == TIni::kSaved ? 0 : 1;
}

const char16_t* TwIni::ReadString(const char16_t* section, const char16_t* key, const char16_t* def) {
    // The section and key are created when missing. The pointer returned leads into the key's own
    // value, or is def itself, so it must not be used after that value is changed or the settings
    // are loaded again.
    const TwIniKey* k = AddSection(section)->GetKey(key);
    return k->value && k->value->length > 0 ? k->value->text : def;
}

void TwIni::WriteString(const char16_t* section, const char16_t* key, const char16_t* value) {
    // A null value leaves the key in place but without a value.
    AddSection(section)->GetKey(key)->SetValue(value);
}

int32_t TwIni::ReadInteger(const char16_t* section, const char16_t* key, int32_t def) {
    // Passes create as true, so even a read adds the missing section and key.
    return AddSection(section)->ReadInteger(key, def, true);
}

void TwIni::WriteInteger(const char16_t* section, const char16_t* key, int32_t n) {
    AddSection(section)->WriteInteger(key, n);
}
