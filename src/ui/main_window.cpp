#include <windows.h>

#include "ui/main_window.h"

#include "base/corrupt_file.h"
#include "payload/text_cp1250.h"
#include "texts/outcome_texts.h"
#include "ui/own_payload.h"
#include "ui/path_window.h"
#include "ui/progress_window.h"
#include "ui/registry_win32.h"
#include "ui/texts.h"

namespace lh::ui {
namespace {

void SetButton(HWND button, const TRectDesign& r) {
    SetWindowPos(button, nullptr, r.left, r.top, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
}

TRectDesign BoundsOf(const THeadRect& r) { return {r.left, r.top, r.width, r.height}; }

void SetText(HWND window, const std::string& cp1250) {
    SetWindowTextW(window, Cp1250ToUtf16(cp1250).c_str());
}

// The worker's end of the run, and the timer that hands its progress calls
// over. The timer's period is the system's shortest; each tick hands over
// what came for at most kDeliverBudgetMs, so the window thread is never away
// from its messages for longer than that.
constexpr UINT kMsgRunDone = WM_APP + 1;
constexpr UINT_PTR kDeliverTimer = 1;
constexpr UINT kDeliverIntervalMs = 10;
constexpr DWORD kDeliverBudgetMs = 25;

std::wstring InUseText(const std::string& path) {
    return Cz(kTextInUseBefore) + PathShown(path) + Cz(kTextInUseAfter);
}

// The picture as the widget layer draws it; it refers to HEAD's bytes.
TPictureData PictureOf(const THeadPicture& p) {
    return {p.info, p.bits, p.width, p.height, p.core, p.fullBitsSize};
}

}  // namespace

void TMainWindow::Create() {
    CreateForm({"Cpt", 211, 181, true});
    background_ = &AddPicture({0, 0, 161, 49}, true);
    background_->onMouseMove = [this](int x, int y) { OnBackgroundMouseMove(x, y); };
    infoPicture_ = &AddPicture({120, 64, 33, 25}, false);
    installPicture_ = &AddPicture({120, 96, 33, 25}, false);
    installPicture_->onClick = [this] { OnInstallClick(); };
    exitPicture_ = &AddPicture({120, 128, 33, 25}, false);
    exitPicture_->onClick = [this] { OnExitClick(); };
    installButton_ = AddButton(installBounds_, "Inst", [this] { OnInstallClick(); });
    exitButton_ = AddButton(exitBounds_, "Konec", [this] { OnExitClick(); });
    infoButton_ = AddButton(infoBounds_, "Info", {});
    LoadPayload();
}

void TMainWindow::ExitOnCorruptPayload() {
    ShowError(kTextCorrupt);
    throw TExitProgram{kExitDamaged};
}

void TMainWindow::LoadPayload() {
    try {
        LoadOwnPayload(ExecutablePath(), state_.payload);
    } catch (const ECorruptFile&) {
        ExitOnCorruptPayload();
    } catch (const EStreamError&) {
        ExitOnCorruptPayload();
    }
    try {
        state_.places = OwnGamePlaces(state_.payload);
    } catch (const ECorruptFile&) {
        ExitOnCorruptPayload();
    }
    THead head;
    {
        TMemoryStream headStream;
        state_.payload.GetStream("HEAD", headStream);
        try {
            head = ReadHead(headStream);
        } catch (const ECorruptFile&) {
            // HEAD is too short for its own fields: the payload is damaged.
            ExitOnCorruptPayload();
        }
    }
    ApplyHead(head);
}

// Applies the fields in the order they were read. A picture that failed ends
// the work there, as if the failure had been raised while reading it: the
// window keeps what was applied and its design size.
void TMainWindow::ApplyHead(const THead& head) {
    for (const THeadField field : head.read) ApplyField(head, field);
    if (!head.error.empty()) throw EStreamError(head.error);

    if (pictureButtons_) {
        ShowWindow(infoButton_, SW_HIDE);
        ShowWindow(installButton_, SW_HIDE);
        ShowWindow(exitButton_, SW_HIDE);
    } else {
        ShowWindow(infoButton_, showInfo_ ? SW_SHOWNA : SW_HIDE);
    }
    // 4 and 24 are the frame and caption bar the pictures are drawn for.
    SetOuterSize(background_->Width() + 4, background_->Height() + 24);
}

void TMainWindow::ApplyField(const THead& head, THeadField field) {
    using F = THeadField;
    switch (field) {
        case F::PathMode:
            state_.askForPath = head.pathMode != 0;
            break;
        case F::Caption:
            SetCaption(Cp1250ToUtf16(head.caption));
            break;
        case F::MainPicture:
            background_->Load(PictureOf(head.mainPicture));
            break;
        case F::Path:
            state_.location = head.path;
            break;
        case F::ShowInfo:
            showInfo_ = head.showInfo != 0;
            break;
        case F::GraphicButtons:
            pictureButtons_ = head.graphicButtons != 0;
            break;
        case F::InstCaption:
            SetText(installButton_, head.instCaption);
            break;
        case F::InstRect:
            installBounds_ = BoundsOf(head.instRect);
            SetButton(installButton_, installBounds_);
            break;
        case F::KonecCaption:
            SetText(exitButton_, head.konecCaption);
            break;
        case F::KonecRect:
            exitBounds_ = BoundsOf(head.konecRect);
            SetButton(exitButton_, exitBounds_);
            break;
        case F::InfoCaption:
            SetText(infoButton_, head.infoCaption);
            break;
        case F::InfoRect:
            infoBounds_ = BoundsOf(head.infoRect);
            SetButton(infoButton_, infoBounds_);
            break;
        case F::InfoPicture:
            infoPicture_->Load(PictureOf(head.infoPicture));
            break;
        case F::InstPicture:
            installPicture_->Load(PictureOf(head.instPicture));
            break;
        case F::KonecPicture:
            exitPicture_->Load(PictureOf(head.konecPicture));
            break;
        case F::TransparentButtons:
            PlaceButtonPictures(head.transparentButtons != 0);
            break;
    }
}

// Each picture button lies over its push button's corner; the Info picture
// moves even without Info, to the Info button's design corner.
void TMainWindow::PlaceButtonPictures(bool transparent) {
    infoPicture_->MoveTo(infoBounds_.left, infoBounds_.top);
    installPicture_->MoveTo(installBounds_.left, installBounds_.top);
    exitPicture_->MoveTo(exitBounds_.left, exitBounds_.top);
    infoPicture_->SetTransparent(transparent);
    installPicture_->SetTransparent(transparent);
    exitPicture_->SetTransparent(transparent);
}

void TMainWindow::OnBackgroundMouseMove(int x, int y) {
    if (!pictureButtons_) return;
    enum { kNone, kInfo, kInstall, kExit } zone = kNone;
    if (infoPicture_->Contains(x, y)) zone = kInfo;
    if (installPicture_->Contains(x, y)) zone = kInstall;
    if (exitPicture_->Contains(x, y)) zone = kExit;
    infoPicture_->SetVisible(zone == kInfo && showInfo_);
    installPicture_->SetVisible(zone == kInstall);
    exitPicture_->SetVisible(zone == kExit);
}

void TMainWindow::OnExitClick() { PostQuitMessage(kExitPatched); }

void TMainWindow::OnCloseRequest() {
    if (!run_.Active()) PostQuitMessage(kExitPatched);
}

// Each Install in the path mode uses the location up: the path window offers
// it once, and after Cancel Install opens an empty box, or the directory of a
// run that gave the choice back (Cancel of a file in use). A registry lookup
// that fails uses HEAD's location up too: a lookup after a failed one reads
// what the failed one left, nothing after a missing value, the bare key path
// after a value of the wrong type (the registry's error leaves this function
// there). A lookup that finds the game leaves the location whole, for an
// Install after a Cancel. The EXT stream's places are read first, every time.
void TMainWindow::OnInstallClick() {
    if (run_.Active()) return;
    if (state_.askForPath) {
        AskForDirectory(state_.location.empty() ? state_.gameDirectory
                                                : Cp1250ToUtf16(state_.location));
        state_.location.clear();
        return;
    }
    const std::string location = state_.location;
    const TRegistryLocation where = SplitRegistryLocation(location);
    state_.location = where.keyPath;
    const std::wstring directory = FindGameInRegistry(state_.places.places, where);
    if (directory.empty()) {
        state_.location.clear();
        if (state_.places.askWhenMissing) {
            AskForDirectory(state_.gameDirectory.empty()
                                ? Cp1250ToUtf16(state_.places.offeredDirectory)
                                : state_.gameDirectory);
        } else {
            ShowWarning(kTextNotInstalled);
        }
        return;
    }
    state_.location = location;
    state_.gameDirectory = directory;
    state_.directoryTyped = false;
    StartRun();
}

void TMainWindow::AskForDirectory(const std::wstring& offered) {
    pathWindow_.SetPathText(offered);
    SetEnabled(false);
    pathWindow_.Show();
}

void TMainWindow::StartRun() {
    SetEnabled(false);
    progressWindow_.Reset();
    progressWindow_.Show();
    progressWindow_.RepaintNow();
    run_.Start(state_.payload, CorePath(state_.gameDirectory), Handle(), kMsgRunDone);
    SetTimer(Handle(), kDeliverTimer, kDeliverIntervalMs, nullptr);
}

LRESULT TMainWindow::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_TIMER:
            if (wParam != kDeliverTimer) break;
            DeliverProgress();
            return 0;
        case kMsgRunDone:
            DeliverProgress();
            return 0;
        case WM_QUERYENDSESSION:
            // A run left half way would leave the game half patched.
            if (run_.Active()) return FALSE;
            break;
        default:
            break;
    }
    return TForm::HandleMessage(message, wParam, lParam);
}

