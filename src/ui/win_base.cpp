/*
 * Wraps Win32 windows, controls, message boxes and painted pictures for the program's forms.
 * RunMessageLoop offers each window message to the form that owns it for keyboard handling, then
 * dispatches it. StaticProc finds the form object in the window's user data and HandleMessage
 * passes the event on to a registered command handler or a picture callback. CreateForm must come
 * before the Add functions, which need its window and font. Exceptions from handlers are shown in
 * a box, and the loop goes on.
 */
#include <windows.h>

#include <commctrl.h>

#include "ui/win_base.h"

#include <algorithm>
#include <cstdlib>

#include "base/byte_order.h"
#include "base/error_base.h"
#include "payload/text_cp1250.h"
#include "ui/texts.h"

namespace lh::ui {
namespace {

constexpr wchar_t kFormClass[] = L"LhForm";
// WS_CLIPCHILDREN keeps the background and the pictures from being painted over the controls.
// Without WS_VISIBLE a form starts hidden.
constexpr DWORD kFormStyle = WS_CAPTION | WS_CLIPCHILDREN;  // no WS_SYSMENU: no title-bar buttons
constexpr int kIconId = 1;
// Pictures the display would need more memory for than this are left out.
constexpr uint64_t kMaxPictureBytes = 64u << 20;

HINSTANCE Instance() { return GetModuleHandleW(nullptr); }

// The class name is checked first because the user data of a foreign window is not a TForm
// pointer. A longer name cut to 15 characters cannot equal the six of kFormClass.
TForm* FormOf(HWND hwnd) {
    wchar_t name[16];
    if (GetClassNameW(hwnd, name, 16) == 0 || lstrcmpW(name, kFormClass) != 0) return nullptr;
    return reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// A box is owned by the window in front (the progress window during a patch
// run): the system raises a box's owner with it, and an owner-less box lets
// the system activate, and so raise, some other window of ours.
constexpr UINT kBoxStyle = MB_OK;

// GetActiveWindow looks at the calling thread's windows, so the result is null while another
// program is in front.
HWND BoxOwner() {
    HWND active = GetActiveWindow();
    return active != nullptr && FormOf(active) != nullptr ? active : nullptr;
}

// Without an owner, MB_TASKMODAL disables the thread's top-level windows, so the forms behind the
// box still cannot be used.
int ShowBox(const std::wstring& text, const std::wstring& caption, UINT type, HWND owner) {
    if (owner == nullptr) owner = BoxOwner();
    return MessageBoxW(owner, text.c_str(), caption.c_str(),
                       type | (owner == nullptr ? MB_TASKMODAL : 0));
}

}  // namespace

// Built-in texts are Windows-1250 bytes; converting them explicitly makes them independent of the
// system code page.
std::wstring Cz(const char* text) { return Cp1250ToUtf16(text); }

std::wstring ExecutablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        // A result equal to the buffer size means the path was cut, so the buffer doubles (260,
        // 520, 1040) and the call is repeated. A failed call returns 0 and gives an empty path.
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

// Cuts at the first dot, not the last, and lowers everything after the first letter:
// "C:\Games\SETUP.CZ.EXE" becomes "SETUP.CZ.EXE", then "SETUP", then "Setup".
std::wstring ApplicationTitle() {
    std::wstring name = ExecutablePath();
    const size_t slash = name.find_last_of(L"\\/:");
    if (slash != std::wstring::npos) name.erase(0, slash + 1);
    const size_t dot = name.find(L'.');
    if (dot != std::wstring::npos) name.resize(dot);
    if (name.size() > 1) CharLowerBuffW(name.data() + 1, static_cast<DWORD>(name.size() - 1));
    return name;
}

// Uses the program's name as title, where ShowError uses the error caption.
void ShowExceptionBox(const char* message) {
    ShowBox(Cz(message), ApplicationTitle(), kBoxStyle | MB_ICONERROR, nullptr);
}

void ShowError(const char* text, HWND owner) { ShowError(Cz(text), owner); }
void ShowInformation(const char* text, HWND owner) {
    ShowBox(Cz(text), Cz(kCaptionInformation), kBoxStyle | MB_ICONINFORMATION, owner);
}
void ShowWarning(const char* text, HWND owner) {
    ShowBox(Cz(text), Cz(kCaptionWarning), kBoxStyle | MB_ICONWARNING, owner);
}
void ShowError(const std::wstring& text, HWND owner) {
    ShowBox(text, Cz(kCaptionError), kBoxStyle | MB_ICONERROR, owner);
}
// Cancel and a box that could not be shown both count as no.
bool AskRetry(const std::wstring& text, HWND owner) {
    return ShowBox(text, Cz(kCaptionWarning), MB_RETRYCANCEL | MB_ICONWARNING, owner) == IDRETRY;
}

int RunMessageLoop() {
    MSG msg;
    // The comparison with 0 ends the loop on WM_QUIT and also on -1, which GetMessageW returns on
    // failure.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        try {
            // Messages go to the control with the focus, so the form is found through the root
            // window. Thread messages have no window and skip this step.
            const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
            TForm* form = root != nullptr ? FormOf(root) : nullptr;
            // A message the dialog manager has handled must not be dispatched a second time.
            if (form != nullptr && form->PreTranslate(msg)) continue;
            TranslateMessage(&msg);
            DispatchMessageW(&msg);
        } catch (const std::exception& e) {
            ShowExceptionBox(e.what());
        }
    }
    // For WM_QUIT this is the code given to PostQuitMessage.
    return static_cast<int>(msg.wParam);
}

