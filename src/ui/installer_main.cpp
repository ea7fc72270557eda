// The installer's entry: makes the program's state and its four windows,
// creates the windows in order, shows the main window and runs the message
// loop. No command line, no console.
#include <windows.h>

#include <commctrl.h>

#include "ui/dir_chooser.h"
#include "ui/installer_state.h"
#include "ui/main_window.h"
#include "ui/path_window.h"
#include "ui/progress_window.h"

namespace {

// The installer blocks its message loop for the whole patch run; a ghost
// window would let the user "close" it half way.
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

int Run() {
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
    installer.mainWindow.Show();
    RunMessageLoop();
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // No "insert a disk" box when the directory chooser meets an empty drive.
    SetErrorMode(SEM_FAILCRITICALERRORS);
    DisableGhosting();
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    try {
        return Run();
    } catch (const lh::ui::TExitProgram& exit) {
        return exit.code;
    } catch (const std::exception& e) {
        lh::ui::ShowExceptionBox(e.what());
        return 0;
    }
}
