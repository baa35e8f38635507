#pragma once
// Opening a trace file into a new trace window: load, recent files, the window, and the traces of the
// other wavelengths the file links to (asked once per opened file).
#include <string>
#include <vector>

class TChildHost;
class TfrmChild;

// `name` is the path (UTF-8); a quoted command-line token loses its quotes. Returns the new window, or
// null when the file could not be loaded (the file service has reported it). `recentName` is what the
// recent files record (a trace taken from a PDF: the document); null: `name`. Without `remember` the
// file does not enter the recent files.
TfrmChild* OpenTraceFile(TChildHost& host, const char* name, bool fromPdf, const char* recentName = nullptr,
                         bool remember = true);

// The traces taken out of one PDF document, into one window as they were attached (no linked file is
// looked for: the document holds what belongs together). `document` is what the recent files record.
// The window, or null when the first trace could not be loaded.
TfrmChild* OpenPdfTraces(TChildHost& host, const std::vector<std::string>& names, const char* document);
