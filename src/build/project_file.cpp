/*
 * Turns a project's TOML text into a TProject: converted strings, button rectangles, registry
 * places, patterns, versions and encoded pictures. ParseProject sets up one TProjectReader and
 * passes it through the section readers, which use its typed getters. A fault throws EProjectError
 * with the source name and, where known, the line; a doubtful setting only adds a warning. The
 * order of the steps matters: the window's size must be known before buttons are checked against
 * it, and drawing comes last because it needs the rectangles and the texts gathered in
 * TDrawnWindow.
 */
#include "build/project_file.h"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <tuple>

#include <toml++/toml.h>

#include "build/bitmap_image.h"
#include "build/drawn_pictures.h"
#include "build/path_rules.h"
#include "build/text_drawing.h"
#include "build/tree_diff.h"
#include "payload/text_cp1250.h"
#include "toolbase/near_miss.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// Limits the strings that Text returns and the joined registry path; 65535 is the largest number a
// 16-bit count can hold.
constexpr size_t kMaxCountedString = 0xFFFF;
// Bounds window.size only; the size of a picture file is not compared with it.
constexpr int64_t kMaxDrawnSide = 4096;

// A button lhpatch draws: its label and where the label was written.
struct TDrawnButtonText {
    // Points into the parsed TOML root, which must therefore stay alive until DrawButtonFaces has
    // used it for its messages.
    const toml::table* table = nullptr;
    std::string tableName;
    std::u32string label;
    // Either "label" or "caption", whichever key the text came from, so that a missing glyph or a
    // cut label is reported at the right line.
    std::string labelKey;
};

// What the window's table asks for: the background (the picture file's, or
// none: lhpatch draws one), its size, the texts to draw into it, and the
// buttons to draw.
struct TDrawnWindow {
    std::optional<TRgbImage> background;
    uint32_t width = kDefaultWindowWidth, height = kDefaultWindowHeight;
    std::u32string title, description;
    std::optional<TDrawnButtonText> install, exit, info;
};

// A caption as a label: '&' marks the keyboard key and "&&" stands for '&'.
std::u32string WithoutKeyMark(const std::u32string& caption) {
    std::u32string out;
    for (size_t i = 0; i < caption.size(); ++i) {
        // Steps over the mark and judges the character behind it. "&Install" gives "Install". In
        // "A && B" the second '&' is kept because the one before it is also '&', which gives "A &
        // B". A mark at the end has nothing to mark, so "Save&" gives "Save".
        if (caption[i] == U'&' && i + 1 < caption.size()) ++i;
        if (caption[i] != U'&' || (i > 0 && caption[i - 1] == U'&')) out.push_back(caption[i]);
    }
    return out;
}

