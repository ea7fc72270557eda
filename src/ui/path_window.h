// TPathWindow, the path window: an edit box for the game directory, Browse
// (the directory chooser), Cancel and Ok. Ok hands a non-empty text to the
// patch run unchanged, as the state's game directory. The text is UTF-16, as
// the player typed or chose it.
#pragma once

#include <string>

#include "ui/installer_state.h"
#include "ui/win_base.h"

namespace lh::ui {

class TDirChooser;
class TMainWindow;

class TPathWindow final : public TForm {
public:
    // The windows are only held here; they must outlive this one.
    TPathWindow(TInstallerState& state, TMainWindow& mainWindow, TDirChooser& dirChooser)
        : state_(state), mainWindow_(mainWindow), dirChooser_(dirChooser) {}

    // Owned by the main window.
    void Create(HWND owner);
    void SetPathText(const std::wstring& text);
    std::wstring PathText() const;

private:
    void OnBrowseClick();
    void OnCancelClick();
    void OnOkClick();

    TInstallerState& state_;
    TMainWindow& mainWindow_;
    TDirChooser& dirChooser_;
    HWND pathEdit_ = nullptr;
};

}  // namespace lh::ui