// ---- TPicture ------------------------------------------------------------

void TPicture::Load(const TPictureData& picture) {
    // Each early return leaves the earlier bitmap and size in place. A negative height is allowed:
    // it marks a bitmap stored top row first.
    if (picture.info.empty() || picture.width <= 0 || picture.height == 0) return;
    const int width = picture.width;
    // INT32_MIN has no positive counterpart, so std::abs would overflow; it becomes 0 and the next
    // test rejects it.
    const int height = picture.height == INT32_MIN ? 0 : std::abs(picture.height);
    if (width > 32767 || height == 0 || height > 32767) return;
    if (picture.fullBitsSize > kMaxPictureBytes) return;

    // The drawing reads as many pixel bytes as the headers ask for; a short
    // array is drawn with the missing rows zero.
    std::vector<uint8_t> info = picture.info;
    std::vector<uint8_t> bits = picture.bits;
    if (picture.fullBitsSize > bits.size()) bits.resize(static_cast<size_t>(picture.fullBitsSize));
    // A fullBitsSize of 0 stands for packed data here. Offset 20 is biSizeImage in
    // BITMAPINFOHEADER, a field the core header does not have.
    if (picture.fullBitsSize == 0 && !picture.core) {
        // Packed data: tell the decoder where it ends.
        StoreU32(info.data() + 20, static_cast<uint32_t>(bits.size()));
    }
    // An empty vector may return a null data pointer; one byte gives the drawing call a real
    // address.
    if (bits.empty()) bits.resize(1);

    HDC screen = GetDC(nullptr);
    TGdiObject bitmap(CreateCompatibleBitmap(screen, width, height));
    if (bitmap) {
        TMemoryDc memory(screen, bitmap.Get());
        // A new bitmap has undefined contents, so areas the decoder leaves untouched come out
        // black.
        PatBlt(memory.Get(), 0, 0, width, height, BLACKNESS);
        SetDIBitsToDevice(memory.Get(), 0, 0, static_cast<DWORD>(width), static_cast<DWORD>(height),
                          0, 0, 0, static_cast<UINT>(height), bits.data(),
                          reinterpret_cast<const BITMAPINFO*>(info.data()), DIB_RGB_COLORS);
        // The bottom left pixel sets the transparent colour. It is read back after drawing, so it
        // matches the bitmap even where the screen format has rounded the colours.
        transparentColour_ = GetPixel(memory.Get(), 0, height - 1);
    }
    ReleaseDC(nullptr, screen);
    if (!bitmap) return;

    // Called before and after the change: the first call covers the old area, the second the new
    // one. A smaller picture would otherwise leave the rim of the old one on screen.
    Invalidate();
    bitmap_ = std::move(bitmap);
    bitmapWidth_ = width;
    bitmapHeight_ = height;
    width_ = width;
    height_ = height;
    Invalidate();
}

void TPicture::SetTransparent(bool on) {
    if (transparent_ == on) return;
    transparent_ = on;
    Invalidate();
}

void TPicture::SetVisible(bool on) {
    // Form1 calls this for its three small pictures on mouse moves; returning when nothing changes
    // avoids constant repainting.
    if (visible_ == on) return;
    visible_ = on;
    Invalidate();
}

