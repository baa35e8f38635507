/*
 * Ties the line array's lifetime to the session's, clearing it before deletion.
 */
#include "analysis/session/session.h"

TAnalysisSession::TAnalysisSession() : Lines(new TOxArray<TAnalysisLine>()) {}

TAnalysisSession::~TAnalysisSession() {
    Lines->Clear();
    delete Lines;
    Lines = nullptr;
}
