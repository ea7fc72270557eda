// TDirChooser, the directory chooser: a drive selector above a directory list.
//
// The list shows the folders from the drive's root down to the current
// directory, then that directory's subdirectories. A double click or Enter
// makes a line current; a single click only highlights it. Choosing a drive
// goes to the directory last current on that drive (at first, the drive's
// current directory). Ok copies the current directory into the path
// window's edit box. Paths are UTF-16 throughout, as the file system gives
// them.
#pragma once

#include <string>
#include <vector>

#include "ui/win_base.h"

namespace lh::ui {

class TPathWindow;

class TDirChooser final : public TForm {
public:
    // The path window is only held here; it must outlive this one.
    explicit TDirChooser(TPathWindow& pathWindow) : pathWindow_(pathWindow) {}

    // Owned by the main window.
    void Create(HWND owner);
    // Full path; no trailing backslash except for a drive's root ("C:\").
    const std::wstring& Directory() const { return directory_; }
    void SetDirectory(const std::wstring& path);

private:
    void OnOkClick();
    void OnCancelClick();
    void DriveChanged();
    void EnterSelected();
    void OnEnterKey() override;
    void FillDrives();

    TPathWindow& pathWindow_;
    HWND driveList_ = nullptr;
    HWND directoryList_ = nullptr;
    std::wstring directory_;
    std::vector<std::wstring> linePaths_;  // the full path of each list line
    std::wstring lastOnDrive_[26];         // indexed by drive letter
};

}  // namespace lh::ui
