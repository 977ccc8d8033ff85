#pragma once
// The QWidget that shows one toolkit window (internal to the Qt backend).
#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "platform/duilib/UICommonControls.h"
#include "platform/duilib/UIList.h"
#include "platform/duilib/qt/Painter.h"

class QLineEdit;
class QPlainTextEdit;

namespace orvo::ui::qt {

// The paint manager of a toolkit window (windows built on WindowImplBase).
CPaintManagerUI* ManagerOf(HWND hWnd);
// Runs fn on the window's own thread: at once there, posted from others.
void RunOnWindowThread(HWND hWnd, std::function<void()> fn);
// Whether the control is still in the window's tree.
bool ControlAlive(CPaintManagerUI* manager, CControlUI* control);
// Paints the window's client area (background and control tree).
void PaintClient(QPainter& painter, HWND hWnd, const PaintState& state);
// A window whose root control has a see-through background (the mask laid
// over a window while its dialog is open) is drawn as a veil: no frame, no
// shadow, no opaque window background.
bool IsVeilWindow(HWND hWnd);

class ToolkitWindow : public QWidget {
 public:
  // shadow: the shadow margin around the window; composed: whether the
  // desktop composes windows (else the window is opaque and a veil shows
  // the window it covers, darkened).
  ToolkitWindow(HWND hWnd, QWidget* owner, int shadow, bool composed = true);
  HWND Handle() const { return hWnd_; }
  int Margin() const { return margin_; }
  // Takes the window's rectangle, visibility, enabled state, title and
  // icon.
  void SyncFromToolkit();
  // Opens, moves or closes the native editor to follow the focused edit.
  void SyncEditor(QPoint click = QPoint(-1, -1));
  int PaintCount() const { return paintCount_; }
  bool IsComposed() const { return composed_; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void leaveEvent(QEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool event(QEvent* e) override;
  bool focusNextPrevChild(bool next) override;

 private:
  // Shows the window's icon resource (the program's icon when it has none
  // of its own).
  void SyncIcon();
  POINT ToClient(QPointF pos) const;
  void Send(UINT msg, WPARAM wParam, LPARAM lParam);
  PaintState State();
  CControlUI* Alive(CControlUI* c);
  void OpenEditor(CEditUI* edit, QPoint click);
  void CloseEditor();
  void EditorChanged(const QString& text, int cursor);
  void OpenCombo(CComboUI* combo);
  void OpenDateTime(CDateTimeUI* picker);
  void MoveListSelection(int step);
  void FocusNext(bool backwards);
  // Opaque veils: the covered window's picture, taken when the veil is
  // shown or moved; false when it covers no window of the program.
  bool TakeBackdrop();
  void PaintOpaqueVeil(QPainter& p);

  HWND hWnd_;
  std::wstring iconFile_;
  int margin_ = 0;
  bool composed_ = true;
  QPixmap backdrop_;
  int paintCount_ = 0;
  CControlUI* hover_ = nullptr;
  CControlUI* pressed_ = nullptr;
  CControlUI* lastList_ = nullptr;
  CEditUI* editing_ = nullptr;
  QPointer<QLineEdit> line_;
  QPointer<QPlainTextEdit> text_;
  bool syncingEditor_ = false;
  bool dragging_ = false;
  QPoint dragOffset_;
};

}  // namespace orvo::ui::qt
