// TMainWindow, the main window: built from the payload's HEAD stream at
// start-up, it offers Install, Exit and an optional Info button, as push
// buttons or as pictures that light up under the pointer. Install finds the
// game directory (registry or the path window) and runs the patch; the patch
// run's window side (progress window, result messages, another choice or the
// end of the program, the exit code) is here.
//
// The run itself (the version check and the records) goes on a worker thread
// (patch_run.h) while this window's thread keeps answering messages. Nothing
// the player does stops it half way: this window is disabled, the progress
// window has no control, a close request is ignored and the session's end is
// refused until the run is over.
//
// It loads the payload into the installer's state and hands HEAD's pictures to
// the widget layer; the payload layer reads the bytes, this window only applies
// what it read.
#pragma once

#include "payload/head_stream.h"
#include "ui/installer_state.h"
#include "ui/own_payload.h"
#include "ui/patch_run.h"
#include "ui/win_base.h"

namespace lh::ui {

// The installer's exit codes, the same as lhpatch apply's: patched (or left
// with Exit before patching), a damaged installer, a game of another version,
// an installation error.
inline constexpr int kExitPatched = 0;
inline constexpr int kExitDamaged = 1;
inline constexpr int kExitRefused = 3;
inline constexpr int kExitInstallError = 4;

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
    // payload and applies HEAD. Throws TExitProgram{kExitDamaged} for a
    // damaged payload; any other failure of HEAD propagates with what was
    // applied so far.
    void Create();
    // Starts the patch run against the state's game directory; its end
    // shows the outcome and ends the program, or gives the player another
    // choice (another directory in the path mode, Retry for a file in use).
    void StartRun();

private:
    void LoadPayload();
    void ApplyHead(const THead& head);
    void ApplyField(const THead& head, THeadField field);
    void PlaceButtonPictures(bool transparent);
    [[noreturn]] void ExitOnCorruptPayload();
    void OnBackgroundMouseMove(int x, int y);
    void OnInstallClick();
    // The path window over this disabled one, offering a directory.
    void AskForDirectory(const std::wstring& offered);
    void OnExitClick();
    void OnCloseRequest() override;
    LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    void DeliverProgress();
    void OnRunEnded(TRunEnd end);
    void ChooseAgain();
    void BackToMainWindow();
    void EndProgram(int exitCode);

    TInstallerState& state_;
    TPathWindow& pathWindow_;
    TProgressWindow& progressWindow_;
    TPatchRun run_;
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
