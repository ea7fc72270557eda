// The installer's widget layer: a thin C++ skin over raw Win32 windows.
//
// A form is one top-level window of our own class; its push buttons, edit
// box, labels, list boxes and progress bar are the system's controls as child
// windows, and its pictures are windowless: the form paints them in creation
// order and hit-tests them itself, so that a later picture lies above an
// earlier one and a transparent picture shows what lies below it.
//
// One static window procedure serves every form. It finds the object stored
// at WM_NCCREATE and calls its virtual handler, and it is the one place with
// a try/catch: an exception must not cross a Win32 callback, so it is reported
// there in the application's error box and the program goes on.
//
// Nothing here knows the payload or the patch: a picture comes as the bytes
// of a device-independent bitmap (TPictureData), and the windows built on this
// (main_window, path_window, dir_chooser, progress_window) fill in the rest.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace lh::ui {

// ---- Handles -------------------------------------------------------------

// Owns one GDI object (font, brush, bitmap).
class TGdiObject {
public:
    TGdiObject() = default;
    explicit TGdiObject(HGDIOBJ object) : object_(object) {}
    ~TGdiObject() { Reset(); }
    TGdiObject(TGdiObject&& other) noexcept : object_(other.object_) { other.object_ = nullptr; }
    TGdiObject& operator=(TGdiObject&& other) noexcept {
        if (this != &other) {
            Reset();
            object_ = other.object_;
            other.object_ = nullptr;
        }
        return *this;
    }
    TGdiObject(const TGdiObject&) = delete;
    TGdiObject& operator=(const TGdiObject&) = delete;

    void Reset() {
        if (object_ != nullptr) DeleteObject(object_);
        object_ = nullptr;
    }
    HGDIOBJ Get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    HGDIOBJ object_ = nullptr;
};

// A memory device context with one object selected into it for its lifetime.
class TMemoryDc {
public:
    TMemoryDc(HDC like, HGDIOBJ select)
        : dc_(CreateCompatibleDC(like)), old_(dc_ ? SelectObject(dc_, select) : nullptr) {}
    ~TMemoryDc() {
        if (dc_ == nullptr) return;
        SelectObject(dc_, old_);
        DeleteDC(dc_);
    }
    TMemoryDc(const TMemoryDc&) = delete;
    TMemoryDc& operator=(const TMemoryDc&) = delete;
    HDC Get() const { return dc_; }

private:
    HDC dc_;
    HGDIOBJ old_;
};

// ---- Application ---------------------------------------------------------

// The executable's own path.
std::wstring ExecutablePath();
// The executable's file name up to its first full stop, every character after
// the first in lower case.
std::wstring ApplicationTitle();
// The error box for an exception that left a handler: its text (Windows-1250,
// as the system's exception texts are: English, with a payload name at most),
// titled with the application title.
void ShowExceptionBox(const char* message);
// The three kinds of message box; text is Windows-1250, one OK button. The
// box is owned by owner, or else by the active window of ours.
void ShowError(const char* text, HWND owner = nullptr);
void ShowInformation(const char* text, HWND owner = nullptr);
void ShowWarning(const char* text, HWND owner = nullptr);
// An error box for a text put together with a path.
void ShowError(const std::wstring& text, HWND owner = nullptr);
// A warning box with Retry and Cancel; true for Retry.
bool AskRetry(const std::wstring& text, HWND owner = nullptr);
// Runs the message loop until WM_QUIT; returns its exit code.
int RunMessageLoop();

// ---- Pictures ------------------------------------------------------------

// A device-independent bitmap to draw, referring to its maker's bytes.
struct TPictureData {
    // The header from its size field on, the colour masks and the colour
    // table: a BITMAPINFO (its whole 40-byte header at least), or a
    // BITMAPCOREINFO when core is set. Empty: no picture.
    const std::vector<uint8_t>& info;
    // The pixel array; it may be shorter than fullBitsSize.
    const std::vector<uint8_t>& bits;
    int32_t width;
    int32_t height;  // negative: top-down
    bool core;
    // The pixel bytes the headers ask for; zero for run-length and other
    // packed pictures, whose bits are all of bits.
    uint64_t fullBitsSize;
};

// A picture control without a window of its own, painted by its form.
class TPicture {
public:
    // Loads a picture, copying its bytes; the control takes its size. An
    // empty picture (or one the display cannot hold) leaves the control as it
    // was.
    void Load(const TPictureData& picture);

