#pragma once
// The desktop program's holder of one loaded trace as its windows show it (the owned trace with its
// file name, title, colour and state flags) and typical fibre attenuations for approximation lines.
#include "common/base/tstring.h"

#include <cstdint>
#include <string>

class TSorData;

class TRef {
public:
    TSorData* data;       // owned; never null
    int32_t tag = 0;      // general word of the windows; not copied
    int32_t pasted = 0;   // pasted or extracted from an embedded item; copied
    int32_t isEmpty = 0;  // a holder that carries no trace; Assign clears it
    int32_t modified = 0; // created or changed in memory
    int32_t openMode = 0; // as passed by the code that opened the file
    TString fileName;
    TString title;
    uint32_t color = 0; // 0x00BBGGRR
    int32_t windowWordA = 0;
    int32_t windowWordB = 0;
    int32_t windowWordC = 0;

    // The desktop windows' names for the same state.
    TString& FileName = fileName;
    TString& AltName = title;
    uint32_t& Color = color;
    int32_t& IsEmpty = isEmpty;
    int32_t& IsAdded = pasted; // copied by Assign like the pasted flag
    int32_t& IsNew = modified; // no file of its own yet
    double LevelOffset = 0;    // 0.001 dB added to the display ordinates
    int32_t IsPdf = 0;         // taken out of a PDF document; FileName is the PDF's
    int32_t Hidden = 0;        // not drawn, no event boxes
    int32_t AutoSetupPass = 0; // last filled by a pass of the automatic measurement set-up
    // The file as this trace last read or wrote it: a save tells when another program or window has
    // written it since. Empty path: none. Not copied by Assign.
    struct TFileStamp {
        std::string path;
        int64_t modifiedNs = 0;
        int64_t size = -1;
        uint64_t inode = 0;
        bool link = false; // the name was a symbolic link to the file
        bool operator==(const TFileStamp&) const = default;
    } FileStamp;

    TRef();
    // The file is not read here.
    explicit TRef(const TString& fileName);
    ~TRef();
    TRef(const TRef&) = delete;
    TRef& operator=(const TRef&) = delete;

    // Colour, a deep copy of the trace, file name, pasted flag and title; isEmpty becomes 0. Nothing
    // happens for a null source or the holder itself.
    void Assign(const TRef* other);
};

class TRefTypicalValues {
public:
    // Typical attenuation in dB/km: 1310 nm 0.3, 1550 nm 0.19, 1625 nm 0.22, 1626 nm 0.2; any other
    // wavelength takes the value of the nearest of these (the lower one on a tie).
    double GetAttenuation(int32_t wavelengthNm) const;
};
