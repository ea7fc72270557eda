// Drives the installer from outside, as a user would, and checks what it shows.
//
// Usage: ui_driver SCRIPT ARTIFACT_DIR
//
// SCRIPT is UTF-8, one command per line, fields separated by tabs; '#' starts
// a comment line. The installer's windows are found by process id; texts are
// compared as UTF-16, so the Czech texts are checked whatever the code page.
//
//   start EXE               start the program (its directory is the working one)
//   window TITLE            wait for a visible window of ours with that title
//   timewindow TITLE        the same, watched closely; prints the time from start
//                           to the window's showing ("shown-ms N")
//   memory                  print the program's peak working set and peak private
//                           bytes ("peak-working-set N", "peak-private N")
//   lock PATH               open a file sharing nothing, held until unlock or the end
//   unlock PATH             close it again
//   attrs PATH HEX          check a file's attributes (GetFileAttributes, in hex)
//   setattrs PATH HEX       set them
//   childwidth CLASS N MIN  check that the child is at least MIN pixels wide
//   gone TITLE              wait until no visible window has that title
//   box CAPTION TEXT [SHOT] wait for a message box, check it ("*": any), press
//                           its button; SHOT names a screenshot taken first
//   answer CAPTION TEXT BUTTON [SHOT]
//                           the same for a box with Retry and Cancel: check both
//                           are there, press BUTTON (retry or cancel)
//   nobox MS                check that no message box appears within MS ms
//   timebox MS              wait up to MS ms for a message box, watched closely;
//                           prints the time from the last click ("box-ms N")
//   click TEXT              press the current window's button with that text
//   timeclick TEXT          the same, going on at once (for timebox)
//   text CLASS N EXPECTED   check the text of the N-th child of CLASS (0-based)
//   settext CLASS N TEXT    set the text of that child
//   visible TEXT 0|1        check a button's visibility
//   enabled TEXT 0|1        check a button's state
//   winenabled TITLE 0|1    check a top-level window's state
//   clientsize W H          check the current window's client size
//   outersize W H           check the current window's outer size
//   pixel X Y RRGGBB        wait until the client pixel has that colour
//   move X Y                move the pointer to a client point
//   lclick X Y              left click at a client point
//   postclick X Y           post a left click there without moving the pointer
//   moveout                 move the pointer to the screen's top-left corner
//   choose-line TEXT        highlight the list line (trimmed) and double click it
//   highlight-line TEXT     only highlight it
//   combo TEXT              choose a drive selector entry
//   progress N              check the progress bar position
//   focus CLASS N           check that the N-th child of CLASS has the focus
//   keys KEY...             press keys: a letter, tab, enter, space, or alt+LETTER
//   zorder                  print the program's visible windows, topmost first
//   responsive TITLE N      while the window of that title shows and no box has
//                           come: every 100 ms, neither it nor any other window
//                           of the program counts as hung (IsHungAppWindow) and
//                           it answers a message within 1 s; it is dragged by
//                           its caption and must move; the bar must advance; at
//                           least N probes ("responsive: ...")
//   poke TEXT               what a player might try during a run: Alt+F4 and a
//                           close request to every window of the program, a
//                           click on the main window's button TEXT
//   second EXE              start EXE again while the program runs, with a
//                           window of the driver's in front: it must end with
//                           code 0 without showing a window, and bring a window
//                           of the first program to the front
//   painted [MS]            wait (up to MS ms, default 10000) until the current
//                           window's client area has been painted: not all black
//                           and the same in two captures 200 ms apart
//   compare PNG [MS]        wait (up to MS ms, default 3000) until the current
//                           window's client area equals that part of PNG, a
//                           picture of the whole window (lhpatch preview), pixel
//                           for pixel; PNG must have the window's outer size, and
//                           its client area the window's offset in it. A
//                           mismatch saves the capture as NAME-client.bmp
//   shot NAME               save a screenshot to ARTIFACT_DIR/NAME.bmp
//   sleep MS
//   exit CODE               wait for the program to end with that exit code
#include <windows.h>

#include <commctrl.h>
#include <psapi.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#if defined(__GNUC__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wimplicit-fallthrough"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-function"
#endif
#include <stb/stb_image.h>
#if defined(__GNUC__)
#pragma GCC diagnostic pop
#endif

namespace {

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), w.data(), n);
    return w;
}

std::string Utf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

struct EFail {
    std::string message;
};

[[noreturn]] void Fail(const std::string& message) { throw EFail{message}; }

PROCESS_INFORMATION gProcess{};
HWND gWindow = nullptr;
std::string gArtifacts;
LARGE_INTEGER gStarted{};  // just before the program was started
LARGE_INTEGER gClicked{};  // just before the last click was posted
struct TLock {
    std::string path;
    HANDLE file;
};
std::vector<TLock> gLocks;  // files held open by lock

