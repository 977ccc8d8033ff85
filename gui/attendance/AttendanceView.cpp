#include "gui/attendance/AttendanceView.h"

CAttendanceView::CAttendanceView(CPaintManagerUI* manager) : CPlaceholderPage(manager, L"Attendance") {}

void CAttendanceView::InitView() {}

void CAttendanceView::RefreshCurrentPage() {}

void CAttendanceView::OnMouseMove(WPARAM, LPARAM, BOOL&) {}