void TPicture::MoveTo(int left, int top) {
    // Marks the old place for repainting before the position is lost, then the new one.
    Invalidate();
    left_ = left;
    top_ = top;
    Invalidate();
}

void TPicture::Invalidate() const {
    if (parent_ == nullptr) return;
    const RECT r{left_, top_, left_ + width_, top_ + height_};
    // TRUE has the background erased too, which removes a picture that was hidden or moved.
    InvalidateRect(parent_, &r, TRUE);
}

void TPicture::Paint(HDC dc) const {
    // A picture without a bitmap draws nothing, yet it can still receive mouse events over its
    // area.
    if (!visible_ || !bitmap_) return;
    TMemoryDc memory(dc, bitmap_.Get());
    if (transparent_) {
        TransparentBlt(dc, left_, top_, bitmapWidth_, bitmapHeight_, memory.Get(), 0, 0,
                       bitmapWidth_, bitmapHeight_, transparentColour_);
    } else {
        BitBlt(dc, left_, top_, bitmapWidth_, bitmapHeight_, memory.Get(), 0, 0, SRCCOPY);
    }
}

// ---- TForm ---------------------------------------------------------------

TForm::~TForm() {
    if (hwnd_ != nullptr) {
        // DestroyWindow sends further messages. With the pointer cleared, StaticProc gives them to
        // the default procedure instead of an object being destroyed.
        SetWindowLongPtrW(hwnd_, GWLP_USERDATA, 0);
        DestroyWindow(hwnd_);
    }
}

void TForm::CreateForm(const TFormDesign& design, HWND owner) {
    // The first form registers the class; the system remembers it for the rest.
    WNDCLASSW wc{};
    wc.lpfnWndProc = StaticProc;
    wc.hInstance = Instance();
    wc.hIcon = LoadIconW(Instance(), MAKEINTRESOURCEW(kIconId));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.lpszClassName = kFormClass;
    if (RegisterClassW(&wc) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        throw EError("Cannot register the window class");
    }
    // The brush and font are members because the window and its controls use them as long as the
    // form lives. The font height of -11 is 8 points at 96 dpi: 8 * 96 / 72 is about 10.7.
    black_ = design.black;
    background_ = TGdiObject(CreateSolidBrush(black_ ? RGB(0, 0, 0) : GetSysColor(COLOR_BTNFACE)));
    // The texts are Czech: the design font in its Central European character
    // set, which a Czech Windows gives as before and another Windows
    // substitutes with a face that has the letters.
    font_ = TGdiObject(CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, EASTEUROPE_CHARSET,
                                   OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY,
                                   DEFAULT_PITCH | FF_DONTCARE, L"MS Sans Serif"));
    // Turns the client size into the outer size. Left and top become negative, hence the
    // differences below: with a frame of 3, a client width of 211 gives -3 to 214, so 217.
    RECT r{0, 0, design.clientWidth, design.clientHeight};
    AdjustWindowRectEx(&r, kFormStyle, FALSE, 0);
    CreateWindowExW(0, kFormClass, Cz(design.caption).c_str(), kFormStyle, CW_USEDEFAULT,
                    CW_USEDEFAULT, r.right - r.left, r.bottom - r.top, owner, nullptr, Instance(),
                    this);
    // The handle is not taken from the call's result: StaticProc stores it in hwnd_ during
    // WM_NCCREATE, using the object pointer passed as the last argument.
    if (hwnd_ == nullptr) throw EError("Cannot create a window");
}

