/*
 * Builds the path window and links its buttons to the other windows. Create must come first, since
 * the text methods use its edit box. Browse disables this window while the chooser shows; Ok
 * stores the text and starts the run.
 */
#include <windows.h>

#include "ui/path_window.h"

#include "ui/dir_chooser.h"
#include "ui/main_window.h"
#include "ui/texts.h"

namespace lh::ui {

void TPathWindow::Create(HWND owner) {
    CreateForm({"", 400, 88, false}, owner);
    // Window order is tab order; the label's accelerator moves to the next
    // control, the edit box.
    AddLabel({8, 8, 93, 13}, kTextPathLabel);
    pathEdit_ = AddEdit({10, 24, 385, 21});
    AddButton({10, 56, 75, 25}, kTextBrowse, [this] { OnBrowseClick(); });
    AddButton({320, 56, 75, 25}, kTextCancelPath, [this] { OnCancelClick(); });
    AddButton({240, 56, 75, 25}, kTextOk, [this] { OnOkClick(); });
}

void TPathWindow::SetPathText(const std::wstring& text) { SetWindowTextW(pathEdit_, text.c_str()); }

std::wstring TPathWindow::PathText() const { return WindowText(pathEdit_); }

void TPathWindow::OnBrowseClick() {
    SetEnabled(false);
    dirChooser_.Show();
}

void TPathWindow::OnCancelClick() {
    // Enabled before this window hides: Windows cannot activate a disabled owner and could bring
    // another program forward instead.
    mainWindow_.SetEnabled(true);
    Hide();
}

void TPathWindow::OnOkClick() {
    state_.gameDirectory = PathText();
    if (state_.gameDirectory.empty()) return;
    state_.directoryTyped = true;
    mainWindow_.SetEnabled(true);
    Hide();
    mainWindow_.StartRun();
}

}  // namespace lh::ui
