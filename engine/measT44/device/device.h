#pragma once
// One acquisition board as the board module drives it: its identification record, the link through
// which it talks to the board, the protocol level, the sticky error code, the board settings, the
// parameters of the current measurement and the working values of the acquisition.
//
// TAcqDevice holds the fields, the shared routines and the defaults; TAcqDevice2 is the board protocol
// of the current boards and the only class ever made. The virtual operations keep their slot order.
// Every board routine does nothing while `error` is set; SendChecked and CheckLink clear it.
#include "common/base/tstring.h"
#include "common/instrument/meas_params.h"
#include "engine/measT44/board_api.h"
#include "links/port/devinfo.h"

#include <cstdint>
#include <memory>

class TIni;
class TIniSection;
class TPort;
class TSorData;
class TUnitOTDR;
class TAcqTrace;
class TPhaseTable;
struct TRangeView;

namespace measT44 {

// Codes of the device's error word (0: none). The board routines store them; the exports return them.
enum DeviceError : int32_t {
    kErrNone = 0,
    kErrNoAnswer = 1,         // no answer byte, a failed block transfer, or the soft reset did not bring the board back
    kErrNoView = 2,           // the read step got no view or no trace
    kErrNoType = 3,           // the link failed to open, or the board's type request failed
    kErrNoVersion = 4,        // no version answer while re-identifying
    kErrDeviceCode = 5,       // device code outside minDeviceCode..maxDeviceCode
    kErrWordRead = 6,         // a memory word read failed
    kErrPassport = 7,         // the passport could not be read
    kErrBootVersion = 8,      // no version answer after the program load
    kErrFirmware = 10,        // the program file could not be loaded
    kErrOtherBoard = 11,      // the parameter file belongs to another board
    kErrBoot = 12,            // no answer before the load or after the program start
    kErrSetMeas = 18,         // the parameter block could not be written
    kErrCycleTimeout = 19,    // the cycle did not end in time
    kErrNegativeZero = 20,    // negative zero-calibration result
    kErrAccumulator = 21,     // accumulator read failed
    kErrSamples = 22,         // samples could not be read with a right checksum
    kErrNoUnit = 23,          // no unit description records
    kErrDac = 27,             // DAC command not answered
    kErrSpikes = 32,          // spikes in an interleaved read
    kErrCheck = 33,           // check mismatch of a converter or overlay answer
    kErrBlockCheck = 34,      // level-3 block status or sum wrong
    kErrZeroCheck = 35,       // check mismatch of the zero-calibration transfer
    kErrNotAcknowledged = 36, // a register or cycle command was not answered 7
    kErrOverlayTable = 37,    // the board did not answer before an overlay table write
    kErrTemperature = 38,     // temperature read failed
    kErrNotAvailable = 39,    // the operation is not available in this build
    kErrPlan = 40,            // the measurement parameters cannot be planned (Serial, Takt, X, Sum or range)
    kErrInternal = 41,        // the module could not complete a call (out of memory)
    kErrPulse = 42,           // the pulse is shorter than the board's pulse step: no light would leave the laser
};

// The module's logger: the host's, given to DllInit; null writes nothing.
void SetModuleLog(TLogFile* log);
TLogFile* ModuleLog();
// An error line with category 'O' on the module's logger.
void LogError(const char* name, const char* detail);

// 5 x log10(value) by the handheld fixed-point logarithm; 0 for values at or below 0.
double FiveLog10(double value);

// The accumulations of one round of a continuous measurement: as many as fit into fastMs at the given
// round time (s), in whole multiples of sumCount, at least 1 and at most 65536 - sumCount.
int32_t ContinuousScale(uint16_t fastMs, double roundS, int32_t sumCount);
// Cells a measurement's phase table may have (gain ranges x sampling phases).
constexpr int64_t kMaxPhaseCells = 4096;
// The member-wise copy of a parameter record; the model's flag section is not copied.
void CopyMeasParams(TParametersMF& target, const TParametersMF& source);

} // namespace measT44

