// TProgressWindow, the progress window: the full path of the game file being written
// and the percentage of the patch done, as the position of a segmented bar
// (0 to 100; there is no percentage text).
//
// The engine runs on a worker thread (patch_run.h); its progress calls reach
// this window on the window thread, in their order and with their values, a
// batch at a time. An update repaints the window before it returns, so what a
// batch shows is painted as it goes, not only at its end.
//
// A forced repaint costs about as much as writing a small record (some 1.5 ms
// under Wine), and most records of a patch made of many small ones leave the
// bar where it stands. So a new path or a moved bar is painted at once, and an
// update that changes nothing on the window repaints it only when
// kRepaintIntervalMs have passed since it was last painted: what the window
// shows is never older than that, and the last position (100 after a whole
// patch) is always painted.
#pragma once

#include <windows.h>

#include <string>

#include "patch/patch_engine.h"
#include "ui/win_base.h"

namespace lh::ui {

class TProgressWindow final : public TForm, public TProgress {
public:
    static constexpr DWORD kRepaintIntervalMs = 50;

    // Owned by the main window.
    void Create(HWND owner);
    // Empty again: no path, the bar at 0 (for a run after another).
    void Reset();
    // path is the engine's, in the file layer's wide form.
    void ShowCurrentFile(const std::string& path) override;
    void ShowPercent(int value) override;

private:
    void Repaint();

    HWND fileText_ = nullptr;
    HWND progressBar_ = nullptr;
    DWORD lastRepaint_ = 0;  // GetTickCount of the last forced repaint
};

}  // namespace lh::ui
