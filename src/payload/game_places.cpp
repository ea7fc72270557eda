/*
 * Decodes a REGL section's body into its list of registry places, and splits a combined registry
 * location into key path and value name. The body is read front to back through one cursor: a flag
 * byte, a text, a 16-bit count, then for each place a root byte and two texts. No field carries
 * its own position, so the reads must keep this order.
 */
#include "payload/game_places.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/corrupt_file.h"

namespace lh {
namespace {

// Reads the body's fields in order; anything past its end is a corrupt file.
class TBodyReader {
public:
    explicit TBodyReader(std::span<const uint8_t> body) : body_(body) {}

    uint8_t U8() {
        Need(1);
        return body_[at_++];
    }
    uint16_t U16() {
        Need(2);
        const uint16_t v = LoadU16(body_.data() + at_);
        at_ += 2;
        return v;
    }
    std::string Text() {
        const size_t length = U16();
        Need(length);
        std::string text(reinterpret_cast<const char*>(body_.data() + at_), length);
        at_ += length;
        return text;
    }

private:
    // Has to pass before a byte is read or at_ moves, which keeps at_ within the body.
    void Need(size_t count) const {
        if (!FitsIn(body_.size(), at_, count))
            throw ECorruptFile(kFileCorrupt, "REGL section cut short");
    }

    std::span<const uint8_t> body_;
    size_t at_ = 0;
};

}  // namespace

TRegistryLocation SplitRegistryLocation(const std::string& location) {
    constexpr size_t kMaxValueName = 255;
    const size_t slash = location.rfind('\\');
    // For "Software\Game\Path" the last backslash is at 13: the key is the first 13 characters and
    // the name starts at 14. A trailing backslash gives an empty name.
    const size_t keyLength = slash == std::string::npos ? 0 : slash;
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t nameLength = std::min(location.size() - nameStart, kMaxValueName);
    return {std::string(location.data(), keyLength),
            std::string(location.data() + nameStart, nameLength)};
}

TGamePlaces ParseGamePlaces(std::span<const uint8_t> body) {
    TBodyReader reader(body);
    TGamePlaces result;
    result.askWhenMissing = (reader.U8() & kAskWhenMissingFlag) != 0;
    result.offeredDirectory = reader.Text();
    const uint16_t count = reader.U16();
    // A place takes at least 5 bytes (root 1, two text lengths of 2), so a count too large for the
    // body ends in a throw, not in a short list.
    for (uint16_t i = 0; i < count; ++i) {
        TRegistryPlace place;
        const uint8_t root = reader.U8();
        // Checked before the cast, because RegistryRootName shows any value but CurrentUser as
        // HKLM.
        if (root != static_cast<uint8_t>(TRegistryRoot::LocalMachine) &&
            root != static_cast<uint8_t>(TRegistryRoot::CurrentUser)) {
            throw ECorruptFile(kFileCorrupt, "REGL section: a place of an unknown root");
        }
        place.root = static_cast<TRegistryRoot>(root);
        place.keyPath = reader.Text();
        place.valueName = reader.Text();
        result.places.push_back(std::move(place));
    }
    return result;
}

std::optional<TGamePlaces> FindGamePlaces(const std::vector<TExtSection>& sections) {
    const std::optional<TExtSection> section = FindExtSection(sections, kGamePlacesTag);
    if (!section) return std::nullopt;
    return ParseGamePlaces(section->body);
}

const char* RegistryRootName(TRegistryRoot root) {
    return root == TRegistryRoot::CurrentUser ? "HKCU" : "HKLM";
}

}  // namespace lh