// Thirteen 16-bit board values (row 5 signed).
struct TBoardSettings {
    uint16_t row1 = 0;             // read by no operation
    uint16_t row2 = 0;             // read by no operation
    uint16_t adcFullScale = 0;     // converter full scale in codes (model key "ADC")
    uint16_t firstSampleOffset = 0; // samples; enters StartOffset as value x step / 2
    int16_t fixedDelay = 0;        // tenths of a nanosecond; enters StartOffset
    uint16_t hwFilter = 0;         // hardware filter bits, copied from the mode flags by the planning
    uint16_t bandwidth[4] = {};    // receiver bandwidth for hardware filter settings 0..3 ("BW0".."BW3")
    uint16_t row11 = 0;            // read by no operation; cleared by the planning
    uint16_t row12 = 0;
    uint16_t row13 = 0;
};

// The zero reference of the sample read-out: how the accumulated sums are scaled into the converted,
// light-positive values of a trace record.
struct TZeroRef {
    int32_t shiftOut = 0;   // 0, or the negative count of bits fullCeiling and fullCeilingPlus were shifted down
    int32_t scaleShift = 0; // bits the converted values are shifted up
    int32_t wideSum = 0;    // 27 significant bits instead of 24
    uint32_t refScaled = 0; // fullCeiling shifted up by scaleShift: the ceiling of every read segment
    uint32_t fullCeiling = 0;     // full scale of the accumulated sum
    uint32_t fullCeilingPlus = 0; // fullCeiling + accumulations x "Sum"; taken off every value that reaches it
};

class TAcqDevice {
public:
    // Memory kinds of the DSP requests: the first character counts ('P' program, 'D' data).
    static constexpr const char* kProgramMemory = "PM";
    static constexpr const char* kDataMemory = "DM";

    TAcqDevice();
    virtual ~TAcqDevice();
    TAcqDevice(const TAcqDevice&) = delete;
    TAcqDevice& operator=(const TAcqDevice&) = delete;

    // ---- virtual operations, in slot order ----
    virtual int32_t CheckLink(int32_t reload) = 0;                          // 1
    virtual int32_t InitDevice(const TOZMDevInfo* info, TPort* port) = 0;   // 2
    virtual int32_t ApplyModeRegisters() = 0;                               // 3
    virtual double StartOffset() = 0;                                       // 4
    virtual int32_t pwm(TParametersMF* record);                             // 5
    virtual bool set_meas(int32_t last) = 0;                                // 6
    virtual bool WaitCykl(TParametersMF* record) = 0;                       // 7
    virtual void CRC_SetCkl(const TParametersMF* params) = 0;               // 8
    virtual int32_t ZeroCalibration(int32_t start, int32_t step, int32_t count, uint32_t* zero, uint32_t* noise,
                                    uint32_t* fullScale) = 0;               // 9
    virtual int32_t ld_block(int32_t first, int32_t step, int32_t count, int32_t shift, uint32_t* out,
                             int32_t wide) = 0;                             // 10
    virtual int32_t ld_over(int32_t first, int32_t step, int32_t count, int32_t shift, uint32_t* out,
                            int32_t threshold, uint32_t maximum);           // 11
    // The sample read-out of one segment: the plain ReadSamples here.
    virtual int32_t ModeZ(int32_t start, int32_t step, int32_t count, uint32_t* out, uint32_t* level,
                          uint32_t* extra);                                 // 12
    virtual int32_t SetGainRange(int32_t word) = 0;                         // 13
    virtual int32_t Connect() = 0;                                          // 14
    virtual int32_t ServiceFunction(int32_t code, int32_t* value, void* ptr) = 0; // 15
    virtual int32_t EndMeasurement();                                       // 16
    virtual void SetDefaults(int32_t model);                                // 17

    // ---- DSP memory link ----
    int32_t QueryVersion(uint8_t* version);
    int32_t SetMemAddress(const char* kind, uint16_t address, uint8_t* buffer = nullptr);
    int32_t WriteMemWord(const char* kind, uint32_t value, uint8_t* buffer = nullptr);
    int32_t ReadMemWord(const char* kind, uint32_t* value);
    // Words in memory order, high byte first (3 bytes a program word, 2 a data word). mode 0 reads,
    // 1 writes, 3 writes and reads back.
    int32_t TransferMemBlock(uint8_t* data, const char* kind, uint16_t address, int32_t mode, int32_t count);
    int32_t TransferMemBlockChecked(uint8_t* data, const char* kind, uint16_t address, int32_t mode, int32_t count);
    // A 40-bit board result; a negative seed reads it without its check.
    int32_t ReadAccumulator(uint64_t* value, int32_t seed);
    int32_t ReadDeviceCode();
    int32_t ReadPassport(TOZMDevInfo* record);
    // The board's description text ("MFID..." up to '$') into at least 513 characters; its length.
    int32_t ReadTextBlock(char* buffer);
    int32_t MeasureLinkSpeed(int32_t mode);

