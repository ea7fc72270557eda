// A small old game tree in memory for the fuzz targets that replay DATA
// streams: two files, one in a directory. A read outside a file ends the
// process, as the replay must never ask for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "build/patch_replay.h"

namespace lh::fuzz {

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
    std::string names_[2] = {"\\a", "\\d\\b.txt"};
    std::string contents_[2] = {"0123456789", "old text of b"};
};

}  // namespace lh::fuzz