// The end message may come after a timer tick has already handed the end
// over; it then finds no run.
void TMainWindow::DeliverProgress() {
    if (!run_.Active() || !run_.Deliver(progressWindow_, kDeliverBudgetMs)) return;
    KillTimer(Handle(), kDeliverTimer);
    OnRunEnded(run_.End());
}

// The messages lie over the progress window, which keeps the last file and
// percentage behind them.
void TMainWindow::OnRunEnded(TRunEnd end) {
    const HWND over = progressWindow_.Handle();
    switch (end.kind) {
        case TRunEndKind::Patched:
            ShowInformation(kMsgPatchDone, over);
            EndProgram(kExitPatched);
            return;
        case TRunEndKind::Refused:
            ShowError(kMsgNotSupported, over);
            if (state_.directoryTyped) {
                ChooseAgain();
            } else {
                EndProgram(kExitRefused);
            }
            return;
        case TRunEndKind::InUse:
            if (end.gameAsBefore) {
                if (AskRetry(InUseText(end.path), over)) {
                    StartRun();
                } else {
                    BackToMainWindow();
                }
                return;
            }
            // Stopped and not put back: trying again would find a game of
            // another version. The player learns which program to end, then
            // that the installation failed.
            ShowError(InUseText(end.path), over);
            ShowError(kMsgInstallError, over);
            EndProgram(kExitInstallError);
            return;
        case TRunEndKind::InstallError:
            ShowError(end.gameAsBefore ? kMsgInstallErrorRestored : kMsgInstallError, over);
            EndProgram(kExitInstallError);
            return;
        case TRunEndKind::Damaged:
            ShowError(kTextCorrupt, over);
            EndProgram(kExitDamaged);
            return;
    }
}

// The path mode after a refusal: the path window again, with the directory
// that was refused, for the player to correct or to choose another.
void TMainWindow::ChooseAgain() {
    progressWindow_.Hide();
    pathWindow_.SetPathText(state_.gameDirectory);
    pathWindow_.Show();
}

void TMainWindow::BackToMainWindow() {
    progressWindow_.Hide();
    SetEnabled(true);
    SetForegroundWindow(Handle());
}

// End sequence: the main window as it was, Install disabled, and the end of
// the message loop with the run's exit code.
void TMainWindow::EndProgram(int exitCode) {
    progressWindow_.Hide();
    SetEnabled(true);
    EnableWindow(installButton_, FALSE);
    installPicture_->SetEnabled(false);
    PostQuitMessage(exitCode);
}

}  // namespace lh::ui