    // ---- program loading ----
    int32_t BootProgram(const char* path, const char* type, uint16_t start);
    int32_t LoadFirmware(const char* path, const char* type, uint16_t start);
    int32_t LoadTextRecords(const char* path);

    // ---- services ----
    // The services both device classes answer; 0 when the code is not one of them.
    int32_t CommonService(int32_t code, int32_t* value, void* ptr);

    // ---- board commands ----
    int32_t SendChecked(const char* name, int32_t code);
    bool SoftReset(uint8_t* version);
    bool CRC_FlexReg(uint16_t word);
    bool ReadAdc(uint16_t* value, uint8_t channel);
    bool SelectOverlay(int32_t page, int32_t index);
    bool ResetOverlay();
    bool SetDac(int32_t value, int32_t channel);

    // ---- identity keys of the description text ----
    void ReadIdentityKeys(TIni* ini, const char* text);

    // ---- cycle wait ----
    // Expected time of one cycle (tE, ms), its limit (tL, ms) and the polls the limit allows.
    struct CycleLimits {
        float expectedMs = 0;
        double limitMs = 0;
        int32_t rounds = 0;
    };
    CycleLimits WaitLimits(const TParametersMF& record) const;
    // The full scale of the summed samples: converter full scale x accumulations x "Sum".
    double ReadoutFullScale() const;

    // ---- segment read-out ----
    // Reads count samples from raster position first on at the step and converts them into light-positive
    // values of the zero reference; the ceiling, and with a floor output the floor, of the segment.
    bool ReadSamples(int32_t first, int32_t step, int32_t count, uint32_t* data, uint32_t* ceiling, uint32_t* floor);
    // The three segments of a record (before, after, window) through the read-out entry; the window also
    // gives the floor. False when the device error is set.
    bool ReadTrace(TAcqTrace* trace);
    // Output power of the current laser for the result header, mW.
    static double LaserPower(const TUnitOTDR* unit);

    // ---- zero level ----
    void NormalizeZeroRef();
    uint32_t SubtractRefOffset(uint32_t value) const;
    uint32_t ZeroFromMean(double mean) const;
    bool ZeroMeasure(int32_t start, int32_t step, int32_t count, uint32_t* zero, uint32_t* noise,
                             uint32_t* fullScale);

    // A value of the unit description that is known by its role only (its key in the description text);
    // the role's default when the text does not give it. laser < 0: the unit's own section.
    double UnitRoleValue(const char* key, int32_t laser = -1) const;

    // ---- measurement (exports) ----
    int32_t InitMeasure(TSorData* trace, int32_t continuous, const char* paramFile);
    int32_t MeasStep(TSorData* trace, TRangeView* view, int32_t* status);
    int32_t MeasFull(TSorData* trace, int32_t kind, const char* fileName);
    void FillRangeView(TRangeView* view);

    // ---- fields, in the record's order ----
    TOZMDevInfo devInfo;
    int16_t protocolLevel = 0;
    uint16_t minDeviceCode = 100;
    uint16_t maxDeviceCode = 20000;
    int32_t pollStep = 600;
    TPort* link = nullptr; // the caller's; never freed here
    int32_t error = 0;

    int32_t measMode = 0;
    int32_t measState = 0;
    int32_t stopRequest = 0;
    int32_t zeroPending = 0;

    TMeasFlags flags; // copy of the current measurement's mode flags

    int16_t lsT = 6; // model-file keys: their defaults until the model file is read
    int16_t CmdOver = 0;
    int16_t Vf = 0;
    int16_t Zovl = 0;
    int16_t dDL0 = 0;
    int32_t sensorKind = 0; // description key "TS"

    // acquisition plan
    int32_t leadOffset = 0;
    int32_t gapOffset = 0;
    int32_t segmentSpan = 0;
    int32_t extraPoints = 0;
    int32_t lastPoint = 0;
    int32_t splitPoints = 0;
    int32_t sampleCount = 0;

    TString spareText;        // the board's "SN"
    TString modelName;        // the board's "MFID"
    TString deviceNumberText; // "%03d" of the device number
    TString versionText;

