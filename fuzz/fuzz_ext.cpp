// Reads arbitrary bytes as an EXT stream: its sections, and the REGL places
// the installer takes from them. Every input must end in the places (or none)
// or in ECorruptFile; no section may reach beyond the input, the places hold
// only what the input holds, and written again they read back the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/corrupt_file.h"
#include "build/head_writer.h"
#include "payload/ext_stream.h"
#include "payload/game_places.h"

namespace {

bool Same(const lh::TGamePlaces& a, const lh::TGamePlaces& b) {
    if (a.askWhenMissing != b.askWhenMissing || a.offeredDirectory != b.offeredDirectory ||
        a.places.size() != b.places.size()) {
        return false;
    }
    for (size_t i = 0; i < a.places.size(); ++i) {
        if (a.places[i].root != b.places[i].root || a.places[i].keyPath != b.places[i].keyPath ||
            a.places[i].valueName != b.places[i].valueName) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        const std::vector<lh::TExtSection> sections = lh::ParseExtSections({data, size});
        for (const lh::TExtSection& s : sections) {
            if (s.body.data() != data + s.offset || s.offset + s.body.size() > size)
                __builtin_trap();
        }
        const std::optional<lh::TGamePlaces> places = lh::FindGamePlaces(sections);
        if (!places) return 0;
        size_t text = places->offeredDirectory.size();
        for (const lh::TRegistryPlace& p : places->places) {
            if (p.root != lh::TRegistryRoot::LocalMachine &&
                p.root != lh::TRegistryRoot::CurrentUser) {
                __builtin_trap();
            }
            text += p.keyPath.size() + p.valueName.size();
        }
        if (text > size) __builtin_trap();
        if (!Same(lh::ParseGamePlaces(lh::tool::WriteGamePlaces(*places)), *places))
            __builtin_trap();
    } catch (const lh::ECorruptFile&) {
    }
    return 0;
}
