// One run of an installer at a time: a second start of the same installer
// file, while the first one runs, brings the first one's window to the front
// and ends without touching anything.
//
// "The same installer" is the same file: its volume serial number and file
// index, which every path that leads to it shares (another drive letter or a
// share for the same disk, a short 8.3 name, a link); the full path in upper
// case where the file system has no index. Two copies of an installer in two
// folders are two installers. The first start holds a named mutex made from
// that identity for its whole life (the system drops it when the process
// ends, however it ends) and marks its main window with a window property of
// the same name, by which a second start finds it.
#pragma once

#include <windows.h>

#include <string>

namespace lh::ui {

class TSingleInstance {
public:
    // Takes the mutex for the executable's file, unless another process holds it.
    TSingleInstance();
    ~TSingleInstance();
    TSingleInstance(const TSingleInstance&) = delete;
    TSingleInstance& operator=(const TSingleInstance&) = delete;

    // True when another start of this installer holds the mutex.
    bool OtherIsRunning() const { return other_; }
    // Brings the other start's frontmost window (a message box, the progress
    // window, the main window) to the front; nothing when it has none yet.
    void ShowOther() const;
    // Marks the main window of this start, for a later one to find.
    void MarkMainWindow(HWND window) const;

private:
    std::wstring name_;
    HANDLE mutex_ = nullptr;
    bool other_ = false;
};

}  // namespace lh::ui
