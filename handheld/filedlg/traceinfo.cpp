#include "handheld/filedlg/traceinfo.h"

#include "handheld/filedlg/filetexts.h"
#include "handheld/kit/strings.h"

#include "common/trace/sordata.h"

using hh::Ctl;

CTraceInfoDlg::CTraceInfoDlg(int viewOnly, QWidget* parent, std::vector<const TSorData*> traces, QStringList titles)
    : CCenteredDialog(249, parent), m_bViewOnly(viewOnly), m_traces(std::move(traces)), m_titles(std::move(titles)) {
    SetTemplate(240, 170, hh::Frame::Caption, QStringLiteral("Информация"));
    AddItem({kText, Ctl::Static, u"", 6, 6, 228, 136});
    AddItem({IDCANCEL, Ctl::DefButton, u"Выход = ESC", 85, 148, 70, 16});
}

void CTraceInfoDlg::LoadTexts(const char*) {
    setWindowTitle(hh::Str(34990));
    SetDlgItemText(IDCANCEL, hh::Str(35101));
}

bool CTraceInfoDlg::OnInitDialog() {
    CCenteredDialog::OnInitDialog();
    LoadTexts("russian");
    QStringList blocks;
    for (size_t i = 0; i < m_traces.size(); ++i) {
        const QString title = i < static_cast<size_t>(m_titles.size()) ? m_titles[static_cast<int>(i)] : QString();
        blocks << title + QStringLiteral("\n") + (m_traces[i] ? hh::TracePreviewText(*m_traces[i], 5) : QString());
    }
    SetDlgItemText(kText, blocks.join(QStringLiteral("\n\n")));
    return true;
}
