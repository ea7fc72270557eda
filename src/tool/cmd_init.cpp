// lhpatch init DIR: writes an example project to start from: project.toml,
// with a comment on every key, and the pictures it names, drawn here (a
// background with three button areas, and the lit versions of the buttons).
// Refuses to overwrite an existing project.toml.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

#include "build/bitmap_image.h"
#include "build/project_file.h"
#include "tool/commands.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kWidth = 400;
constexpr uint32_t kHeight = 300;
constexpr uint32_t kButtonWidth = 100;
constexpr uint32_t kButtonHeight = 28;
constexpr uint32_t kButtonTop = 250;
constexpr uint32_t kInstallLeft = 30;
constexpr uint32_t kInfoLeft = 150;
constexpr uint32_t kExitLeft = 270;

// UTF-8 text of the example; \x escapes keep the source ASCII.
const char* const kProjectText =
    R"(# lhpatch project: how the installer's window looks and how it finds the game.
# lhpatch build project.toml --old OLD_GAME_DIR --new NEW_GAME_DIR -o patch.exe
# Texts are UTF-8 here and become Windows-1250 in the installer: letters outside
# that code page (Central European Latin) are refused.

# The caption of the installer's window.
caption = "%CAPTION%"

[game]
# How Install finds the game directory:
#   "registry" - read a registry value (under HKEY_LOCAL_MACHINE, then under
#                HKEY_CURRENT_USER); the game is "not installed" when it is empty.
#   "ask"      - show a window where the user types or picks the directory.
locate = "registry"
# The key path below HKLM / HKCU (no root key, no backslash at either end) and
# the name of the value that holds the game directory.
registry_key = 'SOFTWARE\Maker\Game'
registry_value = "InstallPath"
# With locate = "ask" use instead the directory the window offers first:
# default_dir = 'C:\Games\Game'

[window]
# The background picture (BMP or PNG); the window takes its size. Paths are
# relative to this file.
picture = "pictures/background.bmp"

[buttons]
# false: ordinary push buttons with the captions below, at the rectangles below.
# true:  picture buttons: the background shows the buttons, and the lit picture
#        of a button appears at its rectangle's corner while the pointer is over
#        it; the captions are then not shown.
pictures = true
# With picture buttons: leave out, in each button picture, the pixels of the
# colour of its bottom-left pixel, so the background shows through them.
transparent = false

# Every button has: caption (an & marks the keyboard key), rect = [left, top,
# width, height] in pixels of the background, and with pictures = true the lit
# picture (placed at left, top; it keeps its own size).
[buttons.install]
caption = "&Instalovat"
rect = [%INSTALL_RECT%]
picture = "pictures/install.png"

[buttons.exit]
caption = "&Konec"
rect = [%EXIT_RECT%]
picture = "pictures/exit.png"

# The Info button is optional: remove this table and it is not shown.
[buttons.info]
caption = "&Info"
rect = [%INFO_RECT%]
picture = "pictures/info.bmp"
)";

std::string RectText(uint32_t left) {
    return std::to_string(left) + ", " + std::to_string(kButtonTop) + ", " +
           std::to_string(kButtonWidth) + ", " + std::to_string(kButtonHeight);
}

void Replace(std::string& text, const std::string& key, const std::string& value) {
    const size_t at = text.find(key);
    if (at != std::string::npos) text.replace(at, key.size(), value);
}

void FillRect(TRgbImage& image, uint32_t left, uint32_t top, uint32_t w, uint32_t h,
              uint32_t colour) {
    for (uint32_t y = top; y < top + h && y < image.height; ++y) {
        for (uint32_t x = left; x < left + w && x < image.width; ++x) image.Set(x, y, colour);
    }
}

