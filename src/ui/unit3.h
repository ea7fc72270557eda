// TForm3, the path-entry window: an edit box for the game directory, Browse
// (the directory chooser), Cancel and Ok. Ok hands a non-empty text to the
// patch run unchanged.
#pragma once

#include <string>

#include "ui/win_base.h"

namespace lh::ui {

class TForm3 final : public TForm {
public:
    void Create();
    // Edit1's text, 8-bit in the system code page.
    void SetPathText(const std::string& text);
    std::string PathText() const;

private:
    void Button1Click();
    void Button2Click();
    void Button3Click();

    HWND Label1 = nullptr;
    HWND Edit1 = nullptr;
};

extern TForm3* Form3;

}  // namespace lh::ui
