#include "build/project_file.h"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <toml++/toml.h>

#include "build/bitmap_image.h"
#include "build/path_rules.h"
#include "build/tree_diff.h"
#include "payload/text_cp1250.h"
#include "toolbase/near_miss.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMaxCountedString = 0xFFFF;

class TProjectReader {
public:
    TProjectReader(std::string source, fs::path baseDir, std::vector<std::string>& warnings)
        : source_(std::move(source)), baseDir_(std::move(baseDir)), warnings_(warnings) {}

    std::string Where(const toml::node* node) const {
        if (node && node->source().begin.line != 0) {
            return source_ + ":" + std::to_string(node->source().begin.line);
        }
        return source_;
    }

    [[noreturn]] void Fail(const toml::node* node, const std::string& message) const {
        throw EProjectError(Where(node) + ": " + message);
    }

    void Warn(const toml::node* node, const std::string& message) {
        warnings_.push_back(Where(node) + ": " + message);
    }

    // Warns about every key of table that is not one of known.
    void CheckKeys(const toml::table& table, const std::string& tableName,
                   std::initializer_list<std::string_view> known) {
        for (const auto& [key, node] : table) {
            bool found = false;
            for (const std::string_view k : known) found = found || key.str() == k;
            if (!found) {
                const std::string meant =
                    NearestName(key.str(), std::vector<std::string>(known.begin(), known.end()));
                warnings_.push_back(source_ + ":" + std::to_string(key.source().begin.line) +
                                    ": unknown key '" + std::string(key.str()) + "'" +
                                    (tableName.empty() ? "" : " in [" + tableName + "]") +
                                    " is ignored" +
                                    (meant.empty() ? "" : " (did you mean '" + meant + "'?)"));
            }
        }
    }

    static std::string Dotted(const std::string& table, std::string_view key) {
        return table.empty() ? std::string(key) : table + "." + std::string(key);
    }

    const toml::node* Need(const toml::table& table, const std::string& tableName,
                           std::string_view key) const {
        const toml::node* node = table.get(key);
        if (node) return node;
        const std::string missing = "missing key '" + Dotted(tableName, key) + "'";
        // A key of the table that is a near miss is most likely the one
        // meant: the error points at its line.
        std::vector<std::string> present;
        for (const auto& [k, v] : table) present.emplace_back(k.str());
        const std::string near = NearestName(key, present);
        for (const auto& [k, v] : table) {
            if (k.str() != near || near.empty()) continue;
            throw EProjectError(source_ + ":" + std::to_string(k.source().begin.line) + ": " +
                                missing + "; is '" + near + "' here a typo of '" +
                                std::string(key) + "'?");
        }
        Fail(&table, missing);
    }

    const toml::table* Table(const toml::table& parent, const std::string& parentName,
                             std::string_view key, bool required) const {
        const toml::node* node = required ? Need(parent, parentName, key) : parent.get(key);
        if (!node) return nullptr;
        if (!node->is_table()) {
            Fail(node, "'" + Dotted(parentName, key) + "' must be a table ([" +
                           Dotted(parentName, key) + "])");
        }
        return node->as_table();
    }

    // A string converted to Windows-1250.
    std::string Text(const toml::table& table, const std::string& tableName,
                     std::string_view key) const {
        const toml::node* node = Need(table, tableName, key);
        const auto value = node->value<std::string>();
        if (!node->is_string() || !value) {
            Fail(node, "'" + Dotted(tableName, key) + "' must be a string");
        }
        TCodePageFault fault{};
        const std::optional<std::string> converted = Utf8ToCp1250(*value, &fault);
        if (!converted) {
            Fail(node, "'" + Dotted(tableName, key) + "': " + DescribeCodePageFault(fault));
        }
        if (converted->size() > kMaxCountedString) {
            Fail(node, "'" + Dotted(tableName, key) + "' is " + std::to_string(converted->size()) +
                           " bytes; at most " + std::to_string(kMaxCountedString) + " fit");
        }
        return *converted;
    }

