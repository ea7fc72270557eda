#include <windows.h>

#include <commctrl.h>

#include "ui/unit4.h"

#include "ui/texts.h"
#include "ui/unit1.h"

namespace lh::ui {

TForm4* Form4 = nullptr;

void TForm4::Create() {
    CreateForm({kTextProgressCaption, 496, 47, false}, Form1->Handle());
    StaticText1 = AddStaticText(8, 7);
    ProgressBar2 = AddProgressBar({8, 24, 481, 16});
}

void TForm4::ShowCurrentFile(const std::string& path) {
    // A long path runs past the window's edge; the window keeps its size.
    SetAutoSizeText(StaticText1, path);
    RepaintNow();
}

void TForm4::ShowPercent(int value) {
    SendMessageW(ProgressBar2, PBM_SETPOS, static_cast<WPARAM>(value), 0);
    RepaintNow();
}

}  // namespace lh::ui
