// The installer's entry: makes sure it is the only start of this installer,
// makes the program's state and its four windows, creates the windows in
// order, shows the main window and runs the message loop, whose end gives the
// exit code. No command line, no console.
#include <windows.h>

#include <commctrl.h>

#include "ui/dir_chooser.h"
#include "ui/installer_state.h"
#include "ui/main_window.h"
#include "ui/path_window.h"
#include "ui/progress_window.h"
#include "ui/single_instance.h"

namespace {

// A ghost window (the system's stand-in for one that does not answer) would
// let the user "close" the installer half way; the window thread keeps
// answering during a run, so one should never be needed, and none is made.
void DisableGhosting() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (user32 == nullptr) return;
    FARPROC proc = GetProcAddress(user32, "DisableProcessWindowsGhosting");
    if (proc == nullptr) return;  // before XP
    using TDisable = void(WINAPI*)();
    reinterpret_cast<TDisable>(reinterpret_cast<void*>(proc))();
}

// The state and the windows, each window holding what it talks to. A window
// may hold one declared after it: it is used only once all are created. The
// windows go in reverse order, the main window last.
struct TInstaller {
    lh::ui::TInstallerState state;
    lh::ui::TMainWindow mainWindow{state, pathWindow, progressWindow};
    lh::ui::TDirChooser dirChooser{pathWindow};
    lh::ui::TPathWindow pathWindow{state, mainWindow, dirChooser};
    lh::ui::TProgressWindow progressWindow;
};

int Run(const lh::ui::TSingleInstance& instance) {
    using namespace lh::ui;
    TInstaller installer;
    try {
        installer.mainWindow.Create();
    } catch (const TExitProgram&) {
        throw;
    } catch (const std::exception& e) {
        // Start-up goes on with whatever the main window got so far.
        ShowExceptionBox(e.what());
    }
    // The other windows lie above the main one, whatever the system activates.
    const HWND owner = installer.mainWindow.Handle();
    installer.dirChooser.Create(owner);
    installer.pathWindow.Create(owner);
    installer.progressWindow.Create(owner);
    instance.MarkMainWindow(owner);
    installer.mainWindow.Show();
    return RunMessageLoop();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // No "insert a disk" box when the directory chooser meets an empty drive.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    DisableGhosting();
    try {
        // A second start of the same installer only shows the first one.
        const lh::ui::TSingleInstance instance;
        if (instance.OtherIsRunning()) {
            instance.ShowOther();
            return lh::ui::kExitPatched;
        }
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&controls);
        return Run(instance);
    } catch (const lh::ui::TExitProgram& exit) {
        return exit.code;
    } catch (const std::exception& e) {
        lh::ui::ShowExceptionBox(e.what());
        return 0;
    }
}
