// TForm4, the progress window: the full path of the game file being written
// and the percentage of the patch done. Both updates repaint the window before
// they return, since the message loop does not run during a patch.
#pragma once

#include <string>

#include "ui/core_link.h"
#include "ui/win_base.h"

namespace lh::ui {

class TForm4 final : public TForm, public TProgress {
public:
    void Create();
    void ShowCurrentFile(const std::string& path) override;
    void ShowPercent(int value) override;

private:
    HWND StaticText1 = nullptr;
    HWND ProgressBar2 = nullptr;
};

extern TForm4* Form4;

}  // namespace lh::ui
