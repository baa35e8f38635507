// Identity keys of the board's description text: model and serial texts, the noise target and the
// receiver bandwidths, from the lines before the first section header.
#include "engine/measT44/device/device.h"

#include "common/ini/ini.h"
#include "common/ini/numtext.h"
#include "common/instrument/saturate.h"

#include <cstdio>

void TAcqDevice::ReadIdentityKeys(TIni* ini, const char* text) {
    if (!ini)
        return;
    ini->LoadText(text);
    TIniSection* section = ini->AddSection("");
    if (const TIniKey* k = section->FindKey("MFID"); k && k->Value() && *k->Value())
        modelName = k->Value();
    if (const TIniKey* k = section->FindKey("SN"); k && k->Value() && *k->Value())
        spareText = k->Value();
    if (const TIniKey* k = section->FindKey("Z"))
        noiseTarget = k->GetFloat(noiseTarget);
    for (int i = 0; i < 4; ++i) {
        char name[8];
        std::snprintf(name, sizeof name, "%s%d", "BW", i);
        const TIniKey* k = section->GetKey(name);
        double value = 0;
        if (k->Value() && numtext::ScanFloat(k->Value(), &value))
            boardSettings->bandwidth[i] = instrument::Saturate<uint16_t>(value, name);
    }
}
