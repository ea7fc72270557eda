#include <windows.h>

#include "ui/dir_chooser.h"

#include <algorithm>

#include "ui/path_window.h"
#include "ui/texts.h"

namespace lh::ui {

namespace {

char UpperDrive(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool HasDriveRoot(const std::string& path) {
    return path.size() >= 3 && path[1] == ':' && path[2] == '\\';
}

std::vector<std::string> Subdirectories(const std::string& directory) {
    std::vector<std::string> names;
    std::string pattern = directory;
    if (pattern.empty() || pattern.back() != '\\') pattern += '\\';
    pattern += '*';
    WIN32_FIND_DATAA found;
    HANDLE find = FindFirstFileA(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;  // a drive that is not ready lists nothing
    do {
        const DWORD a = found.dwFileAttributes;
        if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if ((a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) continue;
        const std::string name = found.cFileName;
        if (name == "." || name == "..") continue;
        names.push_back(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return lstrcmpiA(a.c_str(), b.c_str()) < 0;
    });
    return names;
}

}  // namespace

void TDirChooser::Create(HWND owner) {
    CreateForm({kTextChooserCaption, 168, 240, false}, owner);
    driveList_ = AddDropDownList({6, 8, 156, 19}, [this] { DriveChanged(); });
    directoryList_ = AddListBox({6, 32, 156, 169}, 16, [this] { EnterSelected(); });
    AddButton({6, 208, 75, 25}, kTextOk, [this] { OnOkClick(); });
    AddButton({87, 208, 75, 25}, kTextCancelChooser, [this] { OnCancelClick(); });
    SetActiveControl(directoryList_);
    FillDrives();
    std::string current(MAX_PATH, '\0');
    const DWORD n = GetCurrentDirectoryA(static_cast<DWORD>(current.size()), current.data());
    current.resize(n < current.size() ? n : 0);
    SetDirectory(current);
}

void TDirChooser::FillDrives() {
    char drives[4 * 26 + 2] = {};
    GetLogicalDriveStringsA(sizeof drives - 1, drives);
    for (const char* d = drives; *d != '\0'; d += lstrlenA(d) + 1) {
        const char label[3] = {UpperDrive(d[0]), ':', '\0'};
        SendMessageA(driveList_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    }
}

void TDirChooser::SetDirectory(const std::string& path) {
    std::string dir = path;
    while (dir.size() > 3 && dir.back() == '\\') dir.pop_back();
    if (dir.size() == 2 && dir[1] == ':') dir += '\\';
    directory_ = dir;

    linePaths_.clear();
    std::vector<std::string> texts;
    size_t depth = 0;
    if (HasDriveRoot(dir)) {
        dir[0] = UpperDrive(dir[0]);
        directory_ = dir;
        if (dir[0] >= 'A' && dir[0] <= 'Z') lastOnDrive_[dir[0] - 'A'] = dir;
        linePaths_.push_back(dir.substr(0, 3));
        texts.push_back(dir.substr(0, 3));
        size_t start = 3;
        while (start < dir.size()) {
            const size_t end = std::min(dir.find('\\', start), dir.size());
            ++depth;
            linePaths_.push_back(dir.substr(0, end));
            texts.push_back(std::string(2 * depth, ' ') + dir.substr(start, end - start));
            start = end + 1;
        }
        const char label[3] = {dir[0], ':', '\0'};
        const LRESULT index = SendMessageA(driveList_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(label));
        SendMessageA(driveList_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    } else {
        // A network path: shown as one line.
        linePaths_.push_back(dir);
        texts.push_back(dir);
    }
    const size_t currentLine = linePaths_.size() - 1;
    for (const std::string& name : Subdirectories(dir)) {
        linePaths_.push_back(dir.back() == '\\' ? dir + name : dir + '\\' + name);
        texts.push_back(std::string(2 * (depth + 1), ' ') + name);
    }

    SendMessageA(directoryList_, WM_SETREDRAW, FALSE, 0);
    SendMessageA(directoryList_, LB_RESETCONTENT, 0, 0);
    for (const std::string& text : texts) {
        SendMessageA(directoryList_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageA(directoryList_, LB_SETCURSEL, currentLine, 0);
    SendMessageA(directoryList_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(directoryList_, nullptr, TRUE);
}

void TDirChooser::EnterSelected() {
    const LRESULT index = SendMessageA(directoryList_, LB_GETCURSEL, 0, 0);
    if (index < 0 || static_cast<size_t>(index) >= linePaths_.size()) return;
    SetDirectory(linePaths_[static_cast<size_t>(index)]);
}

void TDirChooser::OnEnterKey() {
    if (GetFocus() == directoryList_) {
        EnterSelected();
    } else {
        TForm::OnEnterKey();
    }
}

void TDirChooser::DriveChanged() {
    const LRESULT index = SendMessageA(driveList_, CB_GETCURSEL, 0, 0);
    if (index < 0) return;
    char label[8] = {};
    SendMessageA(driveList_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(label));
    const char drive = UpperDrive(label[0]);
    if (drive < 'A' || drive > 'Z') return;
    if (!lastOnDrive_[drive - 'A'].empty()) {
        SetDirectory(lastOnDrive_[drive - 'A']);
        return;
    }
    // "X:" alone resolves to that drive's current directory.
    const char relative[3] = {drive, ':', '\0'};
    char full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameA(relative, MAX_PATH, full, nullptr);
    SetDirectory(n > 0 && n < MAX_PATH ? std::string(full) : std::string(relative) + '\\');
}

void TDirChooser::OnOkClick() {
    pathWindow_.SetEnabled(true);
    pathWindow_.SetPathText(directory_);
    Hide();
}

void TDirChooser::OnCancelClick() {
    pathWindow_.SetEnabled(true);
    Hide();
}

}  // namespace lh::ui