std::wstring ClassOf(HWND hwnd) {
    wchar_t name[64] = {};
    GetClassNameW(hwnd, name, 64);
    return name;
}

// The installer does not pump messages while it patches, so texts are read
// without sending it any, except for an edit box, whose text lives inside it.
std::wstring TextOf(HWND hwnd) {
    std::vector<wchar_t> buffer(65536);
    if (lstrcmpiW(ClassOf(hwnd).c_str(), L"Edit") != 0) {
        const int n = GetWindowTextW(hwnd, buffer.data(), static_cast<int>(buffer.size()));
        return std::wstring(buffer.data(), static_cast<size_t>(n > 0 ? n : 0));
    }
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(hwnd, WM_GETTEXT, buffer.size(),
                             reinterpret_cast<LPARAM>(buffer.data()), SMTO_ABORTIFHUNG, 5000,
                             &got)) {
        return {};
    }
    return std::wstring(buffer.data(), got);
}

struct TCollect {
    DWORD pid;
    std::vector<HWND> found;
};

BOOL CALLBACK CollectWindow(HWND hwnd, LPARAM lp) {
    auto* c = reinterpret_cast<TCollect*>(lp);
    DWORD pid = 0;
    GetWindowThreadProcessId(hwnd, &pid);
    if (pid == c->pid && IsWindowVisible(hwnd)) c->found.push_back(hwnd);
    return TRUE;
}

std::vector<HWND> TopWindows() {
    TCollect collect{gProcess.dwProcessId, {}};
    EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&collect));
    return collect.found;
}

std::vector<HWND> Children(HWND parent, const std::wstring& className) {
    std::vector<HWND> found;
    for (HWND c = GetWindow(parent, GW_CHILD); c != nullptr; c = GetWindow(c, GW_HWNDNEXT)) {
        if (className.empty() || lstrcmpiW(ClassOf(c).c_str(), className.c_str()) == 0) {
            found.push_back(c);
        }
    }
    return found;
}

// Waits up to ms for check to give a window.
template <typename F>
HWND WaitFor(F check, DWORD ms) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (HWND h = check()) return h;
        if (GetTickCount() - start > ms) return nullptr;
        if (WaitForSingleObject(gProcess.hProcess, 0) == WAIT_OBJECT_0) return check();
        Sleep(50);
    }
}

// The first visible window of the class; with a title, the one of that title.
HWND FindTop(const std::wstring* title, const wchar_t* className) {
    for (HWND h : TopWindows()) {
        if (ClassOf(h) != className) continue;
        if (title == nullptr || TextOf(h) == *title) return h;
    }
    return nullptr;
}

HWND FindBox() { return FindTop(nullptr, L"#32770"); }
HWND FindForm(const std::wstring& title) { return FindTop(&title, L"LhForm"); }

HWND Button(const std::wstring& text) {
    if (gWindow == nullptr) Fail("no current window");
    for (HWND b : Children(gWindow, L"Button")) {
        if (TextOf(b) == text) return b;
    }
    Fail("no button '" + Utf8(text) + "'");
}

HWND Child(const std::string& className, const std::string& index) {
    if (gWindow == nullptr) Fail("no current window");
    const auto list = Children(gWindow, Wide(className));
    const size_t n = std::strtoul(index.c_str(), nullptr, 10);
    if (n >= list.size()) Fail("no " + className + " #" + index);
    return list[n];
}

POINT ClientToScreenPoint(int x, int y) {
    POINT p{x, y};
    ClientToScreen(gWindow, &p);
    return p;
}

void MovePointer(POINT p) {
    SetCursorPos(p.x, p.y);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dx = (p.x * 65535) / (GetSystemMetrics(SM_CXSCREEN) - 1);
    in.mi.dy = (p.y * 65535) / (GetSystemMetrics(SM_CYSCREEN) - 1);
    in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
    SendInput(1, &in, sizeof in);
}

// Pixels of a screen rectangle, rows top to bottom, 3 bytes a pixel (B, G, R).
struct TCapture {
    int width = 0, height = 0;
    std::vector<uint8_t> bgr;

