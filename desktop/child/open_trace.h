#pragma once
// Opening a trace file into a new trace window: load, recent files, the window, and the traces of the
// other wavelengths the file links to (asked once per opened file).
class TChildHost;
class TfrmChild;

// `name` is the path (UTF-8); a quoted command-line token loses its quotes. Returns the new window, or
// null when the file could not be loaded (the file service has reported it). `recentName` is what the
// recent files record (a trace taken from a PDF: the document); null: `name`. Without `remember` the
// file does not enter the recent files.
TfrmChild* OpenTraceFile(TChildHost& host, const char* name, bool fromPdf, const char* recentName = nullptr,
                         bool remember = true);
