#include "platform/duilib/qt/QtBackend.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QMimeDatabase>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#ifdef ORVO_QT_HAS_XCB
#include <xcb/xcb.h>

#include <QtGui/qguiapplication_platform.h>
#endif

#include "platform/duilib/WinImplBase.h"
#include "platform/duilib/qt/QtWindow.h"
#include "platform/duilib/qt/Theme.h"

namespace orvo::ui::qt {

namespace {
RECT ToRect(const QRect& r) { return RECT{r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }

// Icons and type names of the files a file dialog lists, taken from their
// names alone. Qt's own provider opens each listed file to read its first
// bytes; closing such a descriptor of the program's database (or of its
// -wal or -shm) drops every POSIX lock the process holds on that file, for
// all its SQLite connections, and another program's SQLite then takes the
// database for its own alone (it checkpoints and deletes the log that this
// program still writes to).
class NameOnlyIconProvider : public QFileIconProvider {
 public:
  QIcon icon(const QFileInfo& info) const override {
    if (info.isDir()) return QFileIconProvider::icon(QAbstractFileIconProvider::Folder);
    return QFileIconProvider::icon(QAbstractFileIconProvider::File);
  }
  QString type(const QFileInfo& info) const override {
    if (!info.isFile()) return QFileIconProvider::type(info);
    const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
    return mime.comment().isEmpty() ? mime.name() : mime.comment();
  }
};

// "Excel (*.xlsx)|*.xlsx|All files (*.*)|*.*||" as Qt's "Excel (*.xlsx);;All files (*)".
QString QtFilter(const std::wstring& filter) {
  QStringList parts = QString::fromStdWString(filter).split('|');
  QStringList out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty()) break;
    QString desc = parts[i];
    const int paren = desc.indexOf('(');
    if (paren >= 0) desc = desc.left(paren).trimmed();
    QString patterns = parts[i + 1];
    patterns.replace(';', ' ').replace("*.*", "*");
    out << QString("%1 (%2)").arg(desc, patterns);
  }
  return out.join(";;");
}
#ifdef ORVO_QT_HAS_XCB
// The X screen number of the display name ("host:display.screen"); 0 when
// it names none.
int ScreenOfDisplayName(const char* name) {
  if (!name) return 0;
  const char* colon = std::strrchr(name, ':');
  const char* dot = colon ? std::strchr(colon, '.') : nullptr;
  return dot ? std::atoi(dot + 1) : 0;
}

// Whether a compositing manager runs on the X screen: it owns the
// selection _NET_WM_CM_S<screen> while it does.
bool X11HasCompositingManager() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) return false;
  const std::string name = "_NET_WM_CM_S" + std::to_string(ScreenOfDisplayName(std::getenv("DISPLAY")));
  xcb_intern_atom_reply_t* atom =
      xcb_intern_atom_reply(connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(name.size()), name.c_str()),
                            nullptr);
  if (!atom) return false;
  const xcb_atom_t selection = atom->atom;
  std::free(atom);
  if (selection == XCB_ATOM_NONE) return false;  // no manager ever claimed it
  xcb_get_selection_owner_reply_t* owner =
      xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
  if (!owner) return false;
  const bool owned = owner->owner != XCB_NONE;
  std::free(owner);
  return owned;
}
#endif
}  // namespace

QtBackend& QtBackend::Instance() {
  static QtBackend* backend = new QtBackend();  // lives as long as the process
  return *backend;
}

void QtBackend::Install() {
  QtBackend& b = Instance();
  if (!b.anchor_) {
    b.gui_ = std::this_thread::get_id();
    b.anchor_ = new QObject(QCoreApplication::instance());
    b.UpdateScreen();
    // A steady tick keeps a waiting loop checking its end condition.
    auto* tick = new QTimer(b.anchor_);
    tick->setInterval(100);
    QObject::connect(tick, &QTimer::timeout, b.anchor_, [] {});
    tick->start();
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, b.anchor_,
                     [](Qt::ApplicationState state) { Instance().NotifyApplicationActive(state == Qt::ApplicationActive); });
  }
  SetBackend(&b);
}

bool QtBackend::HasDisplay() {
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) {
    if (!qEnvironmentVariableIsEmpty(name)) return true;
  }
  return false;
}

bool QtBackend::IsGuiThread() const { return anchor_ && std::this_thread::get_id() == gui_; }

void QtBackend::OnGui(std::function<void()> fn) {
  if (!anchor_) return;
  if (IsGuiThread()) fn();
  else QMetaObject::invokeMethod(anchor_, std::move(fn), Qt::QueuedConnection);
}

void QtBackend::UpdateScreen() {
  QScreen* s = QGuiApplication::primaryScreen();
  if (!s) return;
  std::lock_guard<std::mutex> g(m_);
  screen_ = ToRect(s->geometry());
  work_ = ToRect(s->availableGeometry());
}

ToolkitWindow* QtBackend::Find(HWND hWnd) const {
  auto it = windows_.find(reinterpret_cast<uintptr_t>(hWnd));
  return it == windows_.end() ? nullptr : it->second;
}