    bool Flag(const toml::table& table, const std::string& tableName, std::string_view key,
              bool fallback) const {
        const toml::node* node = table.get(key);
        if (!node) return fallback;
        if (!node->is_boolean()) {
            Fail(node, "'" + Dotted(tableName, key) + "' must be true or false");
        }
        return *node->value<bool>();
    }

    std::string Choice(const toml::table& table, const std::string& tableName, std::string_view key,
                       std::initializer_list<std::string_view> choices) {
        const toml::node* node = Need(table, tableName, key);
        const auto value = node->value<std::string>();
        std::string list;
        for (const std::string_view c : choices) {
            if (value && *value == c) return *value;
            list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
        }
        Fail(node, "'" + Dotted(tableName, key) + "' must be one of " + list);
    }

    TRect Rect(const toml::table& table, const std::string& tableName, const toml::node*& at) {
        at = Need(table, tableName, "rect");
        const std::string what = "'" + Dotted(tableName, "rect") + "'";
        const toml::array* array = at->as_array();
        if (!array || array->size() != 4) {
            Fail(at, what + " must be [left, top, width, height]");
        }
        int64_t v[4];
        for (size_t i = 0; i < 4; ++i) {
            const auto n = (*array)[i].value<int64_t>();
            if (!(*array)[i].is_integer() || !n) {
                Fail(at, what + " must hold four whole numbers");
            }
            v[i] = *n;
        }
        if (v[0] < 0 || v[1] < 0 || v[2] <= 0 || v[3] <= 0 ||
            v[0] + v[2] > std::numeric_limits<int32_t>::max() ||
            v[1] + v[3] > std::numeric_limits<int32_t>::max()) {
            Fail(at, what + " [" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " +
                         std::to_string(v[2]) + ", " + std::to_string(v[3]) +
                         "] needs left and top of 0 or more and a width and height above 0");
        }
        return {static_cast<int32_t>(v[0]), static_cast<int32_t>(v[1]), static_cast<int32_t>(v[2]),
                static_cast<int32_t>(v[3])};
    }

    TPicture Picture(const toml::table& table, const std::string& tableName, std::string_view key) {
        const toml::node* node = Need(table, tableName, key);
        const auto name = node->value<std::string>();
        if (!node->is_string() || !name || name->empty()) {
            Fail(node, "'" + Dotted(tableName, key) + "' must name a picture file");
        }
        fs::path path(std::u8string(name->begin(), name->end()));
        if (path.is_relative()) path = baseDir_ / path;
        TPicture picture;
        picture.source = *name;
        try {
            const TRgbImage image = DecodeImage(ReadWholeFile(path));
            if (image.hadAlpha) {
                Warn(node, "picture '" + *name +
                               "' has transparent pixels; the installer "
                               "shows them opaque (picture buttons use transparent = true and "
                               "the colour of the bottom-left pixel instead)");
            }
            picture.bmp = EncodeBmp(image);
            picture.width = image.width;
            picture.height = image.height;
        } catch (const ETreeError&) {
            Fail(node, "picture '" + *name + "' cannot be read");
        } catch (const EImageError& e) {
            Fail(node, "picture '" + *name + "': " + e.what());
        }
        return picture;
    }

    // An optional array of patterns (path_rules.h), each checked.
    std::vector<std::string> Patterns(const toml::table& table, const std::string& tableName,
                                      std::string_view key) const {
        std::vector<std::string> patterns;
        const toml::node* node = table.get(key);
        if (!node) return patterns;
        const std::string what = "'" + Dotted(tableName, key) + "'";
        const toml::array* array = node->as_array();
        if (!array) Fail(node, what + " must be an array of patterns, like [\"Movies/\"]");
        for (const toml::node& item : *array) {
            const auto text = item.value<std::string>();
            if (!item.is_string() || !text) Fail(&item, what + " must hold strings");
            if (const std::string problem = TPathRules::PatternProblem(*text); !problem.empty()) {
                Fail(&item, what + ": pattern '" + *text + "': " + problem);
            }
            patterns.push_back(*text);
        }
        return patterns;
    }

