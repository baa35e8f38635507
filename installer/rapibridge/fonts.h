#pragma once
// The font update check: the installer's font files against the handheld's font folder, by name and
// CRC-16. New fonts are copied straight in; a font to replace or remove plans a restart with the font
// folder renamed out of the way, as the handheld cannot replace a font it has loaded.
#include "installer/rapibridge/bridge.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace rapibridge {

class CResource {
public:
    explicit CResource(std::u16string path);
    virtual ~CResource() = default;
    virtual uint16_t Crc() = 0;
    const std::u16string& Path() const { return path_; }
    const std::u16string& Name() const { return name_; }

private:
    std::u16string path_, name_;
};

// A file on the PC; its Crc raises DeviceError when the file cannot be read (the PC's last error set).
class CLocalResource : public CResource {
public:
    using CResource::CResource;
    uint16_t Crc() override;
};

// A file on the handheld, found over the connection of its time; the install agent gives its CRC-16
// (0 without a reply).
class CRemoteResource : public CResource {
public:
    CRemoteResource(std::u16string path, bool connected) : CResource(std::move(path)), connected_(connected) {}
    uint16_t Crc() override;

private:
    bool connected_;
};

class CResourceList {
public:
    virtual ~CResourceList() = default;
    virtual void Add(std::unique_ptr<CResource> resource);
    virtual void Remove(size_t index);
    virtual void Clear();
    virtual size_t Count() const;
    CResource& operator[](size_t index) { return *items_[index]; }

private:
    std::vector<std::unique_ptr<CResource>> items_;
};

// CRC-16/CCITT-FALSE of a PC file read in blocks of 4096 bytes until a read gives nothing or fails.
uint16_t FileCrc16(int fd);

// Appends the entries of a handheld folder (files and folders, "." and ".." left out); their count.
size_t EnumRemoteFolder(const std::u16string& folder, CResourceList& list);

// The folder the fonts are moved to while the handheld restarts.
inline constexpr char kFontsAside[] = "\\Hard Disk\\@Fonts";

// The plug-in's lists: local fonts (AddFileToFontsList) and handheld files to delete after a restart.
CResourceList& LocalFonts();
std::vector<std::u16string>& DeleteList();

} // namespace rapibridge