void QtBackend::WindowCreated(HWND hWnd) {
  // The theme's fonts and defaults go in before the window's layout is read.
  if (auto* w = dynamic_cast<WindowImplBase*>(GetWindowObject(hWnd))) Theme::Get().ApplyTo(w->GetPaintManager());
  OnGui([this, hWnd] {
    if (Find(hWnd) || !IsWindow(hWnd)) return;
    ToolkitWindow* owner = Find(GetWindow(hWnd, GW_OWNER));
    const bool composed = IsCompositing();
    windows_[reinterpret_cast<uintptr_t>(hWnd)] = new ToolkitWindow(hWnd, owner, composed ? WindowShadowSize() : 0, composed);
  });
}

void QtBackend::WindowDestroyed(HWND hWnd) {
  OnGui([this, hWnd] {
    auto it = windows_.find(reinterpret_cast<uintptr_t>(hWnd));
    if (it == windows_.end()) return;
    ToolkitWindow* w = it->second;
    windows_.erase(it);
    w->hide();
    // Owned windows are gone already; the widget may be inside its own
    // event handler, so it is deleted once control is back in the loop.
    for (QObject* child : w->children()) {
      if (auto* cw = dynamic_cast<ToolkitWindow*>(child)) cw->setParent(nullptr);
    }
    w->setParent(nullptr);
    w->deleteLater();
  });
}

void QtBackend::WindowChanged(HWND hWnd) {
  OnGui([this, hWnd] {
    if (ToolkitWindow* w = Find(hWnd)) w->SyncFromToolkit();
  });
}

void QtBackend::Invalidate(HWND hWnd) {
  if (!anchor_) return;
  {
    std::lock_guard<std::mutex> g(m_);
    dirty_.insert(reinterpret_cast<uintptr_t>(hWnd));
    if (flushPosted_) return;
    flushPosted_ = true;
  }
  // Never waits: the GUI thread draws when it next runs its loop.
  QMetaObject::invokeMethod(anchor_, [this] { FlushDirty(); }, Qt::QueuedConnection);
}

void QtBackend::FlushDirty() {
  std::set<uintptr_t> dirty;
  {
    std::lock_guard<std::mutex> g(m_);
    dirty.swap(dirty_);
    flushPosted_ = false;
  }
  for (uintptr_t id : dirty) {
    ToolkitWindow* w = Find(reinterpret_cast<HWND>(id));
    if (!w) continue;
    w->SyncEditor();
    w->update();
  }
}

