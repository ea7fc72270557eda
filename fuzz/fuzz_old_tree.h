// A small old game tree for the fuzz targets that replay or apply DATA
// streams: two files, one in a directory. TOldTree holds it in memory for the
// replay; a read outside a file ends the process, as the replay must never
// ask for one. The sandbox target writes the same files to disk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "build/patch_replay.h"

namespace lh::fuzz {

inline constexpr std::string_view kOldNames[2] = {"\\a", "\\d\\b.txt"};
inline constexpr std::string_view kOldContents[2] = {"0123456789", "old text of b"};

class TOldTree final : public lh::tool::TOldFiles {
public:
    size_t Count() const override { return 2; }
    const std::string& Name(size_t index) const override { return names_[index]; }
    uint64_t Size(size_t index) const override { return contents_[index].size(); }
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) override {
        const std::string& c = contents_[index];
        if (offset > c.size() || count > c.size() - offset) __builtin_trap();
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(c[offset + i]);
    }

private:
    std::string names_[2] = {std::string(kOldNames[0]), std::string(kOldNames[1])};
    std::string contents_[2] = {std::string(kOldContents[0]), std::string(kOldContents[1])};
};

}  // namespace lh::fuzz
