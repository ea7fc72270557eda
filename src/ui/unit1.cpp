/*
 * Runs the main window from start-up to the end of the program. Creation builds the controls,
 * reads HEAD from the executable's own payload and applies its fields to the window and the shared
 * globals. A click on the install control then turns GamePath from a location string into a
 * directory, through the registry or through Form3, and once there is one ApplyPatch runs the
 * patch behind Form4. ApplyPatch finishes by posting the quit message that ends the message loop.
 */
#include <windows.h>

#include "ui/unit1.h"

#include "base/corrupt_file.h"
#include "texts/outcome_texts.h"
#include "ui/core_link.h"
#include "ui/registry_win32.h"
#include "ui/texts.h"
#include "ui/unit3.h"
#include "ui/unit4.h"

namespace lh::ui {

std::unique_ptr<TMemoryStream> WorkStream;
std::string GamePath;
int16_t PathMode = 0;
uint32_t ShowInfo = 0;
uint32_t GraphicButtons = 0;
uint32_t TransparentButtons = 0;
TForm1* Form1 = nullptr;

namespace {

constexpr size_t kMaxValueName = 255;

// SWP_NOZORDER matters here: window order is tab order, so moving a button must not restack it.
void SetButton(HWND button, const TRectDesign& r) {
    SetWindowPos(button, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

TRectDesign BoundsOf(const THeadRect& r) { return {r.left, r.top, r.width, r.height}; }

}  // namespace

void TForm1::Create() {
    CreateForm({"Cpt", 211, 181, true});
    Image1 = &AddPicture({0, 0, 161, 49}, true);
    // The handler gets coordinates relative to Image1 but tests them with Contains, which works on
    // client coordinates. The two agree because Image1 sits at 0, 0.
    Image1->onMouseMove = [this](int x, int y) { Image1MouseMove(x, y); };
    // The small pictures are added after Image1, so they are painted over it and found first by
    // the mouse search. They start hidden until the pointer enters their area.
    InfoG = &AddPicture({120, 64, 33, 25}, false);
    InstG = &AddPicture({120, 96, 33, 25}, false);
    InstG->onClick = [this] { InstTClick(); };
    KonecG = &AddPicture({120, 128, 33, 25}, false);
    KonecG->onClick = [this] { KonecTClick(); };
    InstT = AddButton(instBounds_, "Inst", [this] { InstTClick(); });
    KonecT = AddButton(konecBounds_, "Konec", [this] { KonecTClick(); });
    InfoT = AddButton(infoBounds_, "Info", {});
    // Runs last because ApplyHead writes to the controls and pictures created above.
    FormCreate();
}

void TForm1::PayloadCorrupt() {
    ShowError(kTextCorrupt);
    throw TExitProgram{1};
}

void TForm1::FormCreate() {
    WorkStream = std::make_unique<TMemoryStream>();
    try {
        // FS stays a member after loading, since ApplyPatch later hands it to the patch run.
        LoadOwnPayload(ExecutablePath(), FS);
    } catch (const ECorruptFile&) {
        PayloadCorrupt();
    } catch (const EStreamError&) {
        PayloadCorrupt();
    }
    // An exception from this call is outside both try blocks, so it reaches the caller without the
    // corrupt-payload message.
    FS.GetStream("HEAD", *WorkStream);

    THead head;
    try {
        head = ReadHead(*WorkStream);
    } catch (const ECorruptFile&) {
        // HEAD is too short for its own fields: the payload is damaged.
        PayloadCorrupt();
    }
    // The parsed fields now live in head, so the stream can go before they are applied.
    WorkStream.reset();
    ApplyHead(head);
}

// Applies the fields in the order they were read. A picture that failed ends
// the work there, as if the failure had been raised while reading it: the
// window keeps what was applied and its design size.
void TForm1::ApplyHead(const THead& head) {
    using F = THeadField;
    for (const F field : head.read) {
        switch (field) {
            case F::PathMode:
                PathMode = head.pathMode;
                break;
            case F::Caption:
                SetCaptionAnsi(head.caption);
                break;
            case F::MainPicture:
                // A successful load also changes Image1's size, from which the final window size
                // is taken: a 320 by 200 picture gives an outer size of 324 by 224.
                Image1->Load(head.mainPicture);
                break;
            case F::Path:
                GamePath = head.path;
                break;
            case F::ShowInfo:
                ShowInfo = head.showInfo;
                break;
            case F::GraphicButtons:
                GraphicButtons = head.graphicButtons;
                break;
            case F::InstCaption:
                // The A function takes the bytes as text in the system code page, unlike the
                // built-in texts, which go through Cz.
                SetWindowTextA(InstT, head.instCaption.c_str());
                break;
            case F::InstRect:
                // The bounds are stored as well as applied, because the TransparentButtons case
                // places the picture button from them.
                instBounds_ = BoundsOf(head.instRect);
                SetButton(InstT, instBounds_);
                break;
            case F::KonecCaption:
                SetWindowTextA(KonecT, head.konecCaption.c_str());
                break;
            case F::KonecRect:
                konecBounds_ = BoundsOf(head.konecRect);
                SetButton(KonecT, konecBounds_);
                break;
            case F::InfoCaption:
                SetWindowTextA(InfoT, head.infoCaption.c_str());
                break;
            case F::InfoRect:
                infoBounds_ = BoundsOf(head.infoRect);
                SetButton(InfoT, infoBounds_);
                break;
            case F::InfoPicture:
                InfoG->Load(head.infoPicture);
                break;
            case F::InstPicture:
                InstG->Load(head.instPicture);
                break;
            case F::KonecPicture:
                KonecG->Load(head.konecPicture);
                break;
            case F::TransparentButtons:
                // Relies on the rectangle cases having run first. A rectangle applied after this
                // one would move its push button but leave the picture behind.
                TransparentButtons = head.transparentButtons;
                // Each picture button lies over its push button's corner; InfoG
                // moves even without Info, to InfoT's design corner.
                InfoG->MoveTo(infoBounds_.left, infoBounds_.top);
                InstG->MoveTo(instBounds_.left, instBounds_.top);
                KonecG->MoveTo(konecBounds_.left, konecBounds_.top);
                InfoG->SetTransparent(TransparentButtons != 0);
                InstG->SetTransparent(TransparentButtons != 0);
                KonecG->SetTransparent(TransparentButtons != 0);
                break;
        }
    }
    // Throwing before the code below also means that a GraphicButtons value already applied does
    // not hide the push buttons.
    if (!head.error.empty()) throw EStreamError(head.error);

    // In picture mode all three push buttons go and the pictures appear on mouse moves. Otherwise
    // just InfoT needs a decision, as the other two are visible from creation.
    if (GraphicButtons != 0) {
        ShowWindow(InfoT, SW_HIDE);
        ShowWindow(InstT, SW_HIDE);
        ShowWindow(KonecT, SW_HIDE);
    } else {
        ShowWindow(InfoT, ShowInfo != 0 ? SW_SHOWNA : SW_HIDE);
    }
    // 4 and 24 are the frame and caption bar the pictures are drawn for.
    SetOuterSize(Image1->Width() + 4, Image1->Height() + 24);
}

void TForm1::Image1MouseMove(int x, int y) {
    if (GraphicButtons == 0) return;
    enum { kNone, kInfo, kInstall, kExit } zone = kNone;
    // Where areas overlap the last match wins, so at most one picture is lit: a point in both
    // InfoG and KonecG lights KonecG.
    if (InfoG->Contains(x, y)) zone = kInfo;
    if (InstG->Contains(x, y)) zone = kInstall;
    if (KonecG->Contains(x, y)) zone = kExit;
    // With ShowInfo zero the info area still counts as a zone, so the other two go dark and
    // nothing lights up.
    InfoG->SetVisible(zone == kInfo && ShowInfo != 0);
    InstG->SetVisible(zone == kInstall);
    KonecG->SetVisible(zone == kExit);
}

// Ends RunMessageLoop with exit code 0.
void TForm1::KonecTClick() { PostQuitMessage(0); }

void TForm1::OnCloseRequest() { PostQuitMessage(0); }

void TForm1::InstTClick() {
    // With a nonzero PathMode the user confirms the path in Form3. This window stays disabled
    // until Form3's Cancel or Ok enables it again.
    if (PathMode != 0) {
        Form3->SetPathText(GamePath);
        GamePath.clear();
        SetEnabled(false);
        Form3->Show();
        return;
    }
    // The location string is the key path, a backslash and the value name.
    std::string valueName;
    // Moves characters from the end of GamePath to the front of valueName. "Software\Game\Dir"
    // leaves "Dir" as the name and, after the backslash is dropped, "Software\Game" as the key.
    // Without a backslash the whole string becomes the value name and the key path is empty.
    while (!GamePath.empty() && GamePath.back() != '\\') {
        valueName.insert(valueName.begin(), GamePath.back());
        // Characters enter at the front, so the cut removes the tail: a longer name keeps its
        // first 255 characters.
        if (valueName.size() > kMaxValueName) valueName.resize(kMaxValueName);
        GamePath.pop_back();
    }
    if (!GamePath.empty()) GamePath.pop_back();
    const std::string keyPath = GamePath;
    // The machine-wide key takes precedence; the user's key is asked when the first result is
    // empty. An empty result counts as not found.
    GamePath = ReadRegString(HKEY_LOCAL_MACHINE, keyPath, valueName, "");
    if (GamePath.empty()) GamePath = ReadRegString(HKEY_CURRENT_USER, keyPath, valueName, "");
    if (!GamePath.empty()) {
        ApplyPatch();
    } else {
        ShowWarning(kTextNotInstalled);
    }
}

// Expects GamePath to hold the game directory. It is reached from InstTClick and from Form3's Ok
// button.
void TForm1::ApplyPatch() {
    SetEnabled(false);
    Form4->Show();
    // The message loop does not run during the patch, so the window is painted here before the
    // work starts.
    Form4->RepaintNow();
    // The engine reads CRC and DATA through a work stream of its own.
    switch (RunPatchRun(FS, GamePath, *Form4)) {
        case TPatchOutcome::Refused:
            ShowError(kMsgNotSupported, Form4->Handle());
            break;
        case TPatchOutcome::Success:
            ShowInformation(kMsgPatchDone, Form4->Handle());
            break;
        case TPatchOutcome::InstallError:
            ShowError(kMsgInstallError, Form4->Handle());
            break;
    }
    // End sequence: one patch run per start.
    Form4->Hide();
    SetEnabled(true);
    EnableWindow(InstT, FALSE);
    // InstG calls the same handler as InstT, so both are disabled to keep a click still in the
    // queue from starting a second run.
    InstG->SetEnabled(false);
    PostQuitMessage(0);
}

}  // namespace lh::ui