    uint32_t Rgb(int x, int y) const {
        const uint8_t* p =
            bgr.data() +
            (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
        return static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
    }
};

TCapture CaptureScreen(int left, int top, int w, int h) {
    TCapture capture;
    capture.width = w;
    capture.height = h;
    capture.bgr.resize(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = w;
    bi.biHeight = -h;  // top-down
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    void* bits = nullptr;
    HBITMAP bmp = CreateDIBSection(screen, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS,
                                   &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(memory, bmp);
    BitBlt(memory, 0, 0, w, h, screen, left, top, SRCCOPY);
    GdiFlush();
    const size_t rowBytes = (static_cast<size_t>(w) * 3 + 3) / 4 * 4;
    for (int y = 0; y < h; ++y) {
        const auto* row = static_cast<const uint8_t*>(bits) + static_cast<size_t>(y) * rowBytes;
        std::copy(row, row + static_cast<size_t>(w) * 3,
                  capture.bgr.begin() + static_cast<std::ptrdiff_t>(static_cast<size_t>(y) *
                                                                    static_cast<size_t>(w) * 3));
    }
    SelectObject(memory, old);
    DeleteObject(bmp);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    return capture;
}

void SaveCapture(const TCapture& capture, const std::string& name) {
    const size_t rowBytes = (static_cast<size_t>(capture.width) * 3 + 3) / 4 * 4;
    const size_t dataSize = rowBytes * static_cast<size_t>(capture.height);
    BITMAPINFOHEADER bi{};
    bi.biSize = sizeof bi;
    bi.biWidth = capture.width;
    bi.biHeight = capture.height;  // bottom-up
    bi.biPlanes = 1;
    bi.biBitCount = 24;
    BITMAPFILEHEADER fh{};
    fh.bfType = 0x4D42;
    fh.bfOffBits = sizeof fh + sizeof bi;
    fh.bfSize = static_cast<DWORD>(fh.bfOffBits + dataSize);
    std::ofstream out(gArtifacts + "\\" + name + ".bmp", std::ios::binary);
    out.write(reinterpret_cast<const char*>(&fh), sizeof fh);
    out.write(reinterpret_cast<const char*>(&bi), sizeof bi);
    std::vector<char> row(rowBytes, 0);
    for (int y = capture.height; y-- > 0;) {
        const size_t start = static_cast<size_t>(y) * static_cast<size_t>(capture.width) * 3;
        std::copy(capture.bgr.begin() + static_cast<std::ptrdiff_t>(start),
                  capture.bgr.begin() +
                      static_cast<std::ptrdiff_t>(start + static_cast<size_t>(capture.width) * 3),
                  row.begin());
        out.write(row.data(), static_cast<std::streamsize>(rowBytes));
    }
}

void SaveScreenshot(const std::string& name) {
    SaveCapture(CaptureScreen(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)),
                name);
}

// The current window's client area as the screen shows it.
TCapture CaptureClient() {
    if (gWindow == nullptr) Fail("no current window");
    RECT r;
    GetClientRect(gWindow, &r);
    const POINT origin = ClientToScreenPoint(0, 0);
    return CaptureScreen(origin.x, origin.y, r.right, r.bottom);
}

// A PNG file's pixels, rows top to bottom, as 0xRRGGBB.
struct TPng {
    int width = 0, height = 0;
    std::vector<uint32_t> rgb;
};

TPng ReadPng(const std::string& path) {
    std::ifstream in(Wide(path).c_str(), std::ios::binary);
    const std::vector<char> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
    if (file.empty()) Fail("cannot read " + path);
    int w = 0, h = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(file.data()),
                                            static_cast<int>(file.size()), &w, &h, &channels, 3);
    if (pixels == nullptr) Fail(path + " is no PNG the driver can read");
    TPng png;
    png.width = w;
    png.height = h;
    png.rgb.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    for (size_t i = 0; i < png.rgb.size(); ++i) {
        png.rgb[i] = static_cast<uint32_t>(pixels[i * 3]) << 16 |
                     static_cast<uint32_t>(pixels[i * 3 + 1]) << 8 | pixels[i * 3 + 2];
    }
    stbi_image_free(pixels);
    return png;
}

COLORREF ScreenPixel(POINT p) {
    HDC screen = GetDC(nullptr);
    const COLORREF c = GetPixel(screen, p.x, p.y);
    ReleaseDC(nullptr, screen);
    return c;
}

std::wstring Trim(std::wstring s) {
    while (!s.empty() && s.front() == L' ') s.erase(s.begin());
    while (!s.empty() && s.back() == L' ') s.pop_back();
    return s;
}

// Finds a list line by its trimmed text and makes it the highlighted one.
HWND SelectLine(const std::wstring& text, WPARAM& index) {
    HWND list = Child("ListBox", "0");
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t line[1024] = {};
        if (SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0) >= 1024) continue;
        SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(line));
        if (Trim(line) == text) {
            index = static_cast<WPARAM>(i);
            SendMessageW(list, LB_SETCURSEL, index, 0);
            return list;
        }
    }
    Fail("no list line '" + Utf8(text) + "'");
}