    int32_t bufferSpan = 0;
    int32_t bufferStart = 0;
    int32_t stageBase = 0;
    int32_t overlayLevel = 0; // description key "OVL"
    int32_t quickState = 0;
    int32_t sumMask = 0;
    int32_t apdOffset = 0;

    double offsetLow = 0;
    double offsetHigh = 0;
    double noiseTarget = 0; // description key "Z"
    double fillRatio[3] = {}; // per gain range: ZeroLevel / Ceiling of the last record read there
    double offsetSlope = 0;

    // cycle working values
    int32_t writePos = 0;
    int32_t startWord = 0;
    int32_t lastOverlay = 0; // key of the overlay last selected; -1 none
    int32_t gainRangeWord = 0;
    int32_t lastBiasWord = 0;
    int32_t ringLength = 0;
    int32_t sumCount = 0;
    int32_t sumsPerReadout = 0;
    int32_t readoutCount = 0;
    int32_t accumDone = 0;
    // Shots of the board accumulations this measurement finished before the running one (each restarts
    // accumDone), and whether its averaging ran to its end: the progress counts the whole measurement.
    int64_t accumEarlier = 0;
    bool averagingComplete = false;
    int32_t fibreEndNs = 0;
    uint16_t lastCycleAnswer = 0;
    uint32_t startTick = 0; // elapsed times in the log are measured from it
    int32_t readBlock = 0;
    int32_t pulseWord = 0;
    TZeroRef zeroRef;
    double dlValue = 0;
    int16_t phases = 0;
    int16_t pointSpacing = 0;
    int16_t xFactor = 0;
    double sumValue = 0;

    double startCorrection = 0;
    std::unique_ptr<TAcqTrace> sumTrace;
    std::unique_ptr<TAcqTrace> highTrace;
    std::unique_ptr<TAcqTrace> midTrace;
    std::unique_ptr<TAcqTrace> highTrace2;
    std::unique_ptr<TPhaseTable> phaseTable;
    int32_t rangeIndex = 0;
    double gainRatio = 0;
    double overloadLimit = 0; // gain ratio at which the sensitive range's read-out counts a sample as overloaded
    std::unique_ptr<TParametersMF> measParams;
    std::unique_ptr<TBoardSettings> boardSettings;
    std::unique_ptr<TUnitOTDR> unitDesc;

    uint16_t segmentTable[46] = {}; // the DSP parameter block; 43 words go to the board
    uint16_t paramBase = 0;         // DSP data address of the parameter block
    double delayNs = 0;             // description key "Dly"
    uint32_t boostTick = 0;
    uint16_t lastModeWord = 0;
    uint16_t lastRangeWord = 0;
    double lastBoardTemperature = 0;
    TString modelFile; // the model file named by service code 18

    // further working values
    int32_t levelFlagOnce = 0; // service code 19, consumed by the next trace assembly
    uint32_t measStartTick = 0;
    int32_t coolingStop = 0;   // set by SetCooling(0)
    uint8_t arrayShift = 0;    // shift byte of array and overload-region reads
    uint8_t arrayOutShift = 0; // bits the converted array values are shifted up
    int32_t referencePosNs = 0;    // round-trip time of a point at the noise floor; 0 none
    double referenceFraction = 0;  // its level as a fraction of the estimate's Ceiling
    int32_t zeroDacCounter = 10;   // DAC steps of the zero calibration on "twoK" boards
    int32_t apdStabilised = 0;     // a stabilisation pass of the APD settled

protected:
    // The link's write of a request; false without a link or when the write failed.
    bool Send(const void* bytes, int32_t count);
    bool SendByte(uint8_t b) { return Send(&b, 1); }
    // One answer byte; false without a link or when none came.
    bool ReceiveByte(uint8_t* b);
};

class TAcqDevice2 : public TAcqDevice {
public:
    TAcqDevice2();
    ~TAcqDevice2() override;

