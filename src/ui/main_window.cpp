#include <windows.h>

#include "ui/main_window.h"

#include "base/corrupt_file.h"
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
    throw TExitProgram{1};
}

void TMainWindow::LoadPayload() {
    try {
        LoadOwnPayload(ExecutablePath(), state_.payload);
    } catch (const ECorruptFile&) {
        ExitOnCorruptPayload();
    } catch (const EStreamError&) {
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
            SetCaptionAnsi(head.caption);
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
            SetWindowTextA(installButton_, head.instCaption.c_str());
            break;
        case F::InstRect:
            installBounds_ = BoundsOf(head.instRect);
            SetButton(installButton_, installBounds_);
            break;
        case F::KonecCaption:
            SetWindowTextA(exitButton_, head.konecCaption.c_str());
            break;
        case F::KonecRect:
            exitBounds_ = BoundsOf(head.konecRect);
            SetButton(exitButton_, exitBounds_);
            break;
        case F::InfoCaption:
            SetWindowTextA(infoButton_, head.infoCaption.c_str());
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

void TMainWindow::OnExitClick() { PostQuitMessage(0); }

void TMainWindow::OnCloseRequest() { PostQuitMessage(0); }

// Each Install uses the location up. The path window offers it once: after
// Cancel, Install opens an empty box. A lookup after a failed one reads what
// the failed one left: nothing after a missing value, the bare key path after
// a value of the wrong type (the registry's error leaves this function there).
void TMainWindow::OnInstallClick() {
    if (state_.askForPath) {
        pathWindow_.SetPathText(state_.location);
        state_.location.clear();
        SetEnabled(false);
        pathWindow_.Show();
        return;
    }
    const TRegistryLocation where = SplitRegistryLocation(state_.location);
    state_.location = where.keyPath;
    state_.gameDirectory = ReadRegString(HKEY_LOCAL_MACHINE, where.keyPath, where.valueName, "");
    if (state_.gameDirectory.empty()) {
        state_.gameDirectory = ReadRegString(HKEY_CURRENT_USER, where.keyPath, where.valueName, "");
    }
    if (state_.gameDirectory.empty()) {
        state_.location.clear();
        ShowWarning(kTextNotInstalled);
        return;
    }
    RunPatch();
}

void TMainWindow::RunPatch() {
    SetEnabled(false);
    progressWindow_.Show();
    progressWindow_.RepaintNow();
    // The engine reads CRC and DATA through a work stream of its own.
    switch (ApplyOwnPayload(state_.payload, state_.gameDirectory, progressWindow_)) {
        case TPatchOutcome::Refused:
            ShowError(kMsgNotSupported, progressWindow_.Handle());
            break;
        case TPatchOutcome::Success:
            ShowInformation(kMsgPatchDone, progressWindow_.Handle());
            break;
        case TPatchOutcome::InstallError:
        case TPatchOutcome::FileInUse:
            ShowError(kMsgInstallErrorRestored, progressWindow_.Handle());
            break;
        case TPatchOutcome::InstallErrorNotRestored:
            ShowError(kMsgInstallError, progressWindow_.Handle());
            break;
    }
    // End sequence: one patch run per start.
    progressWindow_.Hide();
    SetEnabled(true);
    EnableWindow(installButton_, FALSE);
    installPicture_->SetEnabled(false);
    PostQuitMessage(0);
}

}  // namespace lh::ui