void QtBackend::RunLoop(const std::function<bool()>& done) {
  if (!IsGuiThread()) {
    // A window of another thread: that thread's own toolkit queue.
    while (!done()) {
      if (DispatchPostedMessages() > 0) continue;
      if (done()) break;
      WaitForPostedMessage(100);
    }
    return;
  }
  while (!done()) {
    DispatchPostedMessages();
    if (done()) break;
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
}

void QtBackend::Wake(std::thread::id thread) {
  if (!anchor_ || thread != gui_) return;  // other threads wait on their queue
  if (wakePosted_.exchange(true)) return;
  QMetaObject::invokeMethod(
      anchor_,
      [this] {
        wakePosted_ = false;
        DispatchPostedMessages();
      },
      Qt::QueuedConnection);
}

void QtBackend::ModalLoopStarting(HWND hWnd) { ActivateWindow(hWnd); }

void QtBackend::ActivateWindow(HWND hWnd) {
  OnGui([this, hWnd] {
    if (ToolkitWindow* w = Find(hWnd)) {
      w->raise();
      w->activateWindow();
    }
  });
}

void QtBackend::NotifyApplicationActive(bool active) {
  for (const auto& entry : windows_) PostMessageW(reinterpret_cast<HWND>(entry.first), WM_ACTIVATEAPP, active ? TRUE : FALSE, 0);
}

bool QtBackend::IsCompositing() const {
  if (compositingForTesting_) return *compositingForTesting_;
  const QString platform = QGuiApplication::platformName();
  if (platform == "offscreen" || platform.startsWith("wayland")) return true;
#ifdef ORVO_QT_HAS_XCB
  if (platform == "xcb") return X11HasCompositingManager();
#endif
  return false;
}

void QtBackend::SetCompositingForTesting(std::optional<bool> compositing) { compositingForTesting_ = compositing; }

ToolkitWindow* QtBackend::FindCovered(const QRect& frame, const ToolkitWindow* veil) const {
  for (const auto& entry : windows_) {
    ToolkitWindow* w = entry.second;
    if (w == veil || !w->isVisible() || IsVeilWindow(w->Handle())) continue;
    const int m = w->Margin();
    if (w->geometry().adjusted(m, m, -m, -m) == frame) return w;
  }
  return nullptr;
}

void QtBackend::SetTimer(HWND hWnd, UINT_PTR id, UINT elapseMs) {
  const auto key = std::make_pair(reinterpret_cast<uintptr_t>(hWnd), id);
  uint64_t gen = 0;
  {
    std::lock_guard<std::mutex> g(m_);
    gen = nextGen_++;
    timerGen_[key] = gen;
  }
  OnGui([this, key, gen, elapseMs, hWnd, id] {
    QTimer*& t = qtimers_[key];
    if (!t) t = new QTimer(anchor_);
    t->disconnect();
    t->setInterval(static_cast<int>(std::max<UINT>(elapseMs, 1)));
    QObject::connect(t, &QTimer::timeout, anchor_, [this, key, gen, hWnd, id] {
      {
        std::lock_guard<std::mutex> g(m_);
        auto it = timerGen_.find(key);
        if (it == timerGen_.end() || it->second != gen) return;  // killed or restarted
      }
      PostMessageW(hWnd, WM_TIMER, id, 0);
    });
    t->start();
  });
}

void QtBackend::KillTimer(HWND hWnd, UINT_PTR id) {
  const auto key = std::make_pair(reinterpret_cast<uintptr_t>(hWnd), id);
  {
    std::lock_guard<std::mutex> g(m_);
    timerGen_.erase(key);
  }
  OnGui([this, key] {
    auto it = qtimers_.find(key);
    if (it == qtimers_.end()) return;
    it->second->stop();
    it->second->deleteLater();
    qtimers_.erase(it);
  });
}

uint64_t QtBackend::NowMs() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

SIZE QtBackend::MeasureText(const TFontInfo& font, const std::wstring& text) { return MeasureTextQt(font, text); }

RECT QtBackend::GetScreenRect() {
  std::lock_guard<std::mutex> g(m_);
  return screen_;
}

RECT QtBackend::GetWorkArea() {
  std::lock_guard<std::mutex> g(m_);
  return work_;
}

void QtBackend::DropImage(const std::wstring& path) {
  // Controls naming the file draw it again when they change (setting the
  // image again does).
  DropCachedImage(path);
}

bool QtBackend::ChooseFile(const FileDialogRequest& request, std::wstring* path) {
  if (!anchor_) return false;
  if (!IsGuiThread()) {
    bool ok = false;
    QMetaObject::invokeMethod(anchor_, [&] { ok = ChooseFile(request, path); }, Qt::BlockingQueuedConnection);
    return ok;
  }
  QWidget* owner = Find(request.owner);
  QString start = QString::fromStdWString(request.initialDir);
  if (!request.fileName.empty()) start = start.isEmpty() ? QString::fromStdWString(request.fileName)
                                                         : start + "/" + QString::fromStdWString(request.fileName);
  const QString title = QString::fromStdWString(request.title);
  const QString filter = QtFilter(request.filter);
  // Qt's own dialog (a platform's dialog in this process would read the
  // files it lists), with icons and types by name only; the program asks
  // before replacing a file (in its own message box).
  NameOnlyIconProvider icons;
  QFileDialog dialog(owner, title, start, filter);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setIconProvider(&icons);
  if (request.save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
  } else {
    dialog.setFileMode(QFileDialog::ExistingFile);
  }
  if (dialog.exec() != QDialog::Accepted) return false;
  const QString chosen = dialog.selectedFiles().value(0);
  if (chosen.isEmpty()) return false;
  if (path) *path = chosen.toStdWString();
  return true;
}

QWidget* QtBackend::GetWidget(HWND hWnd) const { return Find(hWnd); }

QPoint QtBackend::ClientToWidget(HWND hWnd, POINT pt) const {
  ToolkitWindow* w = Find(hWnd);
  const int m = w ? w->Margin() : 0;
  return QPoint(pt.x + m, pt.y + m);
}

QImage QtBackend::Render(HWND hWnd, bool shadow) {
  RECT rc{};
  if (!GetClientRect(hWnd, &rc) || rc.right <= 0 || rc.bottom <= 0) return {};
  ToolkitWindow* shown = Find(hWnd);
  const int m = shadow && !IsVeilWindow(hWnd) ? (shown ? shown->Margin() : WindowShadowSize()) : 0;
  QImage image(rc.right + 2 * m, rc.bottom + 2 * m, QImage::Format_ARGB32_Premultiplied);
  const std::wstring backdrop = Theme::Get().Lookup({L"Window"}, L"backdrop");
  image.fill(m > 0 && !backdrop.empty() ? QColor::fromRgba(orvo::ui::ParseColor(backdrop.c_str())) : QColor(Qt::transparent));
  QPainter p(&image);
  if (m > 0) PaintShadow(p, QRect(m, m, rc.right, rc.bottom), m);
  p.translate(m, m);
  PaintState st;
  PaintClient(p, hWnd, st);
  p.end();
  return image;
}

bool QtBackend::SaveScreenshot(HWND hWnd, const std::wstring& path, bool shadow) {
  const QImage image = Render(hWnd, shadow);
  return !image.isNull() && image.save(QString::fromStdWString(path), "PNG");
}

void QtBackend::ProcessPending(int maxMs) {
  QElapsedTimer t;
  t.start();
  do {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    DispatchPostedMessages();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  } while (t.elapsed() < maxMs);
}

int QtBackend::GetPaintCount(HWND hWnd) const {
  ToolkitWindow* w = Find(hWnd);
  return w ? w->PaintCount() : 0;
}

}  // namespace orvo::ui::qt
