#pragma once
// Handing work to a window's thread. Link notices arrive on the link
// client's thread and workers finish on theirs; neither touches a control or
// a store of the window. They copy what they received and post it to the
// window's thread, where it runs only while the window still exists:
//
//   class CScanDeviceDlg : public COrvoBaseDlg, private CLinkNoticeObserver {
//     void InitWindow() override { Attach(GetHWND()); ... }
//     void OnFinalMessage(HWND h) override { Detach(); COrvoBaseDlg::OnFinalMessage(h); }
//     int OnUnmatchDevicesNotify(int count, const OnlineDeviceInfo* devices) override {
//       std::vector<OnlineDeviceInfo> copy(devices, devices + count);
//       PostNotice([this, copy] { AddDevices(copy); });   // runs on the dialog's thread
//       return 0;
//     }
//   };
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "core/ipc/IPCControl.h"
#include "platform/duilib/UIlib.h"

// Posts work from any thread to one window's thread.
class CGuiThreadPoster {
 public:
  CGuiThreadPoster();
  // Stop(): nothing posted runs after the poster is gone.
  ~CGuiThreadPoster();
  CGuiThreadPoster(const CGuiThreadPoster&) = delete;
  CGuiThreadPoster& operator=(const CGuiThreadPoster&) = delete;

  // From now on Post hands work to this window's thread.
  void Bind(HWND window);
  // From any thread: queues task for the bound window's thread, where it
  // runs unless Stop ran first or the window is gone by then. false (and
  // dropped) when nothing is bound or Stop ran.
  bool Post(std::function<void()> task) const;
  // On the window's thread (its destruction, or the owner's destructor):
  // queued work is dropped and Post does nothing any more.
  void Stop();
  // Whether work posted now would be queued.
  bool IsBound() const;

 private:
  struct State {
    mutable std::mutex lock;
    HWND window = nullptr;
    std::thread::id thread;
    bool stopped = false;
  };
  const std::shared_ptr<State> state_;
};

// How a window shows a device's State column: online only while the
// program has its link to the background program (the program's own link
// when none is given). Without the link no state is current: the
// background program, which keeps the column, may have ended (killed,
// stopped for a restore) with devices marked online, and while it does not
// run no device is served.
bool IsShownOnline(int state, CIPCControl* link = nullptr);

// A link observer that belongs to a window: registered with the link client
// while the window lives, it hands every notice, copied, to the window's
// thread. No control or store is touched on the link's thread.
class CLinkNoticeObserver : public CIPCControlBaseNotify {
 public:
  // link: the link client to observe (the program's own by default).
  explicit CLinkNoticeObserver(CIPCControl* link = nullptr);
  // Detach().
  ~CLinkNoticeObserver() override;
  CLinkNoticeObserver(const CLinkNoticeObserver&) = delete;
  CLinkNoticeObserver& operator=(const CLinkNoticeObserver&) = delete;

  // Registers with the link client; notices then run on the window's thread.
  void Attach(HWND window);
  // Whether the observed link is up now.
  bool IsLinked() const { return link_->IsConnected(); }
  // Unregisters: once it returns no notice is being delivered to this object
  // on the link's thread, and notices still queued are dropped. Called from
  // the window's thread when the window is destroyed (OnFinalMessage), and
  // by the destructor.
  void Detach();

 protected:
  // From an observer operation (the link's thread): hands the notice, which
  // must own copies of everything it uses, to the window's thread.
  bool PostNotice(std::function<void()> task) { return poster_.Post(std::move(task)); }

 private:
  CIPCControl* link_;
  CGuiThreadPoster poster_;
  bool attached_ = false;
};
