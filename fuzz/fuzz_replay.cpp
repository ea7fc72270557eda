// The replay check on arbitrary DATA streams against two small old files:
// it must give a result or an EReplayError, never crash or read outside.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "build/patch_replay.h"

namespace {

class TOldTree final : public lh::tool::TOldFiles {
public:
    size_t Count() const override { return 2; }
    const std::string& Name(size_t index) const override { return names_[index]; }
    uint64_t Size(size_t index) const override { return contents_[index].size(); }
    void Read(size_t index, uint64_t offset, uint8_t* out, size_t count) override {
        const std::string& c = contents_[index];
        if (offset > c.size() || count > c.size() - offset) __builtin_trap();  // never asked
        for (size_t i = 0; i < count; ++i) out[i] = static_cast<uint8_t>(c[offset + i]);
    }

private:
    std::string names_[2] = {"\\a", "\\d\\b.txt"};
    std::string contents_[2] = {"0123456789", "old text of b"};
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    TOldTree old;
    try {
        lh::tool::ReplayPatch({data, size}, old, 1 << 20);
    } catch (const lh::tool::EReplayError&) {
    }
    return 0;
}
