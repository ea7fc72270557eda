// lhpatch init DIR: writes an example project to start from: project.toml,
// with a comment on every key. Its window is drawn when the installer is
// built (a background with the patch's title and description, picture
// buttons with their labels), so the project needs no picture files until
// its author brings some. Refuses to overwrite an existing project.toml.
#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "build/project_file.h"
#include "tool/commands.h"
#include "tool/tool_main.h"
#include "toolbase/file_error.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// UTF-8 text of the example; \x escapes keep the source ASCII.
const char* const kProjectText =
    R"(# lhpatch project: how the installer's window looks and how it finds the game.
#   lhpatch preview project.toml -o window.png --lit install   (see it first)
#   lhpatch build project.toml --old OLD_GAME_DIR --new NEW_GAME_DIR -o patch.exe
# Texts are UTF-8 here. Captions become Windows-1250 in the installer: letters
# outside that code page (Central European Latin) are refused there. Titles,
# descriptions and labels are drawn into pictures and may hold any letter the
# font has.

# The caption of the installer's window.
caption = "%TITLE%"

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
# With locate = "ask", the directory the window offers first:
# default_dir = 'C:\Games\Game'
# With locate = "registry": when no place holds the directory, show that window
# (offering default_dir) instead of saying the game is not installed:
# ask_when_missing = true
# Other places to read first, in order, each in the 32-bit and then in the
# 64-bit registry view (a store or 64-bit release registers elsewhere); the
# value above is read after them. One table per place, root "HKLM" or "HKCU":
# [[game.registry]]
# root = "HKLM"
# key = 'SOFTWARE\Store\Games\1234567890'
# value = "path"

[window]
# The window's picture. Without a picture file lhpatch draws one of size
# [width, height] pixels; with one (BMP or PNG, relative to this file) the
# window takes its size:
# picture = "pictures/background.png"
size = [%WIDTH%, %HEIGHT%]
# Drawn into the picture (drawn or not): the title, large, and below it a
# short description, wrapped to the window's width ("\n" starts a new line).
# Leave them out when the picture shows them already.
title = "%TITLE%"
description = "%DESCRIPTION%"
# The fonts they are drawn with (TrueType files, relative to this file); by
# default DejaVu Sans and DejaVu Sans Bold (Debian: fonts-dejavu-core).
# font = "fonts/MyFont.ttf"
# bold_font = "fonts/MyFont-Bold.ttf"

[buttons]
# false: ordinary push buttons with the captions below, at the rectangles below.
# true:  picture buttons: the background shows the buttons, and the lit picture
#        of a button appears at its rectangle's corner while the pointer is over
#        it; the captions are then not shown.
pictures = true
# With picture buttons: leave out, in each button picture, the pixels of the
# colour of its bottom-left pixel, so the background shows through them.
transparent = false

# Every button has: caption (an & marks the keyboard key) and rect = [left, top,
# width, height] in pixels of the picture. With pictures = true a button
# without a picture file is drawn, labelled with its label (by default its
# caption without the &), into the background and lit; with a picture file,
# that is its lit picture (placed at left, top; it keeps its own size) and the
# background must show the button itself:
# picture = "pictures/install.png"
[buttons.install]
caption = "&Instalovat"
rect = [%INSTALL_RECT%]

[buttons.exit]
caption = "&Konec"
rect = [%EXIT_RECT%]

# The Info button is optional: remove this table and it is not shown.
[buttons.info]
caption = "&Informace"
rect = [%INFO_RECT%]

# Which files of the old and new trees the build looks at (optional). Paths
# below the tree's root with "/" between their parts, letters in any case:
# "*" and "?" within a part, "**" for any number of parts, a trailing "/" for
# directories, a pattern without "/" for that name at any depth. A file is
# taken when include is empty or one of its patterns matches, and no exclude
# pattern matches; nothing below an excluded directory is read at all.
# [files]
# include = ["Data/", "*.exe"]
# exclude = ["Data/Movies/", "*.bak", "**/Thumbs.db"]

# The game versions the installer serves (optional): lhpatch build takes
# --old once per version and checks them in that order; each is named after
# its folder unless an entry here names its tree (old, relative to this file).
# Without --old, these trees are the versions, in this order.
# [[versions]]
# old = "../hra-1.0"
# name = "1.0 CD"
# [[versions]]
# old = "../hra-1.1"
# name = "1.1 digital"
)";

constexpr int kWidth = 480;
constexpr int kHeight = 300;
constexpr int kButtonTop = 248;
constexpr int kButtonWidth = 124;
constexpr int kButtonHeight = 34;
constexpr int kInstallLeft = 30;
constexpr int kInfoLeft = 178;
constexpr int kExitLeft = 326;

std::string RectText(int left) {
    return std::to_string(left) + ", " + std::to_string(kButtonTop) + ", " +
           std::to_string(kButtonWidth) + ", " + std::to_string(kButtonHeight);
}

void Replace(std::string& text, const std::string& key, const std::string& value) {
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
        text.replace(at, key.size(), value);
        at += value.size();
    }
}

}  // namespace

void WriteExampleProject(const fs::path& dir) {
    const fs::path projectFile = dir / "project.toml";
    std::error_code ec;
    if (fs::exists(projectFile, ec)) {
        throw EToolError("'" + projectFile.string() + "' exists already; init leaves it alone",
                         kExitFailure);
    }
    fs::create_directories(dir, ec);
    if (ec) {
        throw EToolError("cannot create '" + dir.string() + "': " + ec.message(), kExitFailure);
    }
    std::string text = kProjectText;
    Replace(text, "%TITLE%",
            "\xC4\x8C"
            "e\xC5\xA1tina pro hru");  // "Čeština pro hru"
    // "Překlad textů, titulků a nabídek hry do češtiny. Před instalací hru ukončete."
    Replace(text, "%DESCRIPTION%",
            "P\xC5\x99"
            "eklad text\xC5\xAF, titulk\xC5\xAF a nab\xC3\xAD"
            "dek hry do \xC4\x8D"
            "e\xC5\xA1tiny. P\xC5\x99"
            "ed instalac\xC3\xAD hru ukon\xC4\x8D"
            "ete.");
    Replace(text, "%WIDTH%", std::to_string(kWidth));
    Replace(text, "%HEIGHT%", std::to_string(kHeight));
    Replace(text, "%INSTALL_RECT%", RectText(kInstallLeft));
    Replace(text, "%EXIT_RECT%", RectText(kExitLeft));
    Replace(text, "%INFO_RECT%", RectText(kInfoLeft));
    TSpanSource bytes(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    WriteFileAtomically(projectFile, bytes);
}

TCommand AddInitCommand(CLI::App& parent, std::ostream& out, std::ostream&) {
    auto dir = std::make_shared<std::string>();
    CLI::App* app =
        parent.add_subcommand("init", "Write an example project (project.toml) into a directory");
    app->add_option("dir", *dir, "The directory (created when missing)")->required();
    return {app, [dir, &out] {
                WriteExampleProject(fs::path(*dir));
                out << "wrote " << (fs::path(*dir) / "project.toml").string() << "\n";
                return static_cast<int>(kExitOk);
            }};
}

}  // namespace lh::tool
