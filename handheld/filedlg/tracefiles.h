#pragma once
// Trace items on the device's storage: their title, loading and saving by their device path, and
// whether a measurement is running (the program tells; nothing runs until it does).
#include <QString>

#include <functional>
#include <string>
#include <vector>

class CTraceItem;

namespace hh {

// The file name of the item's path without folder and ".sor".
QString ItemTitle(CTraceItem& item);
// What a save may write over. OwnFile: only the file the item was last read from or written to (a file
// that stands there otherwise is kept, the save fails with EEXIST); AnyFile: whatever stands there when the
// save began (the user agreed to replace it). Either way a file that appears or changes while the save
// writes is never replaced (EEXIST).
enum class TSaveOver { OwnFile, AnyFile };
// Reads or writes the item's file (a device path); false when that failed. A failed save gives the
// system's error number in `reason` when asked: EISDIR where a folder holds the name, EEXIST where another
// file, a link or any other entry does (a save never writes through a link nor over anything but a plain
// file). What the file holds after either goes into the item's stamp.
bool LoadTraceItem(CTraceItem& item);
bool SaveTraceItem(CTraceItem& item, int* reason = nullptr, TSaveOver over = TSaveOver::OwnFile);
// Writes every item's file or none: each is written beside its file first, and only when all are whole
// do they take their places; one that cannot takes back those that did. `reasons` gets an error number per
// item (0 for those that did not fail themselves). `stillWritten` gets the items whose file could not be
// taken back (normally none). A group whose note could not be written in the system folder is not
// written: with `noteReason` that error goes there (no item failed itself), else to the first item.
bool SaveTraceItems(const std::vector<CTraceItem*>& items, std::vector<int>& reasons, TSaveOver over,
                    std::vector<CTraceItem*>* stillWritten = nullptr, int* noteReason = nullptr);
// The system folder where the saves keep their notes, as the user names it ("\Windows").
QString SaveNotesFolder();
// What holds a device path's name on the disk. Link: a symbolic link, wherever it leads; Other: a named
// pipe, a device or a socket; Unreachable: its folder is not on the device.
enum class TNameHolder { Nothing, File, Folder, Link, Other, Unreachable };
TNameHolder NameHolder(const QString& devicePath);
// The MD5 of a host file's content as hex, empty when it cannot be read.
std::string FileSum(const std::string& hostPath);
// The item's file is the one the item was last read from or written to (same bytes), or there is no file
// at its path: a save writes over nothing else.
bool FileIsItemsOwn(const CTraceItem& item);
// Why a write failed, in the user's words, from the system's error number.
QString WriteFailureText(int reason);
// Whether every name along a device path fits the disk (255 bytes a name).
bool NamesFitDisk(const QString& devicePath);
// What a saved trace of a measurement stopped before its averaging ended is told to be.
QString PartialMeasurementText();

bool MeasurementRunning();
void SetMeasurementQuery(std::function<bool()> running);

} // namespace hh
