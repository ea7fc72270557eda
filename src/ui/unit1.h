// TForm1, the main window: built from the payload's HEAD stream at start-up,
// it offers Install, Exit and an optional Info button, as push buttons or as
// pictures that light up under the pointer. Install finds the game directory
// (registry or the path-entry window) and runs the patch; the patch run's
// window side (progress window, result message, end of the program) is here.
//
// Unit1 also holds the program's state: the work stream, the game path and
// the HEAD flags.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "payload/container.h"
#include "payload/head_stream.h"
#include "ui/win_base.h"

namespace lh::ui {

extern std::unique_ptr<TMemoryStream> WorkStream;
// The location string from HEAD, then the game directory.
extern std::string GamePath;
extern int16_t PathMode;
// One HEAD byte each in the low byte; on when nonzero.
extern uint32_t ShowInfo;
extern uint32_t GraphicButtons;
extern uint32_t TransparentButtons;

// Thrown to end the program with the given exit code before the message loop.
struct TExitProgram {
    int code;
};

class TForm1 final : public TForm {
public:
    // Creates the window hidden with its design settings, then runs
    // FormCreate. Throws TExitProgram{1} for a damaged payload; any other
    // failure of FormCreate propagates with what was applied so far.
    void Create();
    void ApplyPatch();

private:
    void FormCreate();
    void ApplyHead(const THead& head);
    void KonecTClick();
    void InstTClick();
    void Image1MouseMove(int x, int y);
    [[noreturn]] void PayloadCorrupt();
    void OnCloseRequest() override;

    TPicture* Image1 = nullptr;
    TPicture* InfoG = nullptr;
    TPicture* InstG = nullptr;
    TPicture* KonecG = nullptr;
    HWND InstT = nullptr;
    HWND KonecT = nullptr;
    HWND InfoT = nullptr;
    TRectDesign instBounds_{16, 96, 75, 25};
    TRectDesign konecBounds_{16, 128, 75, 25};
    TRectDesign infoBounds_{16, 64, 75, 25};
    TLumStreams FS;
};

extern TForm1* Form1;

}  // namespace lh::ui
