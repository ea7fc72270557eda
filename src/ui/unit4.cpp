#include <windows.h>

#include <commctrl.h>

#include <algorithm>

#include "ui/unit4.h"

#include "ui/texts.h"
#include "ui/unit1.h"

namespace lh::ui {

TForm4* Form4 = nullptr;

namespace {
constexpr int kBarMax = 100;
}

void TForm4::Create() {
    CreateForm({kTextProgressCaption, 496, 47, false}, Form1->Handle());
    StaticText1 = AddStaticText(8, 7);
    ProgressBar2 = AddProgressBar({8, 24, 481, 16});
    // As if painted an interval ago: the first update repaints.
    lastRepaint_ = GetTickCount() - kRepaintIntervalMs;
}

void TForm4::Repaint() {
    RepaintNow();
    lastRepaint_ = GetTickCount();
}

void TForm4::ShowCurrentFile(const std::string& path) {
    // A long path runs past the window's edge; the window keeps its size.
    SetAutoSizeText(StaticText1, path);
    Repaint();
}

void TForm4::ShowPercent(int value) {
    // The bar clamps to its range; clamped here too, so that the position it
    // returns (the one before) compares with the one it now shows. Any moved
    // position counts as a change: Wine draws the bar to the pixel (a step of
    // 1 moves its edge by almost five), and which steps add a whole segment on
    // Windows depends on the system's drawing, which is not guessed here.
    value = std::clamp(value, 0, kBarMax);
    const LRESULT before = SendMessageW(ProgressBar2, PBM_SETPOS, static_cast<WPARAM>(value), 0);
    // Unsigned difference of tick counts: right across the 49.7-day wrap.
    if (before != value || GetTickCount() - lastRepaint_ >= kRepaintIntervalMs) Repaint();
}

}  // namespace lh::ui