// Typed access to the project's tables, with the drawing steps built on top. Most getters follow
// one pattern: find the node, check its type, then return a plain value or call Fail, so that
// callers need no checks of their own. The warnings list is held by reference, so the reader must
// not outlive the object that owns the list.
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

    // Being noreturn, it lets the getters use a pointer or optional right after the check that
    // guards it, and lets a method end in a Fail call without a return statement.
    [[noreturn]] void Fail(const toml::node* node, const std::string& message) const {
        throw EProjectError(Where(node) + ": " + message);
    }

    void Warn(const toml::node* node, const std::string& message) {
        warnings_.push_back(Where(node) + ": " + message);
    }

    // Warns about every key of table that is not one of known.
    void CheckKeys(const toml::table& table, const std::string& tableName,
                   std::initializer_list<std::string_view> known) {
        // The position is taken from the key and not from its value, so the warning shows the line
        // where the unknown name stands.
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
        // The warnings are lost with the project when an exception leaves ParseProject, so the
        // hint that CheckKeys gave about a misspelt key has to be repeated in the error itself.
        for (const auto& [k, v] : table) present.emplace_back(k.str());
        const std::string near = NearestName(key, present);
        for (const auto& [k, v] : table) {
            // NearestName returns only the text, so the key is searched for again to get its line.
            // The test for an empty name keeps "nothing is near" from matching a key that is
            // itself empty, which TOML allows in quotes.
            if (k.str() != near || near.empty()) continue;
            throw EProjectError(source_ + ":" + std::to_string(k.source().begin.line) + ": " +
                                missing + "; is '" + near + "' here a typo of '" +
                                std::string(key) + "'?");
        }
        Fail(&table, missing);
    }

    const toml::table* Table(const toml::table& parent, const std::string& parentName,
                             std::string_view key, bool required) const {
        // With required set the result is never null, because Need throws first, and callers
        // dereference it at once. Without it, null means that the table is absent; a key that
        // holds something else is still an error.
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
        // Measured after the conversion, because the limit applies to the converted bytes: the
        // letter U+0142 takes two bytes in UTF-8 but one in Windows-1250.
        if (converted->size() > kMaxCountedString) {
            Fail(node, "'" + Dotted(tableName, key) + "' is " + std::to_string(converted->size()) +
                           " bytes; at most " + std::to_string(kMaxCountedString) + " fit");
        }
        return *converted;
    }

    bool Flag(const toml::table& table, const std::string& tableName, std::string_view key,
              bool fallback) const {
        const toml::node* node = table.get(key);
        // Only a missing key gives the fallback. A value of another type, such as "true" in
        // quotes, is an error and not a silent default.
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
        // The list for the message grows while the loop looks for a match, so it is complete
        // exactly when none was found. With the choices registry and ask it reads "registry",
        // "ask". A value that is not a string matches nothing and ends in the same message.
        for (const std::string_view c : choices) {
            if (value && *value == c) return *value;
            list += (list.empty() ? "\"" : ", \"") + std::string(c) + "\"";
        }
        Fail(node, "'" + Dotted(tableName, key) + "' must be one of " + list);
    }

    TRect Rect(const toml::table& table, const std::string& tableName, const toml::node*& at) {
        // Handed back before anything is checked, so that Button can point its later warning about
        // the bounds at the line of the rectangle.
        at = Need(table, tableName, "rect");
        const std::string what = "'" + Dotted(tableName, "rect") + "'";
        const toml::array* array = at->as_array();
        if (!array || array->size() != 4) {
            Fail(at, what + " must be [left, top, width, height]");
        }
        int64_t v[4];
        for (size_t i = 0; i < 4; ++i) {
            const auto n = (*array)[i].value<int64_t>();
            // The value call may also convert a float such as 4.0 to an integer without loss, so
            // the type of the node is tested as well.
            if (!(*array)[i].is_integer() || !n) {
                Fail(at, what + " must hold four whole numbers");
            }
            v[i] = *n;
        }
        // The limit is on the right and bottom edges, not just on the single numbers: left
        // 2147483600 with width 100 is refused although both fit in 32 bits. A width or height of
        // 0 is refused too, while left and top may be 0.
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

    // The picture file a key names, decoded.
    TRgbImage PictureImage(const toml::table& table, const std::string& tableName,
                           std::string_view key) {
        const toml::node* node = Need(table, tableName, key);
        const auto name = node->value<std::string>();
        if (!node->is_string() || !name || name->empty()) {
            Fail(node, "'" + Dotted(tableName, key) + "' must name a picture file");
        }
        // Built from char8_t, so the name is taken as UTF-8; on Windows a path made from plain
        // char would be read in the system's code page. A relative name is resolved against
        // baseDir_ and not against the working directory.
        fs::path path(std::u8string(name->begin(), name->end()));
        if (path.is_relative()) path = baseDir_ / path;
        try {
            TRgbImage image = DecodeImage(ReadWholeFile(path));
            if (image.hadAlpha) {
                Warn(node, "picture '" + *name +
                               "' has transparent pixels; the installer "
                               "shows them opaque (picture buttons use transparent = true and "
                               "the colour of the bottom-left pixel instead)");
            }
            return image;
        } catch (const ETreeError&) {
            // Reading and decoding errors know nothing of the project file. They are turned into
            // EProjectError here, where the node and thus the line is at hand.
            Fail(node, "picture '" + *name + "' cannot be read");
        } catch (const EImageError& e) {
            Fail(node, "picture '" + *name + "': " + e.what());
        }
    }

    // The sizes are kept beside the encoded bytes, so that Bounds and the checks built on it need
    // not decode the BMP again.
    static TPicture Encode(const TRgbImage& image, std::string source) {
        TPicture picture;
        picture.source = std::move(source);
        picture.bmp = EncodeBmp(image);
        picture.width = image.width;
        picture.height = image.height;
        return picture;
    }

    TPicture Picture(const toml::table& table, const std::string& tableName, std::string_view key) {
        TRgbImage image = PictureImage(table, tableName, key);
        // PictureImage has already failed on a key that is missing or not a string, so both
        // dereferences have something to read.
        return Encode(image, *table.get(key)->value<std::string>());
    }

    // A text to draw: any character the fonts have, not only Windows-1250.
    std::u32string DrawnText(const toml::table& table, const std::string& tableName,
                             std::string_view key) const {
        const toml::node* node = Need(table, tableName, key);
        const auto value = node->value<std::string>();
        if (!node->is_string() || !value) {
            Fail(node, "'" + Dotted(tableName, key) + "' must be a string");
        }
        // This text ends up as pixels and not as a counted string, so neither Windows-1250 nor the
        // 65535-byte limit applies; it only has to decode as UTF-8.
        const std::optional<std::u32string> text = DecodeUtf8(*value);
        if (!text) Fail(node, "'" + Dotted(tableName, key) + "' is not well-formed UTF-8");
        return *text;
    }

    // Two whole numbers from 1 to the largest drawn side: a window larger
    // than any screen helps nobody.
    std::pair<uint32_t, uint32_t> Size(const toml::table& table, const std::string& tableName,
                                       std::string_view key) const {
        const toml::node* node = Need(table, tableName, key);
        const std::string what = "'" + Dotted(tableName, key) + "'";
        const toml::array* array = node->as_array();
        int64_t v[2] = {0, 0};
        // The loop does not run unless the node is an array of exactly two, and an entry that
        // yields no number counts as 0. A wrong entry therefore fails the same range test below as
        // a size of 0 or 4097.
        for (size_t i = 0; array && array->size() == 2 && i < 2; ++i) {
            v[i] = (*array)[i].value<int64_t>().value_or(0);
        }
        if (!array || array->size() != 2 || v[0] < 1 || v[1] < 1 || v[0] > kMaxDrawnSide ||
            v[1] > kMaxDrawnSide) {
            Fail(node, what + " must be [width, height], each 1 to " +
                           std::to_string(kMaxDrawnSide) + " pixels");
        }
        return {static_cast<uint32_t>(v[0]), static_cast<uint32_t>(v[1])};
    }

    // A font the project names, or the default one.
    TFont Font(const toml::table& window, std::string_view key, bool bold) const {
        const toml::node* node = window.get(key);
        // Without the key there is no node to point at, so a failure to find a default font is
        // reported at the [window] table and names the key that would supply one.
        if (!node) {
            try {
                return LoadDefaultFont(bold);
            } catch (const EImageError& e) {
                Fail(&window, std::string("the drawn pictures need a font: ") + e.what() +
                                  "; or name a TrueType file with window." + std::string(key));
            }
        }
        const auto name = node->value<std::string>();
        if (!node->is_string() || !name || name->empty()) {
            Fail(node, "'window." + std::string(key) + "' must name a TrueType font file");
        }
        fs::path path(std::u8string(name->begin(), name->end()));
        if (path.is_relative()) path = baseDir_ / path;
        try {
            return TFont(ReadWholeFile(path), *name);
        } catch (const ETreeError&) {
            Fail(node, "font '" + *name + "' cannot be read");
        } catch (const EImageError& e) {
            Fail(node, e.what());
        }
    }

    // Fails when the font lacks a character of the text that key holds.
    void CheckGlyphs(const TFont& font, const std::u32string& text, const toml::table& table,
                     const std::string& tableName, std::string_view key) const {
        // Run before the text is drawn, so a character the font lacks stops the work with an error
        // at the text's own key and does not reach the picture.
        if (const std::optional<char32_t> missing = font.FindMissing(text)) {
            Fail(table.get(key), "'" + Dotted(tableName, key) + "': the font '" + font.Name() +
                                     "' has no glyph for " + DescribeCodePoint(*missing));
        }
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
            // TPathRules would refuse the same pattern in its constructor, but with an exception
            // that has no line. Checking here lets the error point at the single entry of the
            // array.
            if (const std::string problem = TPathRules::PatternProblem(*text); !problem.empty()) {
                Fail(&item, what + ": pattern '" + *text + "': " + problem);
            }
            patterns.push_back(*text);
        }
        return patterns;
    }

    TProjectButton Button(const toml::table& buttons, std::string_view key, bool required,
                          bool pictures, const TPicture& main, bool& present,
                          std::optional<TDrawnButtonText>& drawnButton) {
        const std::string name = "buttons." + std::string(key);
        const toml::table* table = Table(buttons, "buttons", key, required);
        // Tells the caller apart a button that is absent from one that was read, as both come back
        // as a TProjectButton. Table throws for a required button that is missing, so the early
        // return below serves the optional one.
        present = table != nullptr;
        TProjectButton button;
        if (!table) return button;
        CheckKeys(*table, name, {"caption", "rect", "picture", "label"});
        button.caption = Text(*table, name, "caption");
        const toml::node* rectNode = nullptr;
        button.rect = Rect(*table, name, rectNode);
        // There are three cases. A picture button with a file uses that file, one without a file
        // is noted in drawnButton to be drawn later, and a push button ignores its picture key
        // with a warning.
        if (pictures && table->get("picture")) {
            button.picture = Picture(*table, name, "picture");
        } else if (pictures) {
            // No picture file: lhpatch draws the button, labelled with its
            // label or else its caption without the keyboard mark.
            TDrawnButtonText drawn;
            drawn.table = table;
            drawn.tableName = name;
            if (table->get("label")) {
                drawn.label = DrawnText(*table, name, "label");
                drawn.labelKey = "label";
            } else {
                drawn.label = WithoutKeyMark(DrawnText(*table, name, "caption"));
                drawn.labelKey = "caption";
            }
            drawnButton = std::move(drawn);
            // The lit picture is the button's rectangle; drawn below.
            button.picture = TPicture{};
            // Only the sizes and the source are set at this point, so that Bounds gives the right
            // answer at once. The BMP bytes stay empty until DrawButtonFaces replaces the whole
            // picture.
            button.picture->width = static_cast<uint32_t>(button.rect.width);
            button.picture->height = static_cast<uint32_t>(button.rect.height);
            button.picture->source = "drawn";
        } else if (const toml::node* unused = table->get("picture")) {
            Warn(unused, "'" + name + ".picture' is used only with buttons.pictures = true");
        }
        // The optional is still empty for a push button and for one with a picture file, and
        // neither has a use for a label.
        if (!drawnButton && table->get("label")) {
            Warn(table->get("label"), "'" + name +
                                          ".label' is used only for buttons lhpatch draws "
                                          "(buttons.pictures = true and no picture file)");
        }
        // A picture button has its push button's corner and its picture's size.
        const TRect bounds = Bounds(button);
        // Added in 64 bits so that the sum cannot overflow. In a window 640 wide, left 600 with
        // width 50 ends at 650 and warns, while left 590 ends at exactly 640 and does not. The
        // button is kept either way.
        if (static_cast<int64_t>(bounds.left) + bounds.width > main.width ||
            static_cast<int64_t>(bounds.top) + bounds.height > main.height) {
            Warn(rectNode, "the " + std::string(key) + " button reaches outside the " +
                               std::to_string(main.width) + " x " + std::to_string(main.height) +
                               " main picture, so part of it will not be seen");
        }
        return button;
    }

    static TRect Bounds(const TProjectButton& button) {
        TRect r = button.rect;
        if (button.picture) {
            r.width = static_cast<int32_t>(button.picture->width);
            r.height = static_cast<int32_t>(button.picture->height);
        }
        return r;
    }

    // Picture buttons that overlap: where they do, the pointer lights only
    // the later of Info, Install, Exit.
    void CheckOverlaps(const std::vector<std::pair<const char*, const TProjectButton*>>& buttons) {
        for (size_t i = 0; i < buttons.size(); ++i) {
            // The caller must pass the buttons in the order Info, Install, Exit: j runs behind i,
            // and the message names the later one as the button that lights up.
            for (size_t j = i + 1; j < buttons.size(); ++j) {
                const TRect a = Bounds(*buttons[i].second), b = Bounds(*buttons[j].second);
                // Edges that only touch are no overlap: left 10 with width 100 ends at 110, and a
                // neighbour that starts at 110 fails the test 110 < 110. All four comparisons must
                // hold, so buttons side by side or one above the other pass.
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

    // Reads [window]: the picture file, or the size of a drawn background,
    // and the texts to draw.
    TDrawnWindow Window(const toml::table& window) {
        CheckKeys(window, "window",
                  {"picture", "size", "title", "description", "font", "bold_font"});
        TDrawnWindow drawn;
        // The picture is decoded this early because its size becomes the window's size, which
        // ReadButtons needs. A size key beside it is not even parsed, so a malformed one brings
        // the warning and no error.
        if (window.get("picture")) {
            drawn.background = PictureImage(window, "window", "picture");
            drawn.width = drawn.background->width;
            drawn.height = drawn.background->height;
            if (window.get("size")) {
                Warn(window.get("size"),
                     "'window.size' is used only without window.picture; the window takes the "
                     "picture's size");
            }
        } else if (window.get("size")) {
            std::tie(drawn.width, drawn.height) = Size(window, "window", "size");
        }
        if (window.get("title")) drawn.title = DrawnText(window, "window", "title");
        if (window.get("description")) {
            drawn.description = DrawnText(window, "window", "description");
        }
        return drawn;
    }

    // Draws what the project asks for and gives the project its main picture
    // and the drawn buttons their lit pictures. A project that draws nothing
    // keeps its picture file's pixels as they are.
    void DrawPictures(const toml::table& window, TDrawnWindow& drawn, TProject& project) {
        // A main picture that began as a file keeps the file's name as its source, even when texts
        // or buttons have been painted into it.
        const auto source = [&] {
            return window.get("picture") ? *window.get("picture")->value<std::string>()
                                         : std::string("drawn");
        };
        const bool drawsText = !drawn.title.empty() || !drawn.description.empty();
        const bool drawsButtons = drawn.install || drawn.exit || drawn.info;
        // Returns before any font is looked up, so a project that brings finished pictures does
        // not need a font on the machine.
        if (drawn.background && !drawsText && !drawsButtons) {
            project.mainPicture = Encode(*drawn.background, source());
            return;
        }
        // The buttons' row: the description ends above it, and a drawn
        // background puts a darker band behind it.
        const int height = static_cast<int>(drawn.height);
        // Takes in the buttons of every kind, not just the drawn ones, since push buttons and
        // picture files need their room as well.
        int buttonsTop = std::min(project.install.rect.top, project.exit.rect.top);
        if (project.info) buttonsTop = std::min(buttonsTop, project.info->rect.top);
        // The buttons count as a row at the foot only when the highest of them starts in the lower
        // half of the window. With a height of 400 and buttons at 340, the band starts at 326 and
        // the text ends at 320. With a button at 150 there is no such row: -1 is passed for the
        // band and the text may run down to 388.
        const bool footer = buttonsTop > height / 2 && buttonsTop < height;
        if (!drawn.background) {
            drawn.background =
                DrawBackground(drawn.width, drawn.height, footer ? buttonsTop - 14 : -1);
        }
        TRgbImage& background = *drawn.background;
        // A font is loaded only when some text needs it: the regular one for the description, the
        // bold one for the title and the button labels. An unusable font is then no error for a
        // project that would not draw with it.
        std::optional<TFont> regular, bold;
        if (!drawn.description.empty()) {
            regular = Font(window, "font", false);
            CheckGlyphs(*regular, drawn.description, window, "window", "description");
        }
        if (!drawn.title.empty() || drawsButtons) bold = Font(window, "bold_font", true);
        if (!drawn.title.empty()) CheckGlyphs(*bold, drawn.title, window, "window", "title");
        if (drawsText) {
            // A description guarantees the regular font and a title the bold one, and drawsText
            // means that at least one of them is there. The other font merely stands in for a text
            // that is empty, so neither fallback dereferences an empty optional.
            DrawWindowHeading(window, drawn, background, footer ? buttonsTop - 20 : height - 12,
                              regular ? *regular : *bold, bold ? *bold : *regular);
        }
        // Comes after the heading, so that the faces lie on top of it and the lit faces are
        // cropped from a background that already shows it. The main picture is encoded once both
        // are painted.
        if (drawsButtons) DrawButtonFaces(drawn, background, *bold, project);
        project.mainPicture = Encode(background, source());
    }

    // The title and the description, ending above textBottom; warns of what
    // does not fit.
    void DrawWindowHeading(const toml::table& window, const TDrawnWindow& drawn,
                           TRgbImage& background, int textBottom, const TFont& regular,
                           const TFont& bold) {
        // Text that does not fit leads to warnings and a shortened heading, not to an error. When
        // a description wraps to 6 lines and 4 are drawn, the message gives both numbers.
        const THeadingFit fit =
            DrawHeading(background, drawn.title, drawn.description, regular, bold, textBottom);
        if (!fit.titleFits) {
            Warn(window.get("title"),
                 "'window.title' is wider than the window even at the smallest size; its "
                 "ends are cut off");
        }
        if (fit.linesDrawn < fit.descriptionLines) {
            Warn(window.get("description"),
                 "'window.description' takes " + std::to_string(fit.descriptionLines) +
                     " lines, of which " + std::to_string(fit.linesDrawn) +
                     " fit above the buttons; the rest is left out");
        }
    }

    // The drawn buttons: each normal face onto the background, each lit face
    // into the button's own picture. Each lit face is drawn over the
    // background as it is before any normal face, so that its rounded corners
    // show the background.
    void DrawButtonFaces(const TDrawnWindow& drawn, TRgbImage& background, const TFont& bold,
                         TProject& project) {
        // This must be a real copy and not a reference, because the loop paints the normal faces
        // into background.
        const TRgbImage bare = background;
        const std::pair<TProjectButton*, const std::optional<TDrawnButtonText>*> buttons[] = {
            {&project.install, &drawn.install},
            {&project.exit, &drawn.exit},
            {project.info ? &*project.info : nullptr, &drawn.info}};
        for (const auto& [button, text] : buttons) {
            // The pointer is null when the project has no Info button. An empty optional means a
            // push button or one with its own picture file, and both are left untouched.
            if (!button || !*text) continue;
            const TDrawnButtonText& t = **text;
            CheckGlyphs(bold, t.label, *t.table, t.tableName, t.labelKey);
            const TDrawnRect rect{button->rect.left, button->rect.top, button->rect.width,
                                  button->rect.height};
            // Compared by address: the Install button alone is drawn in the primary style.
            const bool primary = button == &project.install;
            TRgbImage lit = CropImage(bare, rect);
            // The crop has its own origin, so the face starts at 0, 0 here and at the button's
            // corner in the background. The result is ignored because the normal face below has
            // the same label and size and gives the one warning.
            DrawButton(lit, {0, 0, rect.width, rect.height}, t.label, primary, true, bold);
            if (!DrawButton(background, rect, t.label, primary, false, bold)) {
                Warn(t.table->get(t.labelKey), "the label of '" + t.tableName +
                                                   "' is wider than its button; its ends are "
                                                   "cut off");
            }
            // Takes the place of the picture that Button filled with sizes only. The normal face
            // is not stored for the button, as it is already part of the main picture.
            button->picture = Encode(lit, "drawn");
        }
    }

private:
    std::string source_;
    fs::path baseDir_;
    std::vector<std::string>& warnings_;
};

// A registry key path as the installer reads it: from the root, without a
// backslash at either end; a root name in front is a mistake, as the root is
// given apart.
void CheckKeyPath(TProjectReader& reader, const toml::node* node, const std::string& key,
                  const std::string& what, const std::string& rootsRead) {
    // The test for an empty key has to stand first, because front and back need at least one
    // character.
    if (key.empty() || key.front() == '\\' || key.back() == '\\') {
        reader.Fail(node, "'" + what +
                              "' must be a key path such as 'SOFTWARE\\Maker\\Game', without a "
                              "backslash at either end");
    }
    // Searching from position 0 backwards can hit only the beginning, so this is a prefix test, in
    // upper case only. It merely warns, and the return after the first hit keeps it to one warning
    // for a key.
    for (const char* rootName : {"HKEY_", "HKLM", "HKCU"}) {
        if (key.rfind(rootName, 0) == 0) {
            reader.Warn(node, "'" + what + "' should not name the root key: " + rootsRead);
            return;
        }
    }
}

// [[game.registry]]: the places read before HEAD's location, in order.
void ReadRegistryPlaces(TProjectReader& reader, const toml::table& game, TProject& project) {
    const toml::node* node = game.get("registry");
    if (!node) return;
    const toml::array* array = node->as_array();
    // toml++ does not regard an empty array as an array of tables, so emptiness is tested apart.
    // An empty registry list is therefore accepted and adds no place.
    if (!array || (!array->empty() && !array->is_array_of_tables())) {
        reader.Fail(node,
                    "'game.registry' must be a list of places, each a [[game.registry]] "
                    "table with root, key and value");
    }
    if (array->size() > 0xFFFF) reader.Fail(node, "'game.registry' holds more than 65535 places");
    for (const toml::node& item : *array) {
        const toml::table& table = *item.as_table();
        const std::string name = "game.registry";
        reader.CheckKeys(table, name, {"root", "key", "value"});
        TRegistryPlace place;
        const std::string root = reader.Choice(
            table, name, "root", {"HKLM", "HKCU", "HKEY_LOCAL_MACHINE", "HKEY_CURRENT_USER"});
        // Choice has let through only four spellings, so whatever is not one of the two for the
        // current user means the local machine.
        place.root = root == "HKCU" || root == "HKEY_CURRENT_USER" ? TRegistryRoot::CurrentUser
                                                                   : TRegistryRoot::LocalMachine;
        place.keyPath = reader.Text(table, name, "key");
        CheckKeyPath(reader, table.get("key"), place.keyPath, name + ".key",
                     "it is given by 'root'");
        // Key and value name are stored in separate fields here, so a backslash in the value name
        // is not refused, unlike in game.registry_value, which is joined to its key.
        place.valueName = reader.Text(table, name, "value");
        project.places.places.push_back(std::move(place));
    }
}

// [game]: where the installer finds the game.
void ReadGame(TProjectReader& reader, const toml::table& root, TProject& project) {
    const toml::table& game = *reader.Table(root, "", "game", true);
    const std::string locate = reader.Choice(game, "game", "locate", {"registry", "ask"});
    project.askForPath = locate == "ask";
    if (project.askForPath) {
        // The keys registry and ask_when_missing are listed as known so that the loop below can
        // say when they would be used, where CheckKeys would only call them unknown.
        reader.CheckKeys(game, "game", {"locate", "default_dir", "registry", "ask_when_missing"});
        for (const char* key : {"registry", "ask_when_missing"}) {
            if (game.get(key)) {
                reader.Warn(game.get(key), std::string("'game.") + key +
                                               "' is used only with locate = \"registry\"");
            }
        }
        // The same field has two meanings, told apart by askForPath: here it holds the directory
        // to offer, which may be empty; in the registry case below it holds key and value name
        // joined by a backslash.
        project.path = game.get("default_dir") ? reader.Text(game, "game", "default_dir") : "";
    } else {
        reader.CheckKeys(game, "game",
                         {"locate", "registry_key", "registry_value", "registry",
                          "ask_when_missing", "default_dir"});
        const std::string key = reader.Text(game, "game", "registry_key");
        const std::string value = reader.Text(game, "game", "registry_value");
        const toml::node* keyNode = game.get("registry_key");
        CheckKeyPath(reader, keyNode, key, "game.registry_key",
                     "the installer looks under HKEY_LOCAL_MACHINE, then HKEY_CURRENT_USER");
        // With the key "SOFTWARE\Maker\Game" and the value "Dir\Sub", the split at the last
        // backslash would look for the value "Sub" under a key that ends in "Game\Dir".
        if (value.find('\\') != std::string::npos) {
            reader.Fail(game.get("registry_value"),
                        "'game.registry_value' cannot hold a backslash: the installer splits "
                        "the key from the value name at the last one");
        }
        project.path = key + "\\" + value;
        // Text has bounded the two halves one by one, but together they may still be too long:
        // 40000 and 30000 bytes with the backslash make 70001.
        if (project.path.size() > kMaxCountedString) {
            reader.Fail(keyNode, "the registry key and value name are too long together");
        }
        ReadRegistryPlaces(reader, game, project);
        project.places.askWhenMissing = reader.Flag(game, "game", "ask_when_missing", false);
        // The directory is read and stored even when the warning is given, so a malformed one is
        // an error in either case.
        if (game.get("default_dir")) {
            if (!project.places.askWhenMissing) {
                reader.Warn(game.get("default_dir"),
                            "'game.default_dir' is used only with locate = \"ask\" or "
                            "ask_when_missing = true");
            }
            project.places.offeredDirectory = reader.Text(game, "game", "default_dir");
        }
    }
}

// [buttons]: plain or picture buttons, where they lie, and what is drawn for them.
void ReadButtons(TProjectReader& reader, const toml::table& root, TDrawnWindow& drawn,
                 TProject& project) {
    const toml::table& buttons = *reader.Table(root, "", "buttons", true);
    reader.CheckKeys(buttons, "buttons", {"pictures", "transparent", "install", "exit", "info"});
    project.pictureButtons = reader.Flag(buttons, "buttons", "pictures", false);
    project.transparentButtons = reader.Flag(buttons, "buttons", "transparent", false);
    if (!project.pictureButtons && buttons.get("transparent")) {
        reader.Warn(buttons.get("transparent"),
                    "'buttons.transparent' is used only with buttons.pictures = true");
    }
    // Each Button call overwrites this flag. The optional Info button has to be read last, because
    // the test below relies on the flag still describing that call.
    bool present = false;
    project.install = reader.Button(buttons, "install", true, project.pictureButtons,
                                    project.mainPicture, present, drawn.install);
    project.exit = reader.Button(buttons, "exit", true, project.pictureButtons, project.mainPicture,
                                 present, drawn.exit);
    TProjectButton info = reader.Button(buttons, "info", false, project.pictureButtons,
                                        project.mainPicture, present, drawn.info);
    if (present) project.info = std::move(info);
    if (project.pictureButtons) {
        // The pointers refer to the buttons inside the project and not to the local info, which
        // has been moved from by now.
        std::vector<std::pair<const char*, const TProjectButton*>> order;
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
    // Without a [files] table the project keeps the default patterns and directory length it was
    // created with.
    if (!files) return;
    reader.CheckKeys(*files, "files", {"include", "exclude", "game_dir_length"});
    project.include = reader.Patterns(*files, "files", "include");
    project.exclude = reader.Patterns(*files, "files", "exclude");
    if (const toml::node* node = files->get("game_dir_length")) {
        const auto n = node->value<int64_t>();
        // The range is tested on the signed 64-bit value before the cast, so a negative number
        // cannot turn into a huge size_t.
        if (!node->is_integer() || !n || *n < 3 || *n > 250) {
            reader.Fail(node,
                        "'files.game_dir_length' must be a whole number from 3 (\"C:\\\") "
                        "to 250");
        }
        project.gameDirLength = static_cast<size_t>(*n);
    }
}

// [[versions]]: each game version's old tree and name.
void ReadVersions(TProjectReader& reader, const toml::table& root, const fs::path& baseDir,
                  TProject& project) {
    const toml::node* node = root.get("versions");
    if (!node) return;
    const toml::array* array = node->as_array();
    // An empty list is refused here, unlike in game.registry. A project without versions leaves
    // the key out altogether.
    if (!array || !array->is_array_of_tables() || array->empty()) {
        reader.Fail(node,
                    "'versions' must be tables, one [[versions]] with 'old' and 'name' per game "
                    "version");
    }
    for (const toml::node& item : *array) {
        const toml::table& table = *item.as_table();
        reader.CheckKeys(table, "versions", {"old", "name"});
        TProjectVersion version;
        // Stored with the version so that a later message, such as the one about a repeated name,
        // can point at this table after the loop has moved on.
        version.where = reader.Where(&table);
        version.name = reader.Text(table, "versions", "name");
        if (version.name.empty()) reader.Fail(table.get("name"), "'versions.name' is empty");
        const toml::node* old = reader.Need(table, "versions", "old");
        const auto dir = old->value<std::string>();
        if (!old->is_string() || !dir || dir->empty()) {
            reader.Fail(old, "'versions.old' must name the version's old game tree");
        }
        // Taken as UTF-8, like the picture names, and resolved against the project's directory.
        // The tree itself is not opened here.
        version.old = fs::path(std::u8string(dir->begin(), dir->end()));
        if (version.old.is_relative()) version.old = baseDir / version.old;
        // Names are compared as converted Windows-1250 bytes, so a difference in case makes them
        // distinct. The message turns the name back into UTF-8 to match the rest of its text.
        for (const TProjectVersion& earlier : project.versions) {
            if (earlier.name == version.name) {
                reader.Fail(table.get("name"), "two versions are named '" +
                                                   Cp1250ToUtf8(version.name) + "' (the other at " +
                                                   earlier.where + ")");
            }
        }
        project.versions.push_back(std::move(version));
    }
}

TProject ParseProject(std::string_view text, const std::string& sourceName,
                      const fs::path& baseDir) {
    // Owns all the nodes that the reader and the drawn buttons point at, so it has to live until
    // DrawPictures has returned.
    toml::table root;
    try {
        root = toml::parse(text, sourceName);
    } catch (const toml::parse_error& e) {
        // Syntax errors take the same form of source, line and message as the errors that Fail
        // throws, so callers handle a single exception type.
        throw EProjectError(sourceName + ":" + std::to_string(e.source().begin.line) + ": " +
                            std::string(e.description()));
    }
    TProject project;
    // The reader writes straight into the project's own warnings, which is why the project is
    // created first.
    TProjectReader reader(sourceName, baseDir, project.warnings);
    reader.CheckKeys(root, "", {"caption", "game", "window", "buttons", "files", "versions"});
    project.caption = reader.Text(root, "", "caption");

    ReadGame(reader, root, project);

    const toml::table& window = *reader.Table(root, "", "window", true);
    TDrawnWindow drawn = reader.Window(window);
    // Only the size is filled in at this point, because ReadButtons compares the button bounds
    // with it. DrawPictures later replaces the whole picture, pixels included.
    project.mainPicture.width = drawn.width;
    project.mainPicture.height = drawn.height;

    ReadButtons(reader, root, drawn, project);
    ReadFiles(reader, root, project);
    ReadVersions(reader, root, baseDir, project);
    // Placed last because it needs the final button rectangles. It also means that mistakes in
    // [files] or [[versions]] are reported before fonts are loaded and pictures drawn.
    reader.DrawPictures(window, drawn, project);
    return project;
}

TProject LoadProject(const fs::path& file) {
    // Goes through u8string so that the name in messages is UTF-8; on Windows the plain string
    // call would convert it to the system's code page.
    const std::u8string u8 = file.u8string();
    const std::string name(u8.begin(), u8.end());
    std::string text;
    try {
        const std::vector<uint8_t> bytes = ReadWholeFile(file);
        text.assign(bytes.begin(), bytes.end());
    } catch (const ETreeError& e) {
        // The file's own reason, after the words a user looks for.
        const std::string why = e.what();
        // Cuts off everything up to the last quoted name, as the file is already named in front. A
        // reason such as "cannot read 'a.toml': no such file" leaves ": no such file", because the
        // cut falls just behind the closing quote. A text without that pattern is appended whole.
        const size_t colon = why.rfind("': ");
        throw EProjectError(name + ": cannot open the project file" +
                            (colon == std::string::npos ? ": " + why : why.substr(colon + 1)));
    }
    // Relative picture, font and version paths thus count from the directory of the project file.
    // For a bare file name the parent path is empty, and they count from the working directory.
    return ParseProject(text, name, file.parent_path());
}

}  // namespace lh::tool