    int32_t CheckLink(int32_t reload) override;
    int32_t InitDevice(const TOZMDevInfo* info, TPort* port) override;
    int32_t ApplyModeRegisters() override;
    double StartOffset() override;
    int32_t pwm(TParametersMF* record) override;
    bool set_meas(int32_t last) override;
    bool WaitCykl(TParametersMF* record) override;
    void CRC_SetCkl(const TParametersMF* params) override;
    int32_t ZeroCalibration(int32_t start, int32_t step, int32_t count, uint32_t* zero, uint32_t* noise,
                            uint32_t* fullScale) override;
    int32_t ld_block(int32_t first, int32_t step, int32_t count, int32_t shift, uint32_t* out, int32_t wide) override;
    int32_t ld_over(int32_t first, int32_t step, int32_t count, int32_t shift, uint32_t* out, int32_t threshold,
                    uint32_t maximum) override;
    int32_t ModeZ(int32_t start, int32_t step, int32_t count, uint32_t* out, uint32_t* level, uint32_t* extra) override;
    int32_t SetGainRange(int32_t word) override;
    int32_t Connect() override;
    int32_t ServiceFunction(int32_t code, int32_t* value, void* ptr) override;
    int32_t EndMeasurement() override;
    virtual int32_t ld_array2(int32_t first, int32_t count, uint32_t* out); // 18
    // The overload read of segment k through the board's overload map: only the stretches the map
    // reports below the threshold are read, the rest stays at the maximum.
    int32_t LoadOver2(int32_t first, int32_t step, int32_t count, int32_t shift, uint32_t* out, int32_t threshold,
                      uint32_t maximum, int32_t k);

    // ---- connection ----
    // Makes the unit description and reads it from the board; 23 when no record was read.
    void LoadUnitDescription();
    // The board description keys ("Dly", "TS", "OVL") of the board's text.
    void ParseDescription(const char* text);
    // The model-file keys of section "Model"; a non-positive "ADC" keeps the current full scale.
    void ReadModelKeys(TIni* ini);
    bool ReadTemperature(double* value, int32_t mode);
    bool ReadSupplyVoltage(double* value);
    bool ReadCooler(double* value);

    // ---- acquisition planning ----
    double SampleStep() const; // ns between two samples: 2000 / F
    double PointTime();        // ns between two raster positions
    int32_t PositionOf(double time, int32_t window = 0);
    // The plan of a measurement record and the parameter block on the board: the result of set_meas,
    // 0 on an error (40 for parameters that cannot be planned).
    int32_t PlanAcquisition(TParametersMF* record);
    void BuildSegments(uint16_t* table);
    bool WriteParamBlock(int32_t last);
    // The 43 words of the parameter block in the order they are written.
    void FormatParamBlock(uint16_t* words) const;
    int32_t SegmentPoints(int32_t row, int32_t divisor);
    int32_t DelayPoints();

    // ---- cycle registers, wait and estimates ----
    int32_t ApdBiasWord(int32_t second);
    int32_t SetApdBias(int32_t* value);
    double ExpectedLevel(TParametersMF* record);
    int32_t PreviewSums(TParametersMF* record);
    double EstimateMeasTime(TParametersMF* record, int32_t accumulations);
    int32_t CountForTime(TParametersMF* record, double seconds);
    int32_t OffsetPoints(int32_t ratio);
    // ---- zero level, receiver offset and power reading ----
    // The dark level of a quick acquisition as a fraction of its ceiling; *ratio the ceiling over the noise.
    double MeasureZeroLevel(double* ratio);
    // Brings the receiver's dark level to noiseTarget (its fraction of the ceiling) by the offset DAC of
    // level-0 boards; other boards only measure it. 1 done, 0 on an error.
    int32_t NoiseAPD();

    // ---- SOR result ----
    // The header of a new measurement: everything that stays fixed while it runs.
    void BuildResult(TParametersMF* params, TSorData* trace);
    // An acquired record into the trace's points and figures, with the calibration records joined in.
    void BuildTrace(TAcqTrace* rec, TSorData* trace);

    // ---- measurement rounds ----
    // Fibre-end estimate, window behind the range, the calibration records of the gain ranges, and the
    // first cycle of the main acquisition.
    int32_t RoundStart(TSorData* trace, TRangeView* view);
    // The calibration records the record's "vP", "vG" and "vM" ask for (highTrace, with midTrace when
    // the first one saturates), and P's gain switches for the main range. view: the host's, or null.
    void AcquireGainRanges(TParametersMF& P, TRangeView* view);
    // The range-1 record's scale for range word 0, once the receiver's range is known.
    void ScaleCalibrationToRangeWord();
    // How much more light the current laser sends at full power than at its low power (10^(0.1 x its
    // power step in dB)).
    double PowerStepGain() const;
    // One record at the gain range of params (null: the measurement's record), with the "twoK" companion
    // read at range word 0 into rec2 when given; the result of the read.
    bool AcquireCalibration(std::unique_ptr<TAcqTrace>* rec, std::unique_ptr<TAcqTrace>* rec2, TParametersMF* params,
                            TRangeView* view);
    // The read step after each cycle: averaging progress into *stop, the record of this step into the
    // trace, and at the end the finalised trace with the work records freed.
    int32_t ReadStep(TRangeView* view, TSorData* trace, int32_t* stop);

