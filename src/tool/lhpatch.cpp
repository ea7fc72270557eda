// The program entry of lhpatch.
#ifdef _WIN32
#include <windows.h>
#endif

#include <iostream>

#include "tool/tool_main.h"

namespace {

#ifdef _WIN32
// lhpatch writes UTF-8 (the Czech outcome texts, file names). A console shows
// those bytes in its output code page, so while lhpatch runs on a console that
// page is UTF-8, and the console gets its own page back at the end. Output
// that goes to a file or a pipe is not touched: it is UTF-8 as it stands.
class TUtf8Console {
public:
    TUtf8Console() {
        DWORD mode = 0;
        const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                             GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
        if (!console) return;
        previous_ = GetConsoleOutputCP();
        if (previous_ != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) changed_ = true;
    }
    ~TUtf8Console() {
        if (changed_) SetConsoleOutputCP(previous_);
    }
    TUtf8Console(const TUtf8Console&) = delete;
    TUtf8Console& operator=(const TUtf8Console&) = delete;

private:
    UINT previous_ = 0;
    bool changed_ = false;
};
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    const TUtf8Console console;
#endif
    const int code = lh::tool::RunTool(argc, argv, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    return code;
}