    TButtonSpec Button(const toml::table& buttons, std::string_view key, bool required,
                       bool pictures, const TPicture& main, bool& present) {
        const std::string name = "buttons." + std::string(key);
        const toml::table* table = Table(buttons, "buttons", key, required);
        present = table != nullptr;
        TButtonSpec button;
        if (!table) return button;
        CheckKeys(*table, name, {"caption", "rect", "picture"});
        button.caption = Text(*table, name, "caption");
        const toml::node* rectNode = nullptr;
        button.rect = Rect(*table, name, rectNode);
        if (pictures) {
            button.picture = Picture(*table, name, "picture");
        } else if (const toml::node* unused = table->get("picture")) {
            Warn(unused, "'" + name + ".picture' is used only with buttons.pictures = true");
        }
        // A picture button has its push button's corner and its picture's size.
        const TRect bounds = Bounds(button);
        if (static_cast<int64_t>(bounds.left) + bounds.width > main.width ||
            static_cast<int64_t>(bounds.top) + bounds.height > main.height) {
            Warn(rectNode, "the " + std::string(key) + " button reaches outside the " +
                               std::to_string(main.width) + " x " + std::to_string(main.height) +
                               " main picture, so part of it will not be seen");
        }
        return button;
    }

    static TRect Bounds(const TButtonSpec& button) {
        TRect r = button.rect;
        if (button.picture) {
            r.width = static_cast<int32_t>(button.picture->width);
            r.height = static_cast<int32_t>(button.picture->height);
        }
        return r;
    }

    // Picture buttons that overlap: where they do, the pointer lights only
    // the later of Info, Install, Exit.
    void CheckOverlaps(const std::vector<std::pair<const char*, const TButtonSpec*>>& buttons) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            for (size_t j = i + 1; j < buttons.size(); ++j) {
                const TRect a = Bounds(*buttons[i].second), b = Bounds(*buttons[j].second);
                const bool overlap = int64_t{a.left} < int64_t{b.left} + b.width &&
                                     int64_t{b.left} < int64_t{a.left} + a.width &&
                                     int64_t{a.top} < int64_t{b.top} + b.height &&
                                     int64_t{b.top} < int64_t{a.top} + a.height;
                if (overlap) {
                    warnings_.push_back(source_ + ": the " + buttons[i].first + " and " +
                                        buttons[j].first +
                                        " picture buttons overlap; where "
                                        "they do, only the " +
                                        buttons[j].first + " button lights up");
                }
            }
        }
    }

private:
    std::string source_;
    fs::path baseDir_;
    std::vector<std::string>& warnings_;
};

// [game]: where the installer finds the game.
void ReadGame(TProjectReader& reader, const toml::table& root, TProject& project) {
    const toml::table& game = *reader.Table(root, "", "game", true);
    const std::string locate = reader.Choice(game, "game", "locate", {"registry", "ask"});
    project.askForPath = locate == "ask";
    if (project.askForPath) {
        reader.CheckKeys(game, "game", {"locate", "default_dir"});
        project.path = game.get("default_dir") ? reader.Text(game, "game", "default_dir") : "";
    } else {
        reader.CheckKeys(game, "game", {"locate", "registry_key", "registry_value"});
        const std::string key = reader.Text(game, "game", "registry_key");
        const std::string value = reader.Text(game, "game", "registry_value");
        const toml::node* keyNode = game.get("registry_key");
        if (key.empty() || key.front() == '\\' || key.back() == '\\') {
            reader.Fail(keyNode,
                        "'game.registry_key' must be a key path such as "
                        "'SOFTWARE\\Maker\\Game', without a backslash at either end");
        }
        for (const char* rootName : {"HKEY_", "HKLM", "HKCU"}) {
            if (key.rfind(rootName, 0) == 0) {
                reader.Warn(keyNode,
                            "'game.registry_key' should not name the root key: the "
                            "installer looks under HKEY_LOCAL_MACHINE, then "
                            "HKEY_CURRENT_USER");
                break;
            }
        }
        if (value.find('\\') != std::string::npos) {
            reader.Fail(game.get("registry_value"),
                        "'game.registry_value' cannot hold a backslash: the installer splits "
                        "the key from the value name at the last one");
        }
        project.path = key + "\\" + value;
        if (project.path.size() > kMaxCountedString) {
            reader.Fail(keyNode, "the registry key and value name are too long together");
        }
    }
}

