// The installer's entry: creates the four windows in order, shows the main
// window and runs the message loop. No command line, no console.
#include <windows.h>

#include <commctrl.h>

#include "ui/unit1.h"
#include "ui/unit2.h"
#include "ui/unit3.h"
#include "ui/unit4.h"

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

int Run() {
    using namespace lh::ui;
    TForm1 form1;
    TForm2 form2;
    TForm3 form3;
    TForm4 form4;
    Form1 = &form1;
    Form2 = &form2;
    Form3 = &form3;
    Form4 = &form4;
    try {
        form1.Create();
    } catch (const TExitProgram&) {
        throw;
    } catch (const std::exception& e) {
        // Start-up goes on with whatever the main window got so far.
        ShowExceptionBox(e.what());
    }
    form2.Create();
    form3.Create();
    form4.Create();
    form1.Show();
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
