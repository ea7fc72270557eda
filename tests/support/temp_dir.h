// A scratch game directory for the file-layer and engine tests, removed again
// at the end of the test. Names inside it are given in the payload's form
// ("\dir\file.dat"); Path() is what the engine puts in front of them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <system_error>

namespace lh::test {

class TTempDir {
public:
    TTempDir() {
        std::random_device rd;
        const auto base = std::filesystem::temp_directory_path();
        for (int attempt = 0;; ++attempt) {
            dir_ = base / ("lhpatch-test-" + std::to_string(rd()) + std::to_string(attempt));
            if (std::filesystem::create_directory(dir_)) break;
        }
        path_ = dir_.string();
    }
    ~TTempDir() {
        std::error_code ec;
        // Read-only leftovers would stop the removal on Windows.
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_, ec)) {
            std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                         std::filesystem::perm_options::add, ec);
        }
        std::filesystem::remove_all(dir_, ec);
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;

    // The game directory as the engine gets it.
    const std::string& Path() const { return path_; }
    // GamePath followed by a payload name, as the engine forms it.
    std::string Game(const std::string& name) const { return path_ + name; }

    // The host path of a payload name, for checking files behind the engine's back.
    std::filesystem::path Host(const std::string& name) const {
        std::string rel = name;
        for (char& c : rel)
            if (c == '\\') c = '/';
        while (!rel.empty() && rel[0] == '/') rel.erase(0, 1);
        return dir_ / std::filesystem::path(rel).make_preferred();
    }

    void Write(const std::string& name, const std::string& content) const {
        const auto p = Host(name);
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    std::string Read(const std::string& name) const { return ReadHost(Host(name)); }
    bool Exists(const std::string& name) const { return std::filesystem::exists(Host(name)); }

    // Every file and directory under the game directory with its content
    // ("<dir>" for directories), for "nothing was touched" checks.
    std::map<std::string, std::string> Snapshot() const {
        std::map<std::string, std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(dir_)) {
            const std::string rel = std::filesystem::relative(e.path(), dir_).generic_string();
            if (e.is_directory()) {
                out[rel] = "<dir>";
            } else {
                out[rel] = ReadHost(e.path());
            }
        }
        return out;
    }

private:
    static std::string ReadHost(const std::filesystem::path& p) {
        std::error_code ec;
        const auto size = std::filesystem::file_size(p, ec);
        if (ec) return "<unreadable>";
        std::string s(static_cast<size_t>(size), '\0');
        std::ifstream f(p, std::ios::binary);
        f.read(s.data(), static_cast<std::streamsize>(s.size()));
        return s;
    }

    std::filesystem::path dir_;
    std::string path_;
};

// Deterministic filler bytes.
inline std::string Bytes(size_t n, uint32_t seed) {
    std::string s(n, '\0');
    uint32_t x = seed * 2654435761u + 1;
    for (char& c : s) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return s;
}

}  // namespace lh::test