void TForm::Show() {
    // Centred while still hidden, so a first showing does not jump; the size must be final by now.
    CenterOnScreen();
    ShowWindow(hwnd_, SW_SHOW);
    SetWindowPos(hwnd_, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    SetForegroundWindow(hwnd_);
}

void TForm::Hide() { ShowWindow(hwnd_, SW_HIDE); }

void TForm::SetOuterSize(int width, int height) {
    SetWindowPos(hwnd_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::CenterOnScreen() {
    RECT r;
    GetWindowRect(hwnd_, &r);
    const int width = r.right - r.left;
    const int height = r.bottom - r.top;
    // The lower limit of 0 keeps the top left corner on screen when the window is too large. On a
    // 1024 wide screen a width of 324 gives 350, while 1500 would give -238 and becomes 0.
    const int left = std::max(0, (GetSystemMetrics(SM_CXSCREEN) - width) / 2);
    const int top = std::max(0, (GetSystemMetrics(SM_CYSCREEN) - height) / 2);
    SetWindowPos(hwnd_, nullptr, left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TForm::SetCaption(const std::wstring& caption) { SetWindowTextW(hwnd_, caption.c_str()); }

// RDW_UPDATENOW paints the form and its controls before the call returns, without waiting for the
// message loop.
void TForm::RepaintNow() {
    RedrawWindow(hwnd_, nullptr, nullptr,
                 RDW_UPDATENOW | RDW_ALLCHILDREN | RDW_INVALIDATE | RDW_ERASE);
}

// Gives an ordinary window the keyboard handling of a dialog: Tab, label accelerators, and Enter,
// which comes back as a command with IDOK.
bool TForm::PreTranslate(MSG& msg) { return IsDialogMessageW(hwnd_, &msg) != FALSE; }

HWND TForm::AddControl(const wchar_t* className, const wchar_t* text, DWORD style,
                       const TRectDesign& r, std::function<void()> onCommand) {
    const int id = nextId_++;
    const DWORD exStyle = lstrcmpW(className, L"EDIT") == 0 ? WS_EX_CLIENTEDGE : 0;
    HWND control = CreateWindowExW(
        exStyle, className, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.width, r.height,
        hwnd_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), Instance(), nullptr);
    if (control == nullptr) throw EError("Cannot create a control");
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.Get()), FALSE);
    // The dialog manager tabs in window order: keep it the order of creation.
    SetWindowPos(control, lastControl_ != nullptr ? lastControl_ : HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    lastControl_ = control;
    // A bare id has a zero high word, which Command reads as BN_CLICKED. Controls with another
    // notification pass no handler here and register their own entry.
    if (onCommand) commands_.push_back({id, std::move(onCommand)});
    return control;
}

HWND TForm::AddButton(const TRectDesign& r, const char* caption, std::function<void()> onClick) {
    return AddControl(L"BUTTON", Cz(caption).c_str(), BS_PUSHBUTTON | WS_TABSTOP, r,
                      std::move(onClick));
}

HWND TForm::AddLabel(const TRectDesign& r, const char* caption) {
    // A label takes the size of its text in the font it is drawn with, so a
    // substitute for the design font cannot cut it off.
    const std::wstring text = Cz(caption);
    HWND label = AddControl(L"STATIC", text.c_str(), SS_LEFT, r, {});
    HDC dc = GetDC(label);
    // A fresh device context holds the system font, so the form's font must be selected before
    // measuring.
    HGDIOBJ old = SelectObject(dc, font_.Get());
    RECT extent{0, 0, 0, 0};
    // Without DT_NOPREFIX an ampersand is measured as the accelerator mark it is drawn as.
    // SetAutoSizeText does the opposite, since a path may contain one.
    DrawTextW(dc, text.c_str(), -1, &extent, DT_CALCRECT | DT_SINGLELINE);
    SelectObject(dc, old);
    ReleaseDC(label, dc);
    SetWindowPos(label, nullptr, 0, 0, extent.right, extent.bottom,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    return label;
}

HWND TForm::AddEdit(const TRectDesign& r) {
    HWND edit = AddControl(L"EDIT", L"", ES_AUTOHSCROLL | WS_TABSTOP, r, {});
    // A limit of 0 lifts the default length limit of the edit box to the largest the control
    // supports.
    SendMessageW(edit, EM_SETLIMITTEXT, 0, 0);
    return edit;
}

HWND TForm::AddStaticText(int left, int top) {
    // The 4 by 4 size is a placeholder until SetAutoSizeText fits the control to its text.
    return AddControl(L"STATIC", L"", SS_LEFT | SS_NOPREFIX, {left, top, 4, 4}, {});
}

HWND TForm::AddProgressBar(const TRectDesign& r) {
    // No PBS_SMOOTH: the classic segmented bar.
    HWND bar = AddControl(PROGRESS_CLASSW, L"", 0, r, {});
    SendMessageW(bar, PBM_SETRANGE32, 0, 100);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    return bar;
}

HWND TForm::AddDropDownList(const TRectDesign& r, std::function<void()> onChange) {
    // The height of a combo box includes its dropped-down list.
    TRectDesign withList = r;
    withList.height = r.height + 200;
    // Read before AddControl, which uses this id and then advances the counter.
    const int id = nextId_;
    HWND combo =
        AddControl(L"COMBOBOX", L"", CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP, withList, {});
    // The notification code goes in the high word: CBN_SELCHANGE is 1, so id 5 is stored as 65541,
    // and Command splits it back into 5 and 1.
    commands_.push_back({id | (CBN_SELCHANGE << 16), std::move(onChange)});
    return combo;
}

HWND TForm::AddListBox(const TRectDesign& r, int itemHeight, std::function<void()> onDoubleClick) {
    const int id = nextId_;
    HWND list =
        AddControl(L"LISTBOX", L"",
                   LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL | WS_BORDER | WS_TABSTOP, r, {});
    // The item height comes from the caller, not from the font; LBS_NOTIFY above is what makes the
    // list report double clicks.
    SendMessageW(list, LB_SETITEMHEIGHT, 0, itemHeight);
    commands_.push_back({id | (LBN_DBLCLK << 16), std::move(onDoubleClick)});
    return list;
}

TPicture& TForm::AddPicture(const TRectDesign& r, bool visible) {
    auto picture = std::make_unique<TPicture>();
    picture->parent_ = hwnd_;
    picture->left_ = r.left;
    picture->top_ = r.top;
    picture->width_ = r.width;
    picture->height_ = r.height;
    picture->visible_ = visible;
    pictures_.push_back(std::move(picture));
    // The vector holds pointers, so this reference stays valid when later pictures make it grow.
    return *pictures_.back();
}

void TForm::OnEnterKey() {
    // A focused push button takes Enter, as the push buttons of forms do.
    HWND focus = GetFocus();
    // Enter does nothing unless the focus is on a direct child of this form.
    if (focus == nullptr || GetParent(focus) != hwnd_) return;
    if ((SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_BUTTON | DLGC_UNDEFPUSHBUTTON)) != 0) {
        SendMessageW(focus, BM_CLICK, 0, 0);
    }
}

TPicture* TForm::PictureAt(int x, int y) {
    // Searches from the last added picture, which is painted on top. Hidden or disabled ones let
    // the event through to the picture below.
    for (auto it = pictures_.rbegin(); it != pictures_.rend(); ++it) {
        TPicture& p = **it;
        if (p.visible_ && p.enabled_ && p.Contains(x, y)) return &p;
    }
    return nullptr;
}

void TForm::MouseEvent(UINT message, int x, int y) {
    if (message == WM_MOUSEMOVE) {
        // Between press and release, moves go to the pressed picture even when the pointer has
        // left it.
        TPicture* p = pressed_ != nullptr ? pressed_ : PictureAt(x, y);
        if (p != nullptr && p->onMouseMove) p->onMouseMove(x - p->left_, y - p->top_);
    } else if (message == WM_LBUTTONDOWN) {
        pressed_ = PictureAt(x, y);
        // Capture brings the button release here even when it happens outside the window.
        if (pressed_ != nullptr) SetCapture(hwnd_);
    } else if (message == WM_LBUTTONUP) {
        TPicture* pressed = pressed_;
        // Cleared before the callback, which may show a box or another form and let new mouse
        // messages in.
        pressed_ = nullptr;
        if (GetCapture() == hwnd_) ReleaseCapture();
        // A click counts when press and release hit the same picture, so dragging off it cancels.
        if (pressed != nullptr && pressed == PictureAt(x, y) && pressed->onClick)
            pressed->onClick();
    }
}

void TForm::Paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    // Drawn in order of creation, so later pictures cover earlier ones, matching the search in
    // PictureAt.
    for (const auto& p : pictures_) p->Paint(dc);
    EndPaint(hwnd_, &ps);
}

void TForm::Command(int id, int code) {
    if (id == IDOK && code == BN_CLICKED) {
        OnEnterKey();  // Enter, sent by the dialog manager
        return;
    }
    for (const auto& c : commands_) {
        const int wantedCode = c.id >> 16;
        if ((c.id & 0xFFFF) == id && wantedCode == code) {
            c.handler();
            return;
        }
    }
}

// The focus is the form's to keep: it goes back to the control that had it
// when the form was last deactivated, or to the first one that can take it.
void TForm::Activate(bool active) {
    if (!active) {
        // On deactivation the focus may still be on a child; it is remembered for the next
        // activation.
        HWND focus = GetFocus();
        if (focus != nullptr && IsChild(hwnd_, focus)) lastFocus_ = focus;
        return;
    }
    HWND focus = lastFocus_;
    // The remembered control may have been hidden or disabled since, and then the first tab stop
    // takes over.
    if (focus == nullptr || !IsWindowVisible(focus) || !IsWindowEnabled(focus)) {
        focus = GetNextDlgTabItem(hwnd_, nullptr, FALSE);
    }
    // The form itself takes the focus when no child can, so keys still reach PreTranslate.
    SetFocus(focus != nullptr && IsChild(hwnd_, focus) ? focus : hwnd_);
}

LRESULT TForm::HandleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            Command(LOWORD(wParam), HIWORD(wParam));
            return 0;
        case WM_ERASEBKGND: {
            RECT r;
            GetClientRect(hwnd_, &r);
            FillRect(reinterpret_cast<HDC>(wParam), &r, static_cast<HBRUSH>(background_.Get()));
            // A nonzero result tells the system that the background has been erased.
            return 1;
        }
        case WM_PAINT:
            Paint();
            return 0;
        case WM_MOUSEMOVE:
        case WM_LBUTTONDOWN:
        case WM_LBUTTONUP:
            // The cast to short keeps the sign: during capture a pointer left of the window gives
            // 0xFFFB, which is -5.
            MouseEvent(message, static_cast<short>(LOWORD(lParam)),
                       static_cast<short>(HIWORD(lParam)));
            return 0;
        case WM_ACTIVATE:
            Activate(LOWORD(wParam) != WA_INACTIVE);
            return 0;
        case WM_NEXTDLGCTL: {
            // The dialog manager moves the focus with this message (a label's
            // accelerator, Tab), which only dialog procedures answer by default.
            HWND target = reinterpret_cast<HWND>(wParam);
            // A zero low word makes wParam a direction, nonzero for backwards; otherwise wParam is
            // the handle of the control to focus.
            if (LOWORD(lParam) == 0) {
                target = GetNextDlgTabItem(hwnd_, GetFocus(), wParam != 0 ? TRUE : FALSE);
            }
            if (target != nullptr && IsChild(hwnd_, target)) SetFocus(target);
            return 0;
        }
        case WM_CLOSE:
            // The default handling would destroy the window, so the form decides instead.
            OnCloseRequest();
            return 0;
        default:
            return DefWindowProcW(hwnd_, message, wParam, lParam);
    }
}

