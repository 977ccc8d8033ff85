#include "gui/access/AccessView.h"

CAccessView::CAccessView(CPaintManagerUI* manager) : CPlaceholderPage(manager, L"Access control") {}

void CAccessView::InitView() {}

void CAccessView::OnTimer(UINT) {}

void CAccessView::RefreshCurrentPage() {}