// [buttons]: plain or picture buttons, and where they lie.
void ReadButtons(TProjectReader& reader, const toml::table& root, TProject& project) {
    const toml::table& buttons = *reader.Table(root, "", "buttons", true);
    reader.CheckKeys(buttons, "buttons", {"pictures", "transparent", "install", "exit", "info"});
    project.pictureButtons = reader.Flag(buttons, "buttons", "pictures", false);
    project.transparentButtons = reader.Flag(buttons, "buttons", "transparent", false);
    if (!project.pictureButtons && buttons.get("transparent")) {
        reader.Warn(buttons.get("transparent"),
                    "'buttons.transparent' is used only with buttons.pictures = true");
    }
    bool present = false;
    project.install = reader.Button(buttons, "install", true, project.pictureButtons,
                                    project.mainPicture, present);
    project.exit =
        reader.Button(buttons, "exit", true, project.pictureButtons, project.mainPicture, present);
    TButtonSpec info =
        reader.Button(buttons, "info", false, project.pictureButtons, project.mainPicture, present);
    if (present) project.info = std::move(info);
    if (project.pictureButtons) {
        std::vector<std::pair<const char*, const TButtonSpec*>> order;
        if (project.info) order.push_back({"Info", &*project.info});
        order.push_back({"Install", &project.install});
        order.push_back({"Exit", &project.exit});
        reader.CheckOverlaps(order);
    }
}

}  // namespace

// [files]: include and exclude patterns, the game directory's length.
void ReadFiles(TProjectReader& reader, const toml::table& root, TProject& project) {
    const toml::table* files = reader.Table(root, "", "files", false);
    if (!files) return;
    reader.CheckKeys(*files, "files", {"include", "exclude", "game_dir_length"});
    project.include = reader.Patterns(*files, "files", "include");
    project.exclude = reader.Patterns(*files, "files", "exclude");
    if (const toml::node* node = files->get("game_dir_length")) {
        const auto n = node->value<int64_t>();
        if (!node->is_integer() || !n || *n < 3 || *n > 250) {
            reader.Fail(node,
                        "'files.game_dir_length' must be a whole number from 3 (\"C:\\\") "
                        "to 250");
        }
        project.gameDirLength = static_cast<size_t>(*n);
    }
}

TProject ParseProject(std::string_view text, const std::string& sourceName,
                      const fs::path& baseDir) {
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        throw EProjectError(sourceName + ":" + std::to_string(e.source().begin.line) + ": " +
                            std::string(e.description()));
    }
    TProject project;
    TProjectReader reader(sourceName, baseDir, project.warnings);
    reader.CheckKeys(root, "", {"caption", "game", "window", "buttons", "files"});
    project.caption = reader.Text(root, "", "caption");

    ReadGame(reader, root, project);

    const toml::table& window = *reader.Table(root, "", "window", true);
    reader.CheckKeys(window, "window", {"picture"});
    project.mainPicture = reader.Picture(window, "window", "picture");

    ReadButtons(reader, root, project);
    ReadFiles(reader, root, project);
    return project;
}

TProject LoadProject(const fs::path& file) {
    const std::u8string u8 = file.u8string();
    const std::string name(u8.begin(), u8.end());
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadWholeFile(file);
        text.assign(bytes.begin(), bytes.end());
    } catch (const ETreeError& e) {
        // The file's own reason, after the words a user looks for.
        const std::string why = e.what();
        const size_t colon = why.rfind("': ");
        throw EProjectError(name + ": cannot open the project file" +
                            (colon == std::string::npos ? ": " + why : why.substr(colon + 1)));
    }
    return ParseProject(text, name, file.parent_path());
}

}  // namespace lh::tool
