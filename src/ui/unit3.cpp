/*
 * Lets the user confirm or change the game directory while Form1 is disabled; Ok stores the text
 * in the shared GamePath and calls Form1's ApplyPatch, while Cancel just returns to Form1.
 */
#include <windows.h>

#include "ui/unit3.h"

#include "ui/texts.h"
#include "ui/unit1.h"
#include "ui/unit2.h"

namespace lh::ui {

TForm3* Form3 = nullptr;

void TForm3::Create() {
    CreateForm({"", 400, 88, false}, Form1->Handle());
    // Window order is tab order; the label's accelerator moves to the next
    // control, Edit1.
    Label1 = AddLabel({8, 8, 93, 13}, kTextPathLabel);
    Edit1 = AddEdit({10, 24, 385, 21});
    AddButton({10, 56, 75, 25}, kTextBrowse, [this] { Button1Click(); });
    AddButton({320, 56, 75, 25}, kTextCancelPath, [this] { Button2Click(); });
    AddButton({240, 56, 75, 25}, kTextOk, [this] { Button3Click(); });
}

void TForm3::SetPathText(const std::string& text) { SetWindowTextA(Edit1, text.c_str()); }

std::string TForm3::PathText() const {
    const int length = GetWindowTextLengthA(Edit1);
    // One extra byte for the terminating zero; the resize below trims the text to what was really
    // copied.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const int got = GetWindowTextA(Edit1, text.data(), length + 1);
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

void TForm3::Button1Click() {
    SetEnabled(false);
    Form2->Show();
}

void TForm3::Button2Click() {
    // Form1 is enabled before this window hides, so that the system can activate it next.
    Form1->SetEnabled(true);
    Hide();
}

void TForm3::Button3Click() {
    GamePath = PathText();
    // With an empty text the window stays open and Form1 stays disabled.
    if (GamePath.empty()) return;
    Form1->SetEnabled(true);
    Hide();
    Form1->ApplyPatch();
}

}  // namespace lh::ui
