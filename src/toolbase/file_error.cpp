#include "toolbase/file_error.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "toolbase/tool_error.h"

namespace lh::tool {

namespace fs = std::filesystem;

std::string FileErrorText(const std::string& verb, const std::string& path, int error) {
    if (error == EISDIR) return "'" + path + "' is a directory";
    std::string text = "cannot " + verb + " '" + path + "'";
    if (error != 0) text += ": " + std::generic_category().message(error);
    return text;
}

void ThrowFileError(const std::string& verb, const std::string& path, int error) {
    // Windows refuses to open a directory as a file with EACCES: say what it is.
    std::error_code ec;
    if (error != 0 && verb != "write" && std::filesystem::is_directory(path, ec)) error = EISDIR;
    throw EToolError(FileErrorText(verb, path, error), kExitFailure);
}

void WriteFileAtomically(const std::filesystem::path& target, TStreamSource& data) {
    // A name no file has yet, so that no file of the user's is truncated.
    static std::mt19937 random{std::random_device{}()};
    fs::path temp;
    std::error_code ec;
    do {
        temp = target;
        temp += ".lhpatch-" + std::to_string(random() % 1000000) + ".tmp";
    } while (fs::exists(fs::symlink_status(temp, ec)));
    {
        // Errors name the target: the temporary name is none of the user's.
        errno = 0;
        std::FILE* file = std::fopen(temp.string().c_str(), "wb");
        int error = errno;
        bool ok = file != nullptr;
        try {
            ForEachPiece(data, [&](uint64_t, const uint8_t* bytes, size_t count) {
                if (ok) ok = std::fwrite(bytes, 1, count, file) == count;
            });
        } catch (...) {
            std::fclose(file);
            std::error_code ignored;
            fs::remove(temp, ignored);
            throw;
        }
        if (!ok && file) error = errno;
        if (file && std::fclose(file) != 0 && ok) {
            ok = false;
            error = errno;
        }
        if (!ok) {
            std::error_code ignored;
            fs::remove(temp, ignored);
            ThrowFileError("write", target.string(), error);
        }
    }
    fs::rename(temp, target, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        throw EToolError("cannot write '" + target.string() + "': " + ec.message(), kExitFailure);
    }
}

}  // namespace lh::tool
