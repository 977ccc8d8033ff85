// gui_person_dialog_render OUTDIR
// Draws the person dialog to PNG files in OUTDIR: adding a person (empty
// form, the site's authority groups) and editing one (every field filled,
// a face photo, two of the groups checked). It works in a temporary program
// folder made from the built one, so the program's own database is not
// touched.
#include <QApplication>
#include <cstdio>
#include <filesystem>
#include <string>

#include "core/db/ThreadDB.h"
#include "gui/shell/personnel/AddPersonDlg.h"
#include "platform/duilib/qt/QtBackend.h"
#include "tests/support/RenderSupport.h"

namespace {

namespace fs = std::filesystem;
using orvo::ui::qt::QtBackend;

void Exec(const std::wstring& sql) { GetThreadDB()->ExecuteDML(sql.c_str()); }

void FillSite() {
  Exec(L"INSERT INTO Department (ID, Name, ParmentID, LeafNode) VALUES (1, 'Northwind Logistics', 0, 0), "
       L"(2, 'Sales', 1, 0), (3, 'Field sales', 2, 1), (4, 'Engineering', 1, 1), (5, 'Warehouse operations', 1, 1)");
  Exec(L"INSERT INTO Authority (ID, Name) VALUES (1, 'Main entrance'), (2, 'Office floors 1-3'), "
       L"(3, 'Server room'), (4, 'Warehouse gates'), (5, 'Car park barrier'), (6, 'Roof access')");
  Exec(L"INSERT INTO User (ID, PersonnelID, Name, DepartmentID, Gender, Email, MobilePhone, CertificateType, "
       L"CertificateNumber, HireDate, Birthday, PriviteKey, CardNumber, Avatar, Verification, WebRelay, Floor) VALUES "
       L"(7, 'E10231', 'Olivia Berg', 3, 2, 'olivia.berg@northwind.example', '+46 70 123 45 67', 3, 'SE-8821-447', "
       L"'2019-04-01', '1991-09-17', '4711', '0004823617', 'astronaut.png', 23, 2, 4)");
  Exec(L"INSERT INTO MobileAccess (UserID, Pin, Key, Status) VALUES (7, '582941', 'K', 1)");
  Exec(L"INSERT INTO UserAuthority (UserID, AuthorityID) VALUES (7, 1), (7, 2)");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: gui_person_dialog_render OUTDIR\n");
    return 2;
  }
  gui_test::RenderOutput out("gui_person_dialog_render", argv[1]);

  // A program folder of our own with a stored face photo; the dialog is
  // clamped to the screen, which is large enough for its own size.
  gui_test::RenderProgramFolder folder("orvo-person-render", ORVO_RENDER_DB_TEMPLATE);
  if (!folder.Ok()) return 1;
  const fs::path& dir = folder.Path();
  fs::create_directories(dir / "DownLoad" / "Avatar");
  fs::copy_file(ORVO_RENDER_PHOTO, dir / "DownLoad" / "Avatar" / "astronaut.png");
  FillSite();

  QApplication app(argc, argv);
  QtBackend::Install();
  {
    out.SnapshotNextDialog(L"AddPersonDlg-add.png");
    CAddPersonDlg add(0, nullptr);
    add.SetDepartmentID(3);
    add.ShowModal();

    out.SnapshotNextDialog(L"AddPersonDlg-edit.png");
    CAddPersonDlg edit(1, nullptr);
    edit.SetPersonID(7);
    edit.ShowModal();
  }
  return out.ExitCode();
}
