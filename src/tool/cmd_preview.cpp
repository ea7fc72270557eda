// lhpatch preview: paints the installer's main window into a PNG file as the
// installer will show it (picture, buttons, one of them lit, the caption
// bar), without Windows: from a project, as lhpatch build would write it, or
// from a built installer's HEAD. The drawing is in build/window_preview.cpp.
// Writes the PNG beside its target under a temporary name and renames it
// into place, so a failure leaves no half-written file.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>
#include <system_error>

#include "base/corrupt_file.h"
#include "base/stream.h"
#include "build/bitmap_image.h"
#include "build/head_writer.h"
#include "build/project_file.h"
#include "build/text_drawing.h"
#include "build/tree_diff.h"
#include "build/window_preview.h"
#include "payload/head_stream.h"
#include "tool/commands.h"
#include "tool/tool_main.h"
#include "toolbase/installer_file.h"

namespace lh::tool {

namespace fs = std::filesystem;

namespace {

// Draws the installer's main window into a PNG file from a project or a built installer.
// RunPreview takes the window's description from ReadHeadOf, draws it with DrawMainWindow and
// passes the image to WritePng. Both kinds of input end in the same ReadHead call, so a project is
// drawn from the bytes a build would write and not from its own fields. Failures leave as
// EToolError carrying an exit code, and the success line is printed only once the PNG is in place.
struct TPreviewOptions {
    std::string input;
    std::string output;
    std::string lit = "none";
};

// Goes through u8string so that the text is taken as UTF-8 on each platform. A path built straight
// from a narrow string would be read in the system's code page on Windows.
fs::path PathOf(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

TLitButton ParseLit(const std::string& text) {
    if (text == "install") return TLitButton::Install;
    if (text == "exit") return TLitButton::Exit;
    if (text == "info") return TLitButton::Info;
    // Stands for "none"; the option's IsMember check turns other words away before they get here.
    return TLitButton::None;
}

// Decides by the first two bytes, the MZ signature of a Windows executable, and not by the file's
// extension. A file that cannot be opened or is shorter than two bytes counts as a project, and
// the project loader then deals with it.
bool IsInstaller(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[2] = {};
    return in.read(magic, 2) && magic[0] == 'M' && magic[1] == 'Z';
}

// The HEAD the installer will read: from the installer itself, or written
// from the project and read back with the installer's reader.
THead ReadHeadOf(const TPreviewOptions& options, std::ostream& err) {
    const fs::path input = PathOf(options.input);
    std::error_code ec;
    // Tested first so that a mistyped name is reported as a missing file and not as a project that
    // fails to load.
    if (!fs::exists(input, ec)) {
        throw EToolError("'" + options.input + "': no such file", kExitFailure);
    }
    TMemoryStream head;
    if (IsInstaller(input)) {
        const TInstaller installer = OpenInstaller(options.input);
        bool hasHead = false;
        for (const TLumStreams::TEntry& entry : installer.streams.Entries()) {
            // Looks for the name before fetching, so that an installer without HEAD gets a message
            // of its own, apart from the one for a damaged HEAD.
            hasHead = hasHead || entry.name == "HEAD";
        }
        if (!hasHead) {
            throw EToolError("'" + options.input + "': the payload has no HEAD stream",
                             kExitFailure);
        }
        installer.streams.GetStream("HEAD", head);
    } else {
        const TProject project = LoadProject(input);
        // Warnings go to err and do not stop the preview.
        for (const std::string& w : project.warnings) err << "lhpatch: warning: " << w << "\n";
        const std::vector<uint8_t> bytes = WriteHeadStream(project);
        head.Write(bytes.data(), bytes.size());
        // Writing leaves the position at the end, and ReadHead below needs to start at the first
        // byte.
        head.SetPosition(0);
    }
    try {
        return ReadHead(head);
    } catch (const ECorruptFile& e) {
        // The installer says "File is corrupt." and ends.
        throw EToolError("'" + options.input + "': its HEAD stream is damaged (" +
                             (e.Detail().empty() ? std::string(e.what()) : e.Detail()) +
                             "); the installer reports the file as corrupt",
                         kExitFailure);
    }
}

void WritePng(const fs::path& path, const std::string& shown, const TRgbImage& image) {
    std::error_code ec;
    // A directory as the target is a wrong command line, hence kExitUsage; a missing parent
    // directory below is an ordinary failure. Both are found before the image is encoded or a file
    // created.
    if (fs::is_directory(path, ec)) {
        throw EToolError("'" + shown + "' is a directory; -o names the PNG file to write",
                         kExitUsage);
    }
    const fs::path parent = path.parent_path();
    if (!parent.empty() && !fs::is_directory(parent, ec)) {
        throw EToolError(
            "cannot write '" + shown + "': no such directory '" + parent.string() + "'",
            kExitFailure);
    }
    const std::vector<uint8_t> bytes = EncodePng(image);
    fs::path temporary = path;
    // The suffix is appended to the full name, so window.png becomes window.png.lhpatch-tmp in the
    // same directory. Staying there keeps the rename within one file system.
    temporary += ".lhpatch-tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        // One test covers opening, writing and flushing, because a failed stream stays failed. The
        // reason is read from errno first, since closing and removing the file can change it, and
        // the file is closed before removal because Windows may refuse to delete an open one.
        if (!out.flush()) {
            const std::string reason = std::strerror(errno);
            out.close();
            fs::remove(temporary, ec);
            throw EToolError("cannot write '" + shown + "': " + reason, kExitFailure);
        }
    }
    // Runs after the block above has ended and closed the stream, so no handle is open on the file
    // being renamed. An existing PNG of that name is replaced.
    fs::rename(temporary, path, ec);
    if (ec) {
        // The message is copied before the removal, which reuses ec and would overwrite the
        // reason.
        const std::string reason = ec.message();
        fs::remove(temporary, ec);
        throw EToolError("cannot write '" + shown + "': " + reason, kExitFailure);
    }
}

int RunPreview(const TPreviewOptions& options, std::ostream& out, std::ostream& err) {
    const THead head = ReadHeadOf(options, err);
    TWindowPreview preview;
    // Font loading is inside the try as well, so an EImageError from either font or from the
    // drawing is reported under the input's name.
    try {
        const TFont regular = LoadDefaultFont(false);
        const TFont bold = LoadDefaultFont(true);
        preview = DrawMainWindow(head, ParseLit(options.lit), regular, bold);
    } catch (const EImageError& e) {
        throw EToolError("'" + options.input + "': " + e.what(), kExitFailure);
    }
    // Printed before the PNG is written, so the notes on the drawing are seen even when writing
    // fails.
    for (const std::string& note : preview.notes) err << "lhpatch: note: " << note << "\n";
    WritePng(PathOf(options.output), options.output, preview.window);
    out << options.output << ": the main window, " << preview.window.width << " x "
        << preview.window.height << " pixels (client area " << preview.clientWidth << " x "
        << preview.clientHeight << " at " << preview.clientLeft << ", " << preview.clientTop << ")";
    if (options.lit != "none") out << ", " << options.lit << " lit";
    out << "\n";
    return kExitOk;
}

}  // namespace

TCommand AddPreviewCommand(CLI::App& parent, std::ostream& out, std::ostream& err) {
    auto options = std::make_shared<TPreviewOptions>();
    CLI::App* app = parent.add_subcommand(
        "preview", "Draw the installer's main window into a PNG file, as the installer shows it");
    app->add_option("input", options->input, "The project file (or an installer built from one)")
        ->required();
    app->add_option("-o,--output", options->output, "The PNG file to write")->required();
    app->add_option("--lit", options->lit,
                    "The picture button under the pointer: install, exit, info (default: none)")
        ->check(CLI::IsMember({"none", "install", "exit", "info"}));
    app->footer(
        "The client area is what the installer paints, pixel for pixel, with picture buttons; "
        "the frame, the caption bar and push buttons are a likeness of Windows' classic look.\n"
        "Exit codes: 0 written, 1 the project or installer cannot be used or the file cannot "
        "be written, 2 wrong command line.");
    // The action shares ownership of the options, which CLI11 fills during parsing, after this
    // function has returned. Both output streams are held by reference and must still exist when
    // the action runs.
    return {app, [options, &out, &err] { return RunPreview(*options, out, err); }};
}

}  // namespace lh::tool