LRESULT CALLBACK TForm::StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    TForm* form = nullptr;
    if (message == WM_NCCREATE) {
        form = static_cast<TForm*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        // Set before creation returns, because HandleMessage already uses hwnd_ for the messages
        // sent meanwhile.
        form->hwnd_ = hwnd;
    } else {
        form = reinterpret_cast<TForm*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    }
    // Covers messages that arrive before WM_NCCREATE and those after the destructor has cleared
    // the pointer.
    if (form == nullptr) return DefWindowProcW(hwnd, message, wParam, lParam);
    // An exception must not unwind through the system's code.
    try {
        return form->HandleMessage(message, wParam, lParam);
    } catch (const std::exception& e) {
        ShowExceptionBox(e.what());
    } catch (...) {
        ShowExceptionBox("Unexpected failure");
    }
    return 0;
}

void SetAutoSizeText(HWND control, const std::wstring& text) {
    SetWindowTextW(control, text.c_str());
    int width = 0;
    int height = 0;
    // An empty text leaves both sizes at 0, so the control shrinks to its border allowance: 4 by 4
    // when a border is one pixel.
    if (!text.empty()) {
        HDC dc = GetDC(control);
        // Measures with the font the control itself reports, as this function has no form to ask.
        HGDIOBJ old =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
        RECT r{0, 0, 0, 0};
        DrawTextW(dc, text.c_str(), static_cast<int>(std::min<size_t>(text.size(), INT32_MAX)), &r,
                  DT_CALCRECT | DT_SINGLELINE | DT_NOPREFIX);
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        width = r.right - r.left;
        height = r.bottom - r.top;
    }
    SetWindowPos(control, nullptr, 0, 0, width + 4 * GetSystemMetrics(SM_CXBORDER),
                 height + 4 * GetSystemMetrics(SM_CYBORDER),
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    // The reported length can be larger than the real one, so it serves just to size the buffer,
    // with one place for the terminator; the copied count sets the final length.
    std::wstring text(static_cast<size_t>(length > 0 ? length : 0) + 1, L'\0');
    const int got = GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    text.resize(static_cast<size_t>(got > 0 ? got : 0));
    return text;
}

}  // namespace lh::ui
