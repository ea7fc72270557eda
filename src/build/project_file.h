// The project file of lhpatch build: a TOML file that describes the
// installer's window (caption, pictures, buttons) and how it finds the game.
// Loading checks everything the HEAD stream needs and converts it: texts to
// Windows-1250, pictures to the installer's BMP form. Pictures the project
// does not bring are drawn here from its texts (drawn_pictures.h): a
// background, the title and description in it, buttons with their labels
// in their normal and lit faces. The example project of lhpatch init
// documents every key.
//
// Mistakes give EProjectError with "file:line: what is wrong"; keys lhpatch
// does not know are warnings (with their line), since a misspelt optional key
// would otherwise be dropped without a word. Reads the project file and the
// pictures and fonts it names (and the default fonts), writes nothing.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "payload/game_places.h"

namespace lh::tool {

class EProjectError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

struct TPicture {
    std::vector<uint8_t> bmp;  // the installer's BMP form
    uint32_t width = 0;
    uint32_t height = 0;
    std::string source;  // the file it came from, for messages
};

struct TProjectButton {
    std::string caption;  // Windows-1250
    TRect rect;
    std::optional<TPicture> picture;  // the highlighted picture (picture buttons), given or drawn
};

// [[versions]]: a game version the installer serves, its old tree and name.
struct TProjectVersion {
    std::string name;           // Windows-1250
    std::filesystem::path old;  // resolved against the project file's folder
    std::string where;          // "file:line", for messages
};

struct TProject {
    std::string caption;      // window caption, Windows-1250
    bool askForPath = false;  // false: the registry names the game directory
    std::string path;         // "key\value" or the directory first offered, Windows-1250
    // Registry mode: [[game.registry]], the places read before HEAD's
    // location, and what Install does when none holds a directory
    // (ask_when_missing, default_dir). Written as EXT's REGL section when it
    // asks for anything.
    TGamePlaces places;
    TPicture mainPicture;
    bool pictureButtons = false;
    bool transparentButtons = false;
    TProjectButton install;
    TProjectButton exit;
    std::optional<TProjectButton> info;
    // [files]: which files of the trees the build looks at (path_rules.h),
    // and the length of the game directory that paths are checked with
    // (unset: the build's default).
    std::vector<std::string> include;
    std::vector<std::string> exclude;
    std::optional<size_t> gameDirLength;
    // The game versions, in the order the installer checks them; empty: the
    // old trees of the command line, named after their folders.
    std::vector<TProjectVersion> versions;
    std::vector<std::string> warnings;  // "file:line: ..." each
};

// Loads a project file; picture paths resolve against its directory.
TProject LoadProject(const std::filesystem::path& file);

// Parses project text. sourceName prefixes messages; pictures resolve
// against baseDir.
TProject ParseProject(std::string_view text, const std::string& sourceName,
                      const std::filesystem::path& baseDir);

// Writes the example project of lhpatch init into dir: project.toml and the
// pictures it names. Throws EToolError when project.toml exists already or a
// file cannot be written.
void WriteExampleProject(const std::filesystem::path& dir);

}  // namespace lh::tool
