// TMainWindow, the main window: built from the payload's HEAD stream at
// start-up, it offers Install, Exit and an optional Info button, as push
// buttons or as pictures that light up under the pointer. Install finds the
// game directory (registry or the path window) and runs the patch; the patch
// run's window side (progress window, result message, end of the program) is
// here.
//
// It loads the payload into the installer's state and hands HEAD's pictures to
// the widget layer; the payload layer reads the bytes, this window only applies
// what it read.
#pragma once

#include "payload/head_stream.h"
#include "ui/installer_state.h"
#include "ui/win_base.h"

namespace lh::ui {

class TPathWindow;
class TProgressWindow;

// Thrown to end the program with the given exit code before the message loop.
struct TExitProgram {
    int code;
};

class TMainWindow final : public TForm {
public:
    // The windows are only held here; they must outlive this one.
    TMainWindow(TInstallerState& state, TPathWindow& pathWindow, TProgressWindow& progressWindow)
        : state_(state), pathWindow_(pathWindow), progressWindow_(progressWindow) {}

    // Creates the window hidden with its design settings, then loads the
    // payload and applies HEAD. Throws TExitProgram{1} for a damaged payload;
    // any other failure of HEAD propagates with what was applied so far.
    void Create();
    // Runs the patch against the state's game directory, shows the outcome
    // and ends the program: one patch run per start.
    void RunPatch();

private:
    void LoadPayload();
    void ApplyHead(const THead& head);
    void ApplyField(const THead& head, THeadField field);
    void PlaceButtonPictures(bool transparent);
    [[noreturn]] void ExitOnCorruptPayload();
    void OnBackgroundMouseMove(int x, int y);
    void OnInstallClick();
    void OnExitClick();
    void OnCloseRequest() override;

    TInstallerState& state_;
    TPathWindow& pathWindow_;
    TProgressWindow& progressWindow_;
    // HEAD's flags: the buttons are pictures; there is an Info button.
    bool pictureButtons_ = false;
    bool showInfo_ = false;

    TPicture* background_ = nullptr;  // HEAD's main picture; the window takes its size
    TPicture* infoPicture_ = nullptr;
    TPicture* installPicture_ = nullptr;
    TPicture* exitPicture_ = nullptr;
    HWND installButton_ = nullptr;
    HWND exitButton_ = nullptr;
    HWND infoButton_ = nullptr;
    TRectDesign installBounds_{16, 96, 75, 25};
    TRectDesign exitBounds_{16, 128, 75, 25};
    TRectDesign infoBounds_{16, 64, 75, 25};
};

}  // namespace lh::ui
