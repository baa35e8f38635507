// libFuzzer target: arbitrary bytes as an ini document, 8-bit and wide, then through the typed readers built
// on it: the unit description with its patch and ATP records, the MEAS record with its flags, the laser
// section and the model file of the parameter tables; then, as the files they read, the desktop's
// preferences record (with its recent files and integer lists) and the registry file with every query on
// it. What must hold: every reader ends, reads nothing past a buffer and writes no file; a value out of
// range ends as the reader's default or its clamp. The first input byte picks the suffix of the unit's
// overlay sections and the registry key that is queried.
#include "common/ini/ini.h"
#include "common/instrument/array_params.h"
#include "common/instrument/meas_params.h"
#include "common/instrument/unit.h"
#include "desktop/shell/preferences.h"
#include "platform/core/registry.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The data folder of the files read by path (preferences, registry): private to the run.
const std::string& DataRoot() {
    static const std::string root = [] {
        char dir[] = "/tmp/fuzz_ini_data.XXXXXX";
        if (!mkdtemp(dir)) std::abort();
        const std::string r = dir;
        ::mkdir((r + "/etc_gui").c_str(), 0700);
        ::mkdir((r + "/share").c_str(), 0700);
        ::setenv("LUMETRA_DATA_ROOT", r.c_str(), 1);
        return r;
    }();
    return root;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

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

    // The desktop's preferences from its user settings file.
    WriteFile(DataRoot() + "/etc_gui/ref_user.ini", data, size);
    TRefPreferences preferences;
    preferences.Load();
    (void)TRefPreferences::UnitCode(preferences.DistanceUnit);

    // The registry file: the keys the programs read, and what the file itself names.
    WriteFile(plat::RegistryFilePath(), data, size);
    static const char* const kKeys[] = {"HKEY_LOCAL_MACHINE\\Software\\OZM", "HKEY_CURRENT_USER\\ControlPanel\\Desktop",
                                        "HKEY_LOCAL_MACHINE", "hkey_local_machine\\software\\ozm\\"};
    const std::string key = kKeys[size > 0 ? (data[0] >> 2) & 3 : 0];
    std::string value;
    plat::ReadRegistryString(key, "ID_DLL", value);
    plat::RegistryValue any;
    plat::ReadRegistryValue(key, "Serial Number", any);
    plat::RegistryKeyExists(key);
    std::vector<std::string> subkeys;
    if (plat::ListRegistrySubkeys(key, subkeys) == plat::RegistryRead::Ok)
        for (size_t i = 0; i < subkeys.size() && i < 8; ++i) {
            std::vector<plat::RegistryValue> values;
            plat::ListRegistryValues(key + "\\" + subkeys[i], values);
        }
    std::vector<plat::RegistryValue> values;
    plat::ListRegistryValues(key, values);

    TwIni wide;
    wide.LoadUnits(reinterpret_cast<const char16_t*>(data), size / 2);
    wide.ReadString(u"common", u"autosavepath", u"");
    wide.ReadInteger(u"common", u"measmode", 0);
    wide.ReadInteger(u"tempautosavesect", u"autosave", 0);
    (void)wide.FormatUnits();
    return 0;
}