    // ---- trace records and quick acquisition ----
    // Which raster positions of the board's memory a record reads, and at what step, for a view.
    void PlanRecord(TAcqTrace& rec, const TRangeView& view);
    // Reads the planned record with its zero level, corrections, running sum and scale.
    bool AcquireRecord(TAcqTrace& rec);
    // Moves the record's zero level to the noise-floor point of the fibre-end estimate; 1 when moved.
    int32_t CorrectZeroAtReference(TAcqTrace& rec);
    // The zero level of the current gain range: kind 0 codes, 1 dB, 2 the power of the service.
    double ZeroLevelValue(int32_t kind);
    // One step of the quick acquisition; 0 when the device error is set.
    int32_t QuickStep(TParametersMF* params, TAcqTrace* rec);
    // A whole averaging pass: the record's ZeroLevel / Ceiling, 0 on an error.
    double QuickAcquire(TParametersMF* params, TAcqTrace* rec);
    // The round-trip time behind the range where the fibre's backscatter ends (fibreEndNs); 0 when not
    // needed or not found.
    int32_t EstimateFibreEnd(int32_t mode);
    // ---- APD noise and bias control ----
    // One dark noise reading: level (0 dark .. 1 full scale) and sigma; the bytes read, -1 for a
    // variance of 0, below 1 on a link failure.
    int32_t NoiseSample(double* level, double* sigma);
    // n readings in one exchange guarded by a check word; -1 when the soft reset after a bad answer
    // failed, 0 after two bad answers.
    int32_t NoiseSamplesChecked(double* level, double* sigma, double* spread, int32_t n);
    int32_t NoiseStats(double* level, double* sigma, double* spread, int32_t n);
    // The two window levels above the zero level of one dM acquisition.
    int32_t MeasureNoisePair(TParametersMF* record, double* out1, double* out2, TAcqTrace* trace);
    // The APD's excess-noise figure: 0 not measured or rejected, 1 or 2 measured and stored.
    int32_t MeasureDm();
    // The bias search (mode 0) or the reference noise at low gain (mode 1): the bias, 0 when saturated
    // or a read failed, -1 without a usable bias range.
    int32_t AdjustApdBias(int32_t mode);
    // Fine tuning around the current bias; the bias last written, or -1.
    int32_t TuneApd(int32_t n);
    // Service code 26: adjust and tune until bias and cooler settle; c x 1000 + 1, 0 unsettled, -1 failed.
    int32_t StabiliseApd(int32_t limit);
    // The offset DAC's adjustment of the dark level (the second half of NoiseAPD).
    int32_t MeasureApdOffset();
    int32_t SetBias(int32_t value);
    void Pause(int32_t ms);
    // ---- interleaved read-out ----
    // Length of segment-table row k (0 outside the table).
    int32_t RowLength(int32_t row) const;
    // The record's zero level, noise and ceiling from its noise window; the range's fill ratio with them.
    int32_t RefreshZeroLevel(TAcqTrace* trace);
    // Repairs the steps a read shows at the board's buffer seams (f 1 plain, 2 interleaved).
    void FixSeamStep(uint32_t* out, int32_t start, int32_t count, int32_t f);
    // Smooths the samples behind one seam; 0 when pos is negative.
    int32_t ClampSpikes(uint32_t* out, int32_t pos, int32_t count, int32_t f);
    // The main range's second phase from the packed pairs in program and data memory, into the odd
    // places of out; 0 when a block read failed.
    int32_t ReadSecondPhase(uint32_t* out, int32_t count, int32_t first, int32_t nB, int32_t odd, int32_t off,
                            uint32_t* level);
    bool SetOffsetLevel(double level);
    // The optical power reading of service 15: a raw value or a result code; *dBm the power.
    int32_t ReadPowerMeter(double* dBm, int32_t range);
};
