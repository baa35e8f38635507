/*
 * Checks how a TOTDR chooses its model and files from Model.ini, hands them to the measurement
 * module, takes over the module's unit description and words the outcome. The model file is read
 * when the object is built, so a test writes it, and the script, before that. ConnectInline then
 * loads the link, connects, identifies and calls InitDevice on the test's own thread. It gives
 * InitDevice's 1 or 0, while a negative number means that an earlier step failed; the reason for a
 * 0 is left in lastError.
 */
#include "desktop/instrument/tests/device_test.h"

#include "common/ini/ini.h"
#include "common/instrument/unit.h"
#include "common/trace/sordata.h"
#include "engine/measT44/board_api.h"

#include <string>

namespace {

class InstrumentModel : public DeviceTest {
protected:
    // Replaces the whole file. It has to come before the TOTDR under test is built and after
    // Install(), which sets up the program root.
    void WriteModel(const std::string& text) { WriteFile(root / "etc" / "Model.ini", text); }
    // Joined as plain text, so an empty name gives the folder with its trailing slash, just as the
    // model's paths look when Model.ini has no entry.
    std::string Etc(const std::string& name) const { return (root / "etc").string() + "/" + name; }
    std::string Lib(const std::string& name) const { return (root / "lib").string() + "/" + name; }
    // Loads the file anew, so it sees what the model has written to the disk.
    std::string ActualModel() {
        TIni ini((root / "etc" / "Model.ini").string().c_str());
        ini.Load();
        return ini.ReadString("ACTUAL", "MODEL", "").text;
    }
};

TEST_F(InstrumentModel, ModelFileSelectsItsSection) {
    struct Case {
        const char* text;
        int model;
        const char* module;
    };
    // Without a usable MODEL the number falls back to 500; otherwise the section of that number
    // supplies the files.
    const Case cases[] = {
        {"[500]\nFDLL=m500.dll\n", 500, "m500.dll"},                         // no [ACTUAL]
        {"[ACTUAL]\nMODEL=0\n[500]\nFDLL=m500.dll\n", 500, "m500.dll"},      // MODEL 0
        {"[ACTUAL]\nMODEL=620\n[620]\nFDLL=x.dll\nFTYP=BINARY\n", 620, "x.dll"},
        {"[ACTUAL]\nMODEL=620\n[620]\nFILE=f.ini\n", 620, ""}, // no FDLL: the lib/ folder itself
    };
    for (const Case& c : cases) {
        WriteModel(c.text);
        TOTDR otdr;
        EXPECT_EQ(otdr.model, c.model) << c.text;
        EXPECT_EQ(std::string(otdr.modulePath.text), Lib(c.module)) << c.text;
        EXPECT_EQ(otdr.lastError, 0);
    }
    // The file of the last case is still in place: FILE=f.ini gives a path in etc/, and the absent
    // FMEAS leaves just the folder.
    TOTDR otdr;
    EXPECT_EQ(std::string(otdr.filePath.text), Etc("f.ini"));
    EXPECT_EQ(std::string(otdr.measFilePath.text), Etc(""));
    // The class is 500 here although the model is 620, so the two must not be taken for one value.
    EXPECT_EQ(otdr.modelClass, 500);
    EXPECT_EQ(otdr.identKind, -1);
    EXPECT_EQ(otdr.region->Points, 500);
    EXPECT_EQ(otdr.region->Mode, 3);
    EXPECT_EQ(otdr.devInfo->dspStart, 256);
    EXPECT_EQ(otdr.devInfo->passportWord, 1024);

    WriteModel("[ACTUAL]\nMODEL=620\n[620]\nFTYP=BINARY\n");
    // The type text keeps three characters: BINARY becomes BIN.
    TOTDR cut;
    EXPECT_STREQ(cut.typeText.text, "BIN");
}

// Install() is left out on purpose, so there is no module manager. Each call must return its own
// fallback and not reach for an entry: 24 for identification and the measuring step, 4 for
// Connect, 0 or null for the rest.
TEST_F(InstrumentModel, WithoutModulesTheCallsGiveTheirFallbacks) {
    TOTDR otdr;
    int32_t state = 1;
    int32_t value = 0;
    EXPECT_EQ(otdr.GetDevInfo(), 24);
    EXPECT_EQ(otdr.Connect("COM1", 9600, 800), 4);
    EXPECT_EQ(otdr.MeasStep(&state), 24);
    EXPECT_EQ(otdr.ServiceFunction(15, &value, &state), 0);
    EXPECT_EQ(otdr.SetCooling(1), 0);
    EXPECT_EQ(otdr.InitMeasure(), 0);
    EXPECT_EQ(otdr.GetModuleUnit(), nullptr);
    EXPECT_EQ(otdr.link, nullptr);
}

TEST_F(InstrumentModel, ASectionWithoutModuleEndsWithCode24) {
    Install();
    WriteModel("[ACTUAL]\nMODEL=620\n[620]\nFILE=model620.ini\n");
    TOTDR otdr;
    // 0 and not a negative number: link, connect and identification worked, and InitDevice alone
    // gave up.
    EXPECT_EQ(ConnectInline(otdr), 0);
    EXPECT_EQ(otdr.lastError, 24);
    EXPECT_EQ(otdr.initialised, 0);
    // Code 24 gets the plain sentence; a code from the module, such as 11, is added to the text.
    otdr.SetStatus(6);
    EXPECT_STREQ(otdr.statusText.text, "Can't initialize hardware.");
}

TEST_F(InstrumentModel, FileNamesReachingOutsideTheirFolderAreRefused) {
    Install();
    // The entries cover a step to the parent folder, an absolute path, a deeper climb and a drive
    // path. The FDLL ones follow a good FDLL line, which does not save them.
    for (const char* entry : {"FDLL=../lib/measFX.dll", "FDLL=/tmp/measFX.dll", "FMEAS=../../etc/passwd",
                              "FILE=C:\\model.ini"}) {
        WriteModel(std::string("[ACTUAL]\nMODEL=620\n[620]\nFDLL=measFX.dll\n") + entry + "\n");
        TOTDR otdr;
        // The refusal is already known when the object is built, before any connection.
        EXPECT_TRUE(otdr.ModelFilesRefused()) << entry;
        EXPECT_EQ(otdr.lastError, 24) << entry;
        // Connecting does not clear the refusal: InitDevice gives 0 again and the code is still
        // 24.
        EXPECT_EQ(ConnectInline(otdr), 0) << entry;
        EXPECT_EQ(otdr.lastError, 24) << entry;
        EXPECT_EQ(script.initDevices, 0) << entry; // the module was never asked
    }
    EXPECT_NE(LogText().find("model file name refused: FMEAS=../../etc/passwd"), std::string::npos);
}

TEST_F(InstrumentModel, PathsTooLongForTheDeviceRecordAreRefused) {
    Install();
    // 260 characters plus the folder do not fit the fixed field of the device record.
    WriteModel("[ACTUAL]\nMODEL=620\n[620]\nFDLL=measFX.dll\nFMEAS=" + std::string(260, 'm') + "\n");
    TOTDR otdr;
    EXPECT_FALSE(otdr.CopyPathsToDevInfo());
    // A path that is too long is not cut to fit: the field stays empty, so the module cannot open
    // a wrong file under a shortened name.
    EXPECT_EQ(otdr.devInfo->measFile[0], '\0');
    EXPECT_EQ(ConnectInline(otdr), 0);
    EXPECT_EQ(otdr.lastError, 24);
    EXPECT_EQ(script.initDevices, 0);
}

TEST_F(InstrumentModel, InitDeviceHandsTheFilesToTheModuleAndKeepsItsUnit) {
    Install();
    // The patch section is named after the unit's OMSN, here FX-0001, so it applies to this one
    // instrument.
    WriteFile(root / "etc" / "unit_patch.ini", "[Unit_FX-0001]\nkPW=42\n");
    TOTDR otdr;
    ASSERT_EQ(ConnectInline(otdr), 1);
    EXPECT_EQ(otdr.initialised, 1);
    EXPECT_EQ(otdr.lastError, 0);
    EXPECT_EQ(otdr.model, 620);
    // The script noted these during the calls: measurement and parameter files lie in etc/, the
    // DSP file in lib/.
    EXPECT_EQ(script.devInfoMeasFile, Etc("meas620.ini"));
    EXPECT_EQ(script.devInfoDspFile, Lib("sim620.bin"));
    EXPECT_EQ(script.devInfoType, "BIN");
    EXPECT_EQ(script.parameterFile, Etc("model620.ini"));
    EXPECT_EQ(script.parameterProtocol, 108);
    // The program works on its own copy, read back from unit.ini after the patch.
    ASSERT_NE(otdr.unit, nullptr);
    // A separate object, so the program's changes to its description do not alter the module's.
    EXPECT_NE(otdr.unit, otdr.moduleUnit);
    EXPECT_STREQ(otdr.unit->ID.text, "SM/1310/1550");
    EXPECT_DOUBLE_EQ(otdr.unit->kPW, 42.0);
    EXPECT_NE(ReadFile(root / "etc" / "unit.ini").find("kPW=42"), std::string::npos);
    EXPECT_TRUE(script.modelCorrections.empty());
    // A module without `_MeasFull` and `_SetCooling` loads; those entries stay empty.
    EXPECT_EQ(otdr.entries.MeasFull, nullptr);
    // Optional entries may be null, so a caller has to check them first; SetCooling does and gives
    // 0.
    EXPECT_EQ(otdr.entries.SetCooling, nullptr);
    EXPECT_NE(otdr.entries.MeasStep, nullptr);
    EXPECT_EQ(otdr.SetCooling(1), 0);
}

TEST_F(InstrumentModel, TheModuleUnitsModelNumberSelectsTheModel) {
    struct Case {
        const char* mn;
        int model;
        const char* actual;
        bool corrected;
    };
    // 512 has a section, so the model changes and MODEL is rewritten. "0" and "abc" give no number
    // and 620 stays. 777 is taken as the model and passed to the module, but without a section the
    // file keeps 620.
    const Case cases[] = {{"512", 512, "512", true}, {"0", 620, "620", false}, {"abc", 620, "620", false},
                          {"777", 777, "620", true}}; // 777 has no section: MODEL stays
    for (const Case& c : cases) {
        Install();
        // The 512 section is added to the default file, so 620 remains the starting model in each
        // case.
        WriteModel(fixture::DefaultModelFile() + "\n[512]\nFDLL=measFX.dll\nFILE=model512.ini\n");
        script.Reset();
        // MN stands before the first section header, outside [Unit].
        script.unitText = std::string("MN=") + c.mn + "\n[Unit]\nID=SM/1310\nOMSN=FX-1\nTL=1\n[SM1310]\nNW=1310\n";
        TOTDR otdr;
        ASSERT_EQ(ConnectInline(otdr), 1) << c.mn;
        EXPECT_EQ(otdr.model, c.model) << c.mn;
        EXPECT_EQ(ActualModel(), c.actual) << c.mn;
        // The device record must carry the same number as the model, since the module reads the
        // record.
        EXPECT_EQ(otdr.devInfo->modelId, c.model) << c.mn;
        EXPECT_EQ(script.modelCorrections.size(), c.corrected ? 1u : 0u) << c.mn;
        // A change of model also selects the files again from the new section.
        if (c.model == 512) {
            EXPECT_STREQ(otdr.filePath.text, Etc("model512.ini").c_str());
        }
    }
    EXPECT_NE(LogText().find("model without a section in Model.ini: 777"), std::string::npos);
}

TEST_F(InstrumentModel, AnUnwritableUnitFileLeavesTheModulesDescriptionInUse) {
    Install();
    // Another instrument's description cannot be replaced: its name is taken by a folder.
    std::filesystem::create_directories(root / "etc" / "unit.ini");
    TOTDR otdr;
    // The failed save does not fail the connection; it only leaves a line in the log.
    ASSERT_EQ(ConnectInline(otdr), 1);
    ASSERT_NE(otdr.unit, nullptr);
    EXPECT_NE(otdr.unit, otdr.moduleUnit);
    EXPECT_STREQ(otdr.unit->ID.text, "SM/1310/1550");
    EXPECT_STREQ(otdr.unit->OMSN.text, "FX-0001");
    EXPECT_NE(LogText().find("unit description not saved"), std::string::npos);
}

TEST_F(InstrumentModel, NoUnitFromTheModuleEndsWithCode24) {
    Install();
    // With no description text the module has no unit to give, and InitDevice fails although the
    // module's own call succeeded.
    script.unitText.clear();
    TOTDR otdr;
    EXPECT_EQ(ConnectInline(otdr), 0);
    EXPECT_EQ(otdr.lastError, 24);
    ASSERT_NE(otdr.unit, nullptr); // the program's own description stays
}

TEST_F(InstrumentModel, InitDeviceFailureKeepsTheModulesCode) {
    Install();
    script.initDeviceResult = 11;
    TOTDR otdr;
    EXPECT_EQ(ConnectInline(otdr), 0);
    // The module's code is passed on unchanged, not replaced by 24.
    EXPECT_EQ(otdr.lastError, 11);
    otdr.SetStatus(6);
    EXPECT_STREQ(otdr.statusText.text, "Can't initialize hardware. \nError code: 11.");
    // Without a completed InitDevice the call returns 0 before it reaches the module, as the count
    // of 0 shows.
    EXPECT_EQ(otdr.InitMeasure(), 0);
    EXPECT_EQ(script.initMeasures, 0);
}

TEST_F(InstrumentModel, InitMeasurePreparesTheTemplate) {
    struct Case {
        const char* unit;
        int fibreType;
    };
    // The unit's ID decides the fibre type: SM gives 652, MM gives 651. The last case has no laser
    // and must still work.
    const Case cases[] = {{"[Unit]\nID=SM/1310\nOMSN=A\nTL=1\n[SM1310]\nNW=1310\n", 652},
                          {"[Unit]\nID=MM/850/1300\nOMSN=A\nTL=2\n[MM850]\nNW=850\n[MM1300]\nNW=1300\n", 651},
                          {"[Unit]\nID=SM\nOMSN=A\nTL=0\n", 652}}; // no laser
    for (const Case& c : cases) {
        Install();
        script.Reset();
        script.unitText = c.unit;
        TOTDR otdr;
        ASSERT_EQ(ConnectInline(otdr), 1) << c.unit;
        otdr.softwareText = "2.14";
        otdr.averaging = 1;
        // A stop request left from an earlier measurement would end the new one at once, so
        // InitMeasure has to clear it.
        otdr.stopRequest = 3;
        // Zeroed so that the value checked below can only come from InitMeasure.
        otdr.trace->genParams->FT = 0;
        ASSERT_EQ(otdr.InitMeasure(), 1) << c.unit;
        EXPECT_EQ(otdr.trace->genParams->FT, c.fibreType) << c.unit;
        EXPECT_STREQ(otdr.trace->supParams->SR.text, "2.14");
        EXPECT_EQ(otdr.stopRequest.load(), 0);
        // The averaging setting of 1 reaches the module as its flag.
        EXPECT_EQ(script.initMeasureFlag, 1);
        EXPECT_DOUBLE_EQ(otdr.trace->levelMax, 0.0);
        // The module reports success with 0; its 5 turns into a 0 from InitMeasure, whose own
        // success is 1.
        script.initMeasureResult = 5;
        EXPECT_EQ(otdr.InitMeasure(), 0);
    }
}

TEST_F(InstrumentModel, TheStatusNamesTheInstrument) {
    struct Case {
        int model;
        const char* mfid;
        const char* number;
        const char* id;
        const char* omsn;
        const char* name;
        int identKind;
        const char* numberAfter;
    };
    // The usual form is "name #number (ID #serial)". An empty number or "0" is replaced by the
    // serial, which then drops out of the brackets: "QB #S9 (U)". For TRV-1 a serial AB/123 is
    // split at the slash into name AB and number 123, with kind 4; without a slash the usual form
    // stays. RTU-2 and VQN get kind 6 and a number padded to five digits, 42 to 00042, while the
    // name still shows 42.
    const Case cases[] = {
        {200, "X", "7", "SM/1310", "S1", "X #7 (SM/1310)", -1, "7"},
        // No number of its own: the unit's serial.
        {150, "QB-150", "", "SM/1310/1550", "150-0042", "QB-150 #150-0042 (SM/1310/1550)", -1, ""},
        {600, "TRV-1", "5", "U", "AB/123", "AB (U)  #123", 4, "5"},
        {600, "RTU-2", "42", "U", "S", "RTU-2 #42 (U #S)", 6, "00042"},
        {600, "VQN", "7", "U", "S", "VQN #7 (U #S)", 6, "00007"},
        {600, "QB", "0", "U", "S9", "QB #S9 (U)", -1, "0"},
        {600, "TRV-1", "3", "U", "AB", "TRV-1 #3 (U #AB)", -1, "3"}, // no '/' in OMSN
    };
    for (const Case& c : cases) {
        TOTDR otdr;
        // The model holds pointers to these strings and writes the padded number back through one
        // of them, which is why number is checked after the call.
        TString mfid(c.mfid), number(c.number);
        otdr.model = c.model;
        otdr.mfidText = &mfid;
        otdr.deviceNumberText = &number;
        otdr.unit->ID = c.id;
        otdr.unit->OMSN = c.omsn;
        otdr.SetStatus(0);
        EXPECT_STREQ(otdr.deviceName.text, c.name) << c.mfid;
        EXPECT_EQ(std::string(otdr.statusText.text), std::string(c.name) + " has been initialized successfully!");
        EXPECT_EQ(otdr.identKind, c.identKind) << c.mfid;
        EXPECT_STREQ(number.text, c.numberAfter) << c.mfid;
    }
    // With no texts set, the success status leaves the name empty.
    TOTDR none;
    none.SetStatus(0);
    EXPECT_STREQ(none.deviceName.text, "");

    // Codes without a text of their own, -1 among them, end in "Error!". Code 6 is not listed
    // because its text depends on lastError, as the tests above show.
    const std::pair<int, const char*> texts[] = {
        {1, "Can't initialize hardware."},
        {2, "Can't load file. \nSome features are disabled."},
        {3, "Can't initialize this communication port. \nMay be in use by other application."},
        {5, "Error reading file."},
        {4, "Error!"},
        {7, "Error!"},
        {-1, "Error!"},
        {9, "Error!"}};
    for (const auto& [code, text] : texts) {
        TOTDR otdr;
        otdr.SetStatus(code);
        EXPECT_STREQ(otdr.statusText.text, text) << code;
    }
}

TEST_F(InstrumentModel, TheCoolingModuleIsSwitchedOffWithTheModel) {
    fixture::TDeviceRootOptions options;
    options.coolingModule = true;
    Install(options);
    {
        TOTDR otdr;
        ASSERT_EQ(ConnectInline(otdr), 1);
        EXPECT_NE(otdr.entries.SetCooling, nullptr);
        EXPECT_NE(otdr.entries.MeasFull, nullptr);
        EXPECT_EQ(script.linksAlive, 1);
        otdr.Disconnect();
        EXPECT_EQ(script.linkCloses, 1);
        EXPECT_EQ(otdr.initialised, 0);
    }
    EXPECT_EQ(script.coolings, std::vector<int32_t>{0});
    EXPECT_EQ(script.linksAlive, 0); // the link object went through its own destructor
}

} // namespace