    bool Contains(int x, int y) const {
        return left_ <= x && x < left_ + width_ && top_ <= y && y < top_ + height_;
    }
    void SetTransparent(bool on);
    void SetVisible(bool on);
    void SetEnabled(bool on) { enabled_ = on; }
    void MoveTo(int left, int top);

    int Left() const { return left_; }
    int Top() const { return top_; }
    int Width() const { return width_; }
    int Height() const { return height_; }
    bool Visible() const { return visible_; }
    bool Enabled() const { return enabled_; }
    bool HasPicture() const { return static_cast<bool>(bitmap_); }

    std::function<void()> onClick;
    std::function<void(int x, int y)> onMouseMove;  // coordinates relative to the control

private:
    friend class TForm;
    void Invalidate() const;
    void Paint(HDC dc) const;

    HWND parent_ = nullptr;
    int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
    bool visible_ = true;
    bool enabled_ = true;
    bool transparent_ = false;
    TGdiObject bitmap_;
    int bitmapWidth_ = 0, bitmapHeight_ = 0;
    COLORREF transparentColour_ = 0;
};

// ---- Forms ---------------------------------------------------------------

struct TRectDesign {
    int left, top, width, height;
};

struct TFormDesign {
    const char* caption;  // Windows-1250
    int clientWidth, clientHeight;
    bool black;  // clBlack background; otherwise the button face colour
};

// A fixed-size top-level window with a caption bar, no system menu and no
// title-bar buttons, centred on the screen whenever it is shown.
class TForm {
public:
    TForm() = default;
    virtual ~TForm();
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    HWND Handle() const { return hwnd_; }
    void Show();
    void Hide();
    void SetEnabled(bool on) { EnableWindow(hwnd_, on ? TRUE : FALSE); }
    bool Visible() const { return IsWindowVisible(hwnd_) != FALSE; }
    // Outer size, frame and caption bar included.
    void SetOuterSize(int width, int height);
    void CenterOnScreen();
    void SetCaption(const std::wstring& caption);
    // Redraws the whole window and its controls before returning.
    void RepaintNow();

    // Every form ends up here; only the message loop calls it.
    bool PreTranslate(MSG& msg);

protected:
    // A secondary window is owned by the main one, so that it always lies
    // above it, whatever the system activates.
    void CreateForm(const TFormDesign& design, HWND owner = nullptr);

    // Child controls, in tab order: each is placed below the previous one.
    HWND AddButton(const TRectDesign& r, const char* caption, std::function<void()> onClick);
    HWND AddLabel(const TRectDesign& r, const char* caption);
    HWND AddEdit(const TRectDesign& r);
    HWND AddStaticText(int left, int top);
    HWND AddProgressBar(const TRectDesign& r);
    HWND AddDropDownList(const TRectDesign& r, std::function<void()> onChange);
    HWND AddListBox(const TRectDesign& r, int itemHeight, std::function<void()> onDoubleClick);
    TPicture& AddPicture(const TRectDesign& r, bool visible);

    // The control that takes the focus when the window is first activated.
    void SetActiveControl(HWND control) { lastFocus_ = control; }

    // Enter pressed where no control takes it; by default clicks the focused button.
    virtual void OnEnterKey();
    // A close request (Alt+F4); secondary windows ignore it.
    virtual void OnCloseRequest() {}
    // Handles one message; the default does what every form does.
    virtual LRESULT HandleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    static LRESULT CALLBACK StaticProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    HWND AddControl(const wchar_t* className, const wchar_t* text, DWORD style,
                    const TRectDesign& r, std::function<void()> onCommand);
    void Paint();
    void Command(int id, int code);
    void Activate(bool active);
    void MouseEvent(UINT message, int x, int y);
    TPicture* PictureAt(int x, int y);

    HWND hwnd_ = nullptr;
    bool black_ = false;
    TGdiObject font_;
    TGdiObject background_;
    HWND lastFocus_ = nullptr;
    HWND lastControl_ = nullptr;
    int nextId_ = 100;  // clear of IDOK and IDCANCEL, which the dialog manager sends
    struct TCommand {
        int id;
        std::function<void()> handler;
    };
    std::vector<TCommand> commands_;
    std::vector<std::unique_ptr<TPicture>> pictures_;
    TPicture* pressed_ = nullptr;
};

// ---- Static text that sizes itself ---------------------------------------

// Sets the text and gives the control the text's size plus four border widths
// and heights, keeping its top-left corner.
void SetAutoSizeText(HWND control, const std::wstring& text);

// A window's or control's whole text.
std::wstring WindowText(HWND window);

}  // namespace lh::ui