double MsSince(const LARGE_INTEGER& then) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(now.QuadPart - then.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

// Presses the left button on the window's caption, moves by dx, dy and lets
// go, as a player moving it would.
void DragCaption(HWND window, int dx, int dy) {
    RECT r;
    GetWindowRect(window, &r);
    const POINT from{r.left + 40, r.top + GetSystemMetrics(SM_CYCAPTION) / 2 + 2};
    MovePointer(from);
    INPUT in{};
    in.type = INPUT_MOUSE;
    in.mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
    SendInput(1, &in, sizeof in);
    Sleep(50);
    for (int step = 1; step <= 4; ++step) {
        MovePointer(POINT{from.x + dx * step / 4, from.y + dy * step / 4});
        Sleep(30);
    }
    in.mi.dwFlags = MOUSEEVENTF_LEFTUP;
    SendInput(1, &in, sizeof in);
}

void Responsive(const std::string& titleUtf8, int minProbes) {
    const std::wstring title = Wide(titleUtf8);
    HWND window = WaitFor([&] { return FindForm(title); }, 20000);
    if (window == nullptr) Fail("no window '" + titleUtf8 + "'");
    int probes = 0;
    double slowest = 0;
    LRESULT firstBar = -1;
    LRESULT lastBar = -1;
    bool dragged = false;
    bool moved = false;
    RECT before{};
    for (;;) {
        if (FindBox() != nullptr || !IsWindow(window) || !IsWindowVisible(window)) break;
        for (HWND h : TopWindows()) {
            if (IsHungAppWindow(h)) Fail("window '" + Utf8(TextOf(h)) + "' counts as hung");
        }
        LARGE_INTEGER sent;
        QueryPerformanceCounter(&sent);
        DWORD_PTR result = 0;
        if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 1000, &result)) {
            if (FindBox() != nullptr || !IsWindowVisible(window)) break;
            Fail("no answer to a message within 1 s");
        }
        slowest = std::max(slowest, MsSince(sent));
        HWND bar = nullptr;
        for (HWND c : Children(window, L"msctls_progress32")) bar = c;
        DWORD_PTR position = 0;
        if (bar != nullptr &&
            SendMessageTimeoutW(bar, PBM_GETPOS, 0, 0, SMTO_NORMAL, 1000, &position)) {
            if (firstBar < 0) firstBar = static_cast<LRESULT>(position);
            lastBar = static_cast<LRESULT>(position);
        }
        ++probes;
        if (!dragged && probes == 5) {
            GetWindowRect(window, &before);
            DragCaption(window, 60, 40);
            dragged = true;
        } else if (dragged && !moved) {
            RECT now;
            GetWindowRect(window, &now);
            moved = now.left != before.left || now.top != before.top;
        }
        Sleep(100);
    }
    std::printf("responsive: %d probes, slowest answer %.1f ms, moved %d, bar %ld to %ld\n", probes,
                slowest, moved ? 1 : 0, static_cast<long>(firstBar), static_cast<long>(lastBar));
    if (probes < minProbes) Fail("the run ended after " + std::to_string(probes) + " probes");
    if (!moved) Fail("the window could not be moved");
    if (lastBar <= firstBar) Fail("the bar did not advance");
}

void Poke(const std::wstring& buttonText) {
    for (HWND h : TopWindows()) {
        PostMessageW(h, WM_CLOSE, 0, 0);
        PostMessageW(h, WM_SYSCOMMAND, SC_CLOSE, 0);
    }
    // Alt+F4 to whatever has the focus.
    INPUT keys[4]{};
    for (INPUT& k : keys) k.type = INPUT_KEYBOARD;
    keys[0].ki.wVk = VK_MENU;
    keys[1].ki.wVk = VK_F4;
    keys[2].ki.wVk = VK_F4;
    keys[2].ki.dwFlags = KEYEVENTF_KEYUP;
    keys[3].ki.wVk = VK_MENU;
    keys[3].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(4, keys, sizeof keys[0]);
    Sleep(150);
    // A real click on the main window's button.
    for (HWND h : TopWindows()) {
        for (HWND b : Children(h, L"Button")) {
            if (TextOf(b) != buttonText) continue;
            RECT r;
            GetWindowRect(b, &r);
            MovePointer(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2});
            INPUT click[2]{};
            click[0].type = click[1].type = INPUT_MOUSE;
            click[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
            click[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
            SendInput(2, click, sizeof click[0]);
            Sleep(150);
        }
    }
    std::printf("poked\n");
}

LRESULT CALLBACK DriverWindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

DWORD ProcessOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

void StartSecond(const std::wstring& exe) {
    // A window of the driver's in front, so that only the second start can
    // bring the first one forward.
    WNDCLASSW wc{};
    wc.lpfnWndProc = DriverWindowProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"LhDriverFront";
    RegisterClassW(&wc);
    HWND front = CreateWindowExW(0, L"LhDriverFront", L"driver", WS_OVERLAPPEDWINDOW | WS_VISIBLE,
                                 700, 500, 200, 100, nullptr, nullptr, wc.hInstance, nullptr);
    SetForegroundWindow(front);
    Sleep(300);
    if (ProcessOf(GetForegroundWindow()) == gProcess.dwProcessId)
        Fail("the program is in front already");

    const std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/"));
    std::wstring commandLine = L"\"" + exe + L"\"";
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION second{};
    if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        dir.c_str(), &si, &second)) {
        Fail("cannot start the second program");
    }
    bool showed = false;
    const DWORD start = GetTickCount();
    while (WaitForSingleObject(second.hProcess, 20) != WAIT_OBJECT_0) {
        TCollect collect{second.dwProcessId, {}};
        EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&collect));
        showed = showed || !collect.found.empty();
        if (GetTickCount() - start > 20000) {
            TerminateProcess(second.hProcess, 99);
            Fail("the second program did not end");
        }
    }
    DWORD code = 0;
    GetExitCodeProcess(second.hProcess, &code);
    CloseHandle(second.hProcess);
    CloseHandle(second.hThread);
    Sleep(300);
    HWND now = GetForegroundWindow();
    std::printf("second: exit code %lu, front '%s'\n", static_cast<unsigned long>(code),
                Utf8(TextOf(now)).c_str());
    DestroyWindow(front);
    if (code != 0) Fail("the second program ended with " + std::to_string(code));
    if (showed) Fail("the second program showed a window");
    if (ProcessOf(now) != gProcess.dwProcessId) Fail("the first program is not in front");
}