// A raised button face with a light top-left and a dark bottom-right edge.
void DrawButton(TRgbImage& image, uint32_t left, uint32_t top, uint32_t face, uint32_t light,
                uint32_t dark) {
    FillRect(image, left, top, kButtonWidth, kButtonHeight, face);
    FillRect(image, left, top, kButtonWidth, 2, light);
    FillRect(image, left, top, 2, kButtonHeight, light);
    FillRect(image, left, top + kButtonHeight - 2, kButtonWidth, 2, dark);
    FillRect(image, left + kButtonWidth - 2, top, 2, kButtonHeight, dark);
    // A mark in the middle stands in for the label.
    FillRect(image, left + kButtonWidth / 2 - 20, top + kButtonHeight / 2 - 2, 40, 4, dark);
}

TRgbImage MakeImage(uint32_t w, uint32_t h) {
    TRgbImage image;
    image.width = w;
    image.height = h;
    image.rgb.assign(size_t{w} * h * 3, uint8_t{0});
    return image;
}

TRgbImage MakeBackground() {
    TRgbImage image = MakeImage(kWidth, kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) {
        const uint32_t shade = 0x20 + y * 0x40 / kHeight;
        FillRect(image, 0, y, kWidth, 1, (shade / 2) << 16 | (shade / 2) << 8 | shade);
    }
    FillRect(image, 20, 20, kWidth - 40, 60, 0x303870);    // title band
    FillRect(image, 20, 100, kWidth - 40, 120, 0x283060);  // text panel
    for (const uint32_t left : {kInstallLeft, kInfoLeft, kExitLeft}) {
        DrawButton(image, left, kButtonTop, 0x505878, 0x8088A8, 0x202840);
    }
    return image;
}

TRgbImage MakeLitButton(uint32_t face) {
    TRgbImage image = MakeImage(kButtonWidth, kButtonHeight);
    DrawButton(image, 0, 0, face, 0xFFFFFF, 0x303030);
    return image;
}

void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) throw EToolError("cannot write '" + path.string() + "'", kExitFailure);
}

}  // namespace

void WriteExampleProject(const fs::path& dir) {
    const fs::path projectFile = dir / "project.toml";
    std::error_code ec;
    if (fs::exists(projectFile, ec)) {
        throw EToolError("'" + projectFile.string() + "' exists already; init leaves it alone",
                         kExitFailure);
    }
    fs::create_directories(dir / "pictures", ec);
    if (ec) {
        throw EToolError("cannot create '" + (dir / "pictures").string() + "': " + ec.message(),
                         kExitFailure);
    }
    WriteFile(dir / "pictures" / "background.bmp", EncodeBmp(MakeBackground()));
    WriteFile(dir / "pictures" / "install.png", EncodePng(MakeLitButton(0x40A040)));
    WriteFile(dir / "pictures" / "exit.png", EncodePng(MakeLitButton(0xC04040)));
    WriteFile(dir / "pictures" / "info.bmp", EncodeBmp(MakeLitButton(0x4070C0)));
    std::string text = kProjectText;
    Replace(text, "%CAPTION%",
            "\xC4\x8C"
            "e\xC5\xA1tina pro hru");  // "Čeština pro hru"
    Replace(text, "%INSTALL_RECT%", RectText(kInstallLeft));
    Replace(text, "%EXIT_RECT%", RectText(kExitLeft));
    Replace(text, "%INFO_RECT%", RectText(kInfoLeft));
    WriteFile(projectFile, std::vector<uint8_t>(text.begin(), text.end()));
}

TCommand AddInitCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    auto dir = std::make_shared<std::string>();
    CLI::App* app = parent.add_subcommand(
        "init", "Write an example project (project.toml and its pictures) into a directory");
    app->add_option("dir", *dir, "The directory (created when missing)")->required();
    return {app, [dir, &out] {
                WriteExampleProject(fs::path(*dir));
                out << "wrote " << (fs::path(*dir) / "project.toml").string()
                    << " and its pictures\n";
                return static_cast<int>(kExitOk);
            }};
}

}  // namespace lh::tool
