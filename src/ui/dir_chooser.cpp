/*
 * Browsing state for a folder picker, rebuilt as a whole on each change of directory. A pick in
 * either list becomes a path and goes to SetDirectory, which alone sets directory_ and refills
 * linePaths_ and the list box together. Both are filled in the same order, so a list box index is
 * also an index into linePaths_. Create has to run first, since SetDirectory sends messages to the
 * controls made there.
 */
#include <windows.h>

#include "ui/dir_chooser.h"

#include <algorithm>
#include <iterator>

#include "ui/path_window.h"
#include "ui/texts.h"

namespace lh::ui {

namespace {

wchar_t UpperDrive(wchar_t c) {
    return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c;
}

bool HasDriveRoot(const std::wstring& path) {
    return path.size() >= 3 && path[1] == L':' && path[2] == L'\\';
}

std::vector<std::wstring> Subdirectories(const std::wstring& directory) {
    std::vector<std::wstring> names;
    std::wstring pattern = directory;
    if (pattern.empty() || pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found;
    HANDLE find = FindFirstFileW(pattern.c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return names;  // a drive that is not ready lists nothing
    do {
        const DWORD a = found.dwFileAttributes;
        // In a do-while, continue jumps to the condition, so a skipped entry still advances the
        // search.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) == 0) continue;
        if ((a & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) continue;
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names.push_back(name);
    } while (FindNextFileW(find, &found));
    FindClose(find);
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return lstrcmpiW(a.c_str(), b.c_str()) < 0;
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
    // The drives go in before SetDirectory, which looks up the drive's label in this list to
    // select it.
    FillDrives();
    std::wstring current(MAX_PATH, L'\0');
    const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(current.size()), current.data());
    // On success n excludes the terminator and is below the size; a failure gives 0 and a short
    // buffer gives the size needed, so both leave an empty path.
    current.resize(n < current.size() ? n : 0);
    SetDirectory(current);
}

void TDirChooser::FillDrives() {
    // Each of 26 drives takes four characters ("C:\" and its null), and one more null ends the
    // list. Zero filling makes a failed call read as no drives.
    wchar_t drives[4 * 26 + 2] = {};
    GetLogicalDriveStringsW(static_cast<DWORD>(std::size(drives) - 1), drives);
    for (const wchar_t* d = drives; *d != L'\0'; d += lstrlenW(d) + 1) {
        const wchar_t label[3] = {UpperDrive(d[0]), L':', L'\0'};
        SendMessageW(driveList_, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label));
    }
}

void TDirChooser::SetDirectory(const std::wstring& path) {
    // The copy is needed: EnterSelected passes an element of linePaths_, which is cleared below.
    std::wstring dir = path;
    while (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
    if (dir.size() == 2 && dir[1] == L':') dir += L'\\';
    directory_ = dir;

    linePaths_.clear();
    std::vector<std::wstring> texts;
    size_t depth = 0;
    if (HasDriveRoot(dir)) {
        dir[0] = UpperDrive(dir[0]);
        directory_ = dir;
        if (dir[0] >= L'A' && dir[0] <= L'Z') lastOnDrive_[dir[0] - L'A'] = dir;
        linePaths_.push_back(dir.substr(0, 3));
        texts.push_back(dir.substr(0, 3));
        // For "C:\Games\Foo" the first pass has start 3 and end 8, giving the path "C:\Games" and
        // the text "Games" indented by two; the second has start 9 and end 12, giving the whole
        // path and "Foo" indented by four.
        size_t start = 3;
        while (start < dir.size()) {
            const size_t end = std::min(dir.find(L'\\', start), dir.size());
            ++depth;
            linePaths_.push_back(dir.substr(0, end));
            texts.push_back(std::wstring(2 * depth, L' ') + dir.substr(start, end - start));
            start = end + 1;
        }
        const wchar_t label[3] = {dir[0], L':', L'\0'};
        // Without a match the result is CB_ERR (-1), which makes CB_SETCURSEL clear the selection.
        const LRESULT index = SendMessageW(driveList_, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                           reinterpret_cast<LPARAM>(label));
        SendMessageW(driveList_, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    } else {
        // A network path: shown as one line.
        linePaths_.push_back(dir);
        texts.push_back(dir);
    }
    // Taken before the subdirectories are added, while the last line is still the current
    // directory.
    const size_t currentLine = linePaths_.size() - 1;
    for (const std::wstring& name : Subdirectories(dir)) {
        linePaths_.push_back(!dir.empty() && dir.back() == L'\\' ? dir + name : dir + L'\\' + name);
        texts.push_back(std::wstring(2 * (depth + 1), L' ') + name);
    }

    SendMessageW(directoryList_, WM_SETREDRAW, FALSE, 0);
    SendMessageW(directoryList_, LB_RESETCONTENT, 0, 0);
    for (const std::wstring& text : texts) {
        SendMessageW(directoryList_, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    SendMessageW(directoryList_, LB_SETCURSEL, currentLine, 0);
    SendMessageW(directoryList_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(directoryList_, nullptr, TRUE);
}

void TDirChooser::EnterSelected() {
    const LRESULT index = SendMessageW(directoryList_, LB_GETCURSEL, 0, 0);
    // LB_GETCURSEL gives a negative value when nothing is selected.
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
    const LRESULT index = SendMessageW(driveList_, CB_GETCURSEL, 0, 0);
    if (index < 0) return;
    // CB_GETLBTEXT takes no buffer size, so only texts of up to seven characters, plus the null,
    // may reach label.
    if (SendMessageW(driveList_, CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0) >= 8) return;
    wchar_t label[8] = {};
    SendMessageW(driveList_, CB_GETLBTEXT, static_cast<WPARAM>(index),
                 reinterpret_cast<LPARAM>(label));
    const wchar_t drive = UpperDrive(label[0]);
    if (drive < L'A' || drive > L'Z') return;
    if (!lastOnDrive_[drive - L'A'].empty()) {
        SetDirectory(lastOnDrive_[drive - L'A']);
        return;
    }
    // "X:" alone resolves to that drive's current directory.
    const wchar_t relative[3] = {drive, L':', L'\0'};
    wchar_t full[MAX_PATH] = {};
    const DWORD n = GetFullPathNameW(relative, MAX_PATH, full, nullptr);
    // A result of 0 or one that does not fit falls back to the drive's root, such as "D:\".
    SetDirectory(n > 0 && n < MAX_PATH ? std::wstring(full) : std::wstring(relative) + L'\\');
}

void TDirChooser::OnOkClick() {
    // Enabled before this window hides, because a disabled window cannot be activated in its
    // place.
    pathWindow_.SetEnabled(true);
    pathWindow_.SetPathText(directory_);
    Hide();
}

void TDirChooser::OnCancelClick() {
    pathWindow_.SetEnabled(true);
    Hide();
}

}  // namespace lh::ui