void Run(const std::vector<std::string>& f) {
    const std::string& cmd = f[0];
    auto arg = [&](size_t i) -> const std::string& {
        if (i >= f.size()) Fail("missing argument " + std::to_string(i) + " of " + cmd);
        return f[i];
    };
    auto num = [&](size_t i) { return std::atoi(arg(i).c_str()); };
    if (cmd == "start") {
        std::wstring exe = Wide(arg(1));
        std::wstring dir = exe.substr(0, exe.find_last_of(L"\\/"));
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof si;
        QueryPerformanceCounter(&gStarted);
        if (!CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                            dir.c_str(), &si, &gProcess)) {
            Fail("cannot start " + arg(1));
        }
    } else if (cmd == "window") {
        const std::wstring title = Wide(f.size() > 1 ? f[1] : "");
        gWindow = WaitFor([&] { return FindForm(title); }, 20000);
        if (gWindow == nullptr) Fail("no window '" + (f.size() > 1 ? f[1] : "") + "'");
    } else if (cmd == "timewindow") {
        const std::wstring title = Wide(arg(1));
        HWND found = nullptr;
        const DWORD start = GetTickCount();
        while ((found = FindForm(title)) == nullptr) {
            if (GetTickCount() - start > 60000 ||
                WaitForSingleObject(gProcess.hProcess, 0) == WAIT_OBJECT_0) {
                Fail("no window '" + arg(1) + "'");
            }
            Sleep(1);
        }
        std::printf("shown-ms %.1f\n", MsSince(gStarted));
        gWindow = found;
    } else if (cmd == "memory") {
        PROCESS_MEMORY_COUNTERS counters{};
        counters.cb = sizeof counters;
        if (!GetProcessMemoryInfo(gProcess.hProcess, &counters, sizeof counters))
            Fail("no memory figures of the program");
        std::printf("peak-working-set %zu\npeak-private %zu\n",
                    static_cast<size_t>(counters.PeakWorkingSetSize),
                    static_cast<size_t>(counters.PeakPagefileUsage));
    } else if (cmd == "lock") {
        HANDLE h = CreateFileW(Wide(arg(1)).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) Fail("cannot lock " + arg(1));
        gLocks.push_back({arg(1), h});
    } else if (cmd == "unlock") {
        auto it = std::find_if(gLocks.begin(), gLocks.end(),
                               [&](const TLock& l) { return l.path == arg(1); });
        if (it == gLocks.end()) Fail("no lock on " + arg(1));
        CloseHandle(it->file);
        gLocks.erase(it);
    } else if (cmd == "attrs") {
        const DWORD attrs = GetFileAttributesW(Wide(arg(1)).c_str());
        const DWORD want = static_cast<DWORD>(std::strtoul(arg(2).c_str(), nullptr, 16));
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(attrs));
        std::printf("attrs %s %s\n", arg(1).c_str(), buf);
        if (attrs != want) Fail("attributes of " + arg(1) + " are " + buf + ", wanted " + arg(2));
    } else if (cmd == "setattrs") {
        const DWORD attrs = static_cast<DWORD>(std::strtoul(arg(2).c_str(), nullptr, 16));
        if (!SetFileAttributesW(Wide(arg(1)).c_str(), attrs)) Fail("cannot set attributes");
    } else if (cmd == "childwidth") {
        RECT r;
        GetWindowRect(Child(arg(1), arg(2)), &r);
        if (r.right - r.left < num(3))
            Fail(arg(1) + " is " + std::to_string(r.right - r.left) + " pixels wide");
    } else if (cmd == "gone") {
        const std::wstring title = Wide(arg(1));
        const DWORD start = GetTickCount();
        while (FindForm(title) != nullptr) {
            if (GetTickCount() - start > 10000) Fail("window '" + arg(1) + "' still shown");
            Sleep(50);
        }
    } else if (cmd == "box" || cmd == "answer") {
        const bool answer = cmd == "answer";
        HWND box = WaitFor([] { return FindBox(); }, 20000);
        if (box == nullptr) Fail("no message box (expected '" + arg(2) + "')");
        Sleep(100);
        const std::wstring caption = TextOf(box);
        std::wstring text;
        for (HWND s : Children(box, L"Static")) {
            const std::wstring t = TextOf(s);
            if (!t.empty()) text += (text.empty() ? L"" : L"|") + t;
        }
        std::printf("box: [%s] %s\n", Utf8(caption).c_str(), Utf8(text).c_str());
        // "*" accepts any caption or text.
        if (arg(1) != "*" && caption != Wide(arg(1)))
            Fail("box caption '" + Utf8(caption) + "', wanted '" + arg(1) + "'");
        if (arg(2) != "*" && text != Wide(arg(2)))
            Fail("box text '" + Utf8(text) + "', wanted '" + arg(2) + "'");
        const size_t shot = answer ? 4 : 3;
        if (!gArtifacts.empty() && f.size() > shot) SaveScreenshot(f[shot]);
        // Buttons by their identifiers: their texts are the system's, in its language.
        const auto buttons = Children(box, L"Button");
        std::vector<int> ids;
        for (HWND b : buttons) {
            if (IsWindowVisible(b)) ids.push_back(GetDlgCtrlID(b));
        }
        int press = 0;
        if (!answer) {
            if (ids.size() != 1) Fail("box has " + std::to_string(ids.size()) + " buttons");
            press = ids[0];
        } else {
            if (ids.size() != 2 || std::count(ids.begin(), ids.end(), IDRETRY) != 1 ||
                std::count(ids.begin(), ids.end(), IDCANCEL) != 1) {
                Fail("the box has no Retry and Cancel");
            }
            if (arg(3) == "retry")
                press = IDRETRY;
            else if (arg(3) == "cancel")
                press = IDCANCEL;
            else
                Fail("no button " + arg(3));
        }
        PostMessageW(box, WM_COMMAND, MAKEWPARAM(press, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(box, press)));
        const DWORD start = GetTickCount();
        while (IsWindow(box) && IsWindowVisible(box)) {
            if (GetTickCount() - start > 10000) Fail("box did not close");
            Sleep(50);
        }
    } else if (cmd == "nobox") {
        HWND box = WaitFor([] { return FindBox(); }, static_cast<DWORD>(num(1)));
        if (box != nullptr) Fail("unexpected box: " + Utf8(TextOf(box)));
    } else if (cmd == "timebox") {
        const DWORD limit = static_cast<DWORD>(num(1));
        const DWORD start = GetTickCount();
        while (FindBox() == nullptr) {
            if (GetTickCount() - start > limit ||
                WaitForSingleObject(gProcess.hProcess, 0) == WAIT_OBJECT_0) {
                Fail("no message box within " + arg(1) + " ms");
            }
            Sleep(2);
        }
        std::printf("box-ms %.1f\n", MsSince(gClicked));
    } else if (cmd == "click" || cmd == "timeclick") {
        HWND button = Button(Wide(arg(1)));
        QueryPerformanceCounter(&gClicked);
        PostMessageW(button, BM_CLICK, 0, 0);
        if (cmd == "click") Sleep(200);
    } else if (cmd == "text") {
        const std::wstring got = TextOf(Child(arg(1), arg(2)));
        if (got != Wide(arg(3))) Fail("text '" + Utf8(got) + "', wanted '" + arg(3) + "'");
    } else if (cmd == "settext") {
        const std::wstring text = Wide(f.size() > 3 ? f[3] : "");
        SendMessageW(Child(arg(1), arg(2)), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    } else if (cmd == "visible" || cmd == "enabled") {
        HWND b = Button(Wide(arg(1)));
        const bool state =
            cmd == "visible" ? IsWindowVisible(b) != FALSE : IsWindowEnabled(b) != FALSE;
        if (state != (num(2) != 0)) Fail(cmd + " of '" + arg(1) + "' is " + std::to_string(state));
    } else if (cmd == "winenabled") {
        HWND w = FindForm(Wide(arg(1)));
        if (w == nullptr) Fail("no window '" + arg(1) + "'");
        // A window is enabled or disabled a moment after another one is
        // shown or hidden: the state must come within two seconds.
        const bool enabled = num(2) != 0;
        if (!WaitFor([&] { return (IsWindowEnabled(w) != FALSE) == enabled ? w : nullptr; }, 2000))
            Fail("window '" + arg(1) + "' enabled state");
    } else if (cmd == "clientsize" || cmd == "outersize") {
        RECT r;
        if (cmd == "clientsize")
            GetClientRect(gWindow, &r);
        else
            GetWindowRect(gWindow, &r);
        const int w = r.right - r.left;
        const int h = r.bottom - r.top;
        if (w != num(1) || h != num(2))
            Fail(cmd + " " + std::to_string(w) + "x" + std::to_string(h));
    } else if (cmd == "pixel") {
        const unsigned long want = std::strtoul(arg(3).c_str(), nullptr, 16);
        const COLORREF wanted = RGB((want >> 16) & 0xFF, (want >> 8) & 0xFF, want & 0xFF);
        const POINT p = ClientToScreenPoint(num(1), num(2));
        COLORREF got = 0;
        const DWORD start = GetTickCount();
        while ((got = ScreenPixel(p)) != wanted) {
            if (GetTickCount() - start > 3000) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "%02X%02X%02X", GetRValue(got), GetGValue(got),
                              GetBValue(got));
                Fail("pixel " + arg(1) + "," + arg(2) + " is " + buf + ", wanted " + arg(3));
            }
            Sleep(50);
        }
    } else if (cmd == "move") {
        MovePointer(ClientToScreenPoint(num(1), num(2)));
        Sleep(150);
    } else if (cmd == "lclick") {
        MovePointer(ClientToScreenPoint(num(1), num(2)));
        Sleep(100);
        INPUT in[2]{};
        in[0].type = in[1].type = INPUT_MOUSE;
        in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
        in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
        SendInput(2, in, sizeof in[0]);
        Sleep(200);
    } else if (cmd == "postclick") {
        const LPARAM at = MAKELPARAM(num(1), num(2));
        PostMessageW(gWindow, WM_LBUTTONDOWN, MK_LBUTTON, at);
        PostMessageW(gWindow, WM_LBUTTONUP, 0, at);
        Sleep(200);
    } else if (cmd == "moveout") {
        MovePointer(POINT{1, 1});
        Sleep(150);
    } else if (cmd == "choose-line" || cmd == "highlight-line") {
        WPARAM index = 0;
        HWND list = SelectLine(Wide(arg(1)), index);
        if (cmd == "choose-line") {
            PostMessageW(GetParent(list), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(list), LBN_DBLCLK),
                         reinterpret_cast<LPARAM>(list));
        }
        Sleep(200);
    } else if (cmd == "combo") {
        HWND combo = Child("ComboBox", "0");
        const std::wstring text = Wide(arg(1));
        if (SendMessageW(combo, CB_SELECTSTRING, static_cast<WPARAM>(-1),
                         reinterpret_cast<LPARAM>(text.c_str())) == CB_ERR) {
            Fail("no drive entry '" + arg(1) + "'");
        }
        PostMessageW(GetParent(combo), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(combo), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(combo));
        Sleep(200);
    } else if (cmd == "progress") {
        const LRESULT pos = SendMessageW(Child("msctls_progress32", "0"), PBM_GETPOS, 0, 0);
        if (pos != num(1)) Fail("progress " + std::to_string(pos));
    } else if (cmd == "focus") {
        HWND want = Child(arg(1), arg(2));
        GUITHREADINFO info{};
        info.cbSize = sizeof info;
        HWND got = nullptr;
        const DWORD start = GetTickCount();
        while (GetGUIThreadInfo(gProcess.dwThreadId, &info) && (got = info.hwndFocus) != want) {
            if (GetTickCount() - start > 3000) {
                Fail("focus is on " + Utf8(ClassOf(got)) + " '" + Utf8(TextOf(got)) + "'");
            }
            Sleep(50);
        }
    } else if (cmd == "keys") {
        SetForegroundWindow(gWindow);
        for (size_t i = 1; i < f.size(); ++i) {
            std::string key = f[i];
            const bool alt = key.rfind("alt+", 0) == 0;
            if (alt) key.erase(0, 4);
            WORD vk = 0;
            if (key == "tab")
                vk = VK_TAB;
            else if (key == "enter")
                vk = VK_RETURN;
            else if (key == "space")
                vk = VK_SPACE;
            else if (key.size() == 1)
                vk = static_cast<WORD>(std::toupper(static_cast<unsigned char>(key[0])));
            else
                Fail("unknown key " + key);
            std::vector<INPUT> in;
            auto push = [&](WORD k, bool up) {
                INPUT e{};
                e.type = INPUT_KEYBOARD;
                e.ki.wVk = k;
                e.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
                in.push_back(e);
            };
            if (alt) push(VK_MENU, false);
            push(vk, false);
            push(vk, true);
            if (alt) push(VK_MENU, true);
            SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
            Sleep(150);
        }
    } else if (cmd == "responsive") {
        Responsive(arg(1), num(2));
    } else if (cmd == "poke") {
        Poke(Wide(arg(1)));
    } else if (cmd == "second") {
        StartSecond(Wide(arg(1)));
    } else if (cmd == "zorder") {
        for (HWND h : TopWindows()) {
            std::printf("z: %s [%s]%s\n", Utf8(TextOf(h)).c_str(), Utf8(ClassOf(h)).c_str(),
                        IsWindowEnabled(h) ? "" : " disabled");
        }
    } else if (cmd == "painted") {
        const DWORD limit = f.size() > 1 ? static_cast<DWORD>(num(1)) : 10000;
        const DWORD start = GetTickCount();
        TCapture previous;
        for (;;) {
            Sleep(200);
            const TCapture now = CaptureClient();
            bool black = true;
            for (const uint8_t b : now.bgr) black = black && b == 0;
            if (!black && now.width == previous.width && now.height == previous.height &&
                now.bgr == previous.bgr) {
                break;
            }
            if (GetTickCount() - start > limit) {
                Fail(black ? "the window's client area is still black"
                           : "the window's client area keeps changing");
            }
            previous = now;
        }
    } else if (cmd == "compare") {
        const TPng png = ReadPng(arg(1));
        RECT outer;
        GetWindowRect(gWindow, &outer);
        const POINT origin = ClientToScreenPoint(0, 0);
        const int offsetX = origin.x - outer.left, offsetY = origin.y - outer.top;
        if (png.width != outer.right - outer.left || png.height != outer.bottom - outer.top) {
            Fail(arg(1) + " is " + std::to_string(png.width) + "x" + std::to_string(png.height) +
                 ", the window " + std::to_string(outer.right - outer.left) + "x" +
                 std::to_string(outer.bottom - outer.top));
        }
        const DWORD limit = f.size() > 2 ? static_cast<DWORD>(num(2)) : 3000;
        const DWORD start = GetTickCount();
        for (;;) {
            const TCapture client = CaptureClient();
            size_t differ = 0;
            std::string first;
            for (int y = 0; y < client.height; ++y) {
                for (int x = 0; x < client.width; ++x) {
                    const uint32_t want =
                        png.rgb[static_cast<size_t>(y + offsetY) * static_cast<size_t>(png.width) +
                                static_cast<size_t>(x + offsetX)];
                    const uint32_t got = client.Rgb(x, y);
                    if (want == got) continue;
                    if (++differ <= 5) {
                        char buf[80];
                        std::snprintf(buf, sizeof buf, " (%d,%d) %06X, wanted %06X", x, y,
                                      static_cast<unsigned>(got), static_cast<unsigned>(want));
                        first += buf;
                    }
                }
            }
            if (differ == 0) {
                std::printf("compare %s: %dx%d client pixels equal\n", arg(1).c_str(), client.width,
                            client.height);
                break;
            }
            if (GetTickCount() - start > limit) {
                std::string name = arg(1);
                name = name.substr(name.find_last_of("\\/") + 1);
                name = name.substr(0, name.rfind('.'));
                if (!gArtifacts.empty()) SaveCapture(client, name + "-client");
                Fail(std::to_string(differ) + " of " +
                     std::to_string(client.width * client.height) + " client pixels differ from " +
                     arg(1) + ":" + first);
            }
            Sleep(100);
        }
    } else if (cmd == "shot") {
        SaveScreenshot(arg(1));
    } else if (cmd == "sleep") {
        Sleep(static_cast<DWORD>(num(1)));
    } else if (cmd == "exit") {
        if (WaitForSingleObject(gProcess.hProcess, 30000) != WAIT_OBJECT_0) Fail("still running");
        DWORD code = 0;
        GetExitCodeProcess(gProcess.hProcess, &code);
        if (code != static_cast<DWORD>(num(1))) Fail("exit code " + std::to_string(code));
    } else {
        Fail("unknown command " + cmd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: ui_driver SCRIPT [ARTIFACT_DIR]\n");
        return 2;
    }
    if (argc > 2) gArtifacts = argv[2];
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::string line;
    int lineNo = 0;
    try {
        while (std::getline(in, line)) {
            ++lineNo;
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            std::vector<std::string> fields;
            std::stringstream ss(line);
            std::string field;
            while (std::getline(ss, field, '\t')) fields.push_back(field);
            if (line.back() == '\t') fields.emplace_back();  // a trailing empty argument
            Run(fields);
        }
    } catch (const EFail& e) {
        std::printf("FAIL line %d: %s\n", lineNo, e.message.c_str());
        if (!gArtifacts.empty()) SaveScreenshot("failure");
        if (gProcess.hProcess != nullptr) TerminateProcess(gProcess.hProcess, 99);
        return 1;
    }
    if (gProcess.hProcess != nullptr &&
        WaitForSingleObject(gProcess.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(gProcess.hProcess, 99);
    }
    std::printf("ok\n");
    return 0;
}
