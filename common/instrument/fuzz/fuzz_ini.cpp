// libFuzzer target: arbitrary bytes as an ini document, 8-bit and wide, then through the typed readers built
// on it: the unit description with its patch and ATP records, the MEAS record with its flags, the laser
// section and the model file of the parameter tables. What must hold: every reader ends, reads nothing
// past a buffer and writes no file; a value out of range ends as the reader's default or its clamp.
// The first input byte picks the suffix of the unit's overlay sections.
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

namespace {

// The model file reader takes a path: the input goes to a private scratch file, the only file written.
const std::string& ScratchFile() {
    static const std::string path = "/tmp/fuzz_ini_model_" + std::to_string(getpid()) + ".ini";
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* text = reinterpret_cast<const char*>(data);
    static const char* const kSuffixes[] = {"", "1", "620", "SM1310"};
    const char* suffix = size > 0 ? kSuffixes[data[0] & 3] : "";

    TIni ini;
    ini.ParseText(text, size);
    for (int i = 0; i < ini.sections.count; ++i) {
        TIniSection* s = ini.sections.items[i];
        if (!s) continue;
        s->ReadInteger("Model", 0, false);
        s->ReadFloat("GI", 1.468);
        s->ReadString("Unit", "");
    }

    TUnitOTDR unit;
    unit.Read(ini);
    unit.Read(ini, suffix);
    unit.PatchATP(ini, suffix);
    TUnitATP atp;
    ReadATPPatch(atp, ini, unit.OMSN.text);

    TParametersMF record;
    if (TIniSection* meas = ReadMeasSection(record, ini)) {
        TMeasFlags flags;
        ReadMeasFlags(flags, *meas);
    }

    TArrayParameters table(620, nullptr);
    table.ReadLaserSection(ini, "SM1310");
    table.ReadLaserSection(ini, suffix);
    if (FILE* f = std::fopen(ScratchFile().c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
        table.LoadModelFile(ScratchFile().c_str());
    }

    TwIni wide;
    wide.LoadUnits(reinterpret_cast<const char16_t*>(data), size / 2);
    wide.ReadString(u"common", u"autosavepath", u"");
    wide.ReadInteger(u"common", u"measmode", 0);
    wide.ReadInteger(u"tempautosavesect", u"autosave", 0);
    (void)wide.FormatUnits();
    return 0;
}
