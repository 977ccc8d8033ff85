#include "gui/shell/personnel/PersonnelManagementView.h"

CPersonnelManagementView::CPersonnelManagementView(CPaintManagerUI* manager) : CPlaceholderPage(manager, L"Personnel") {}

void CPersonnelManagementView::Refresh() {}

void CPersonnelManagementView::OnTimer(UINT) {}

void CPersonnelManagementView::OnMouseMove(WPARAM, LPARAM, BOOL&) {}
