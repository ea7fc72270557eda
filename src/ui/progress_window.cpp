#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "ui/progress_window.h"

#include "ui/own_payload.h"
#include "ui/texts.h"

namespace lh::ui {

namespace {
constexpr int kBarMax = 100;
}

void TProgressWindow::Create(HWND owner) {
    CreateForm({kTextProgressCaption, 496, 47, false}, owner);
    fileText_ = AddStaticText(8, 7);
    progressBar_ = AddProgressBar({8, 24, 481, 16});
    // As if painted an interval ago: the first update repaints.
    lastRepaint_ = GetTickCount() - kRepaintIntervalMs;
}

void TProgressWindow::Reset() {
    SetAutoSizeText(fileText_, std::wstring());
    SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
}

void TProgressWindow::Repaint() {
    RepaintNow();
    lastRepaint_ = GetTickCount();
}

void TProgressWindow::ShowCurrentFile(const std::string& path) {
    // A long path runs past the window's edge; the window keeps its size.
    SetAutoSizeText(fileText_, PathShown(path));
    Repaint();
}

void TProgressWindow::ShowPercent(int value) {
    // The bar clamps to its range; clamped here too, so that the position it
    // returns (the one before) compares with the one it now shows. Any moved
    // position counts as a change: Wine draws the bar to the pixel (a step of
    // 1 moves its edge by almost five), and which steps add a whole segment on
    // Windows depends on the system's drawing, which is not guessed here.
    value = std::clamp(value, 0, kBarMax);
    const LRESULT before = SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(value), 0);
    // Unsigned difference of tick counts: right across the 49.7-day wrap.
    if (before != value || GetTickCount() - lastRepaint_ >= kRepaintIntervalMs) Repaint();
}

}  // namespace lh::ui
