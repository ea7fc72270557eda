// Where the installer looks for the game beyond HEAD's registry location: the
// EXT section REGL, an ordered list of registry places (root, key path, value
// name) and what happens when none of them, nor HEAD's location, holds a
// directory (the warning, or the path window). See docs/format.md.
//
// The order of the lookups is here too, apart from the registry itself, so
// that it can be checked without Windows:
// each place in the 32-bit view, then in the 64-bit view, then HEAD's
// location under HKEY_LOCAL_MACHINE and then HKEY_CURRENT_USER, in the
// installer's own view, as an installer without the section reads it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "payload/ext_stream.h"

namespace lh {

inline constexpr TExtTag kGamePlacesTag = MakeExtTag("REGL");

// HEAD's registry location: the key path, a backslash and the value name.
struct TRegistryLocation {
    std::string keyPath;
    std::string valueName;
};

// Splits at the last backslash; the value name is cut to its first 255
// characters, the longest the registry holds. Without a backslash the whole
// text names a value of the root key.
TRegistryLocation SplitRegistryLocation(const std::string& location);

// The section's flag bit: the path window when nothing is found.
inline constexpr uint8_t kAskWhenMissingFlag = 1;

// The section's root codes.
enum class TRegistryRoot : uint8_t { LocalMachine = 1, CurrentUser = 2 };

struct TRegistryPlace {
    TRegistryRoot root = TRegistryRoot::LocalMachine;
    std::string keyPath;    // Windows-1250, from the root
    std::string valueName;  // Windows-1250; empty: the key's unnamed value
};

struct TGamePlaces {
    std::vector<TRegistryPlace> places;
    // When no place and not HEAD's location holds a directory: the path
    // window, offering offeredDirectory (Windows-1250), instead of the
    // warning.
    bool askWhenMissing = false;
    std::string offeredDirectory;
};

// The body of a REGL section. Throws ECorruptFile("File is corrupt.") with a
// detail when it is cut short or names an unknown root. Bytes behind the
// last field are ignored.
TGamePlaces ParseGamePlaces(std::span<const uint8_t> body);

// The REGL section of an EXT stream's sections, parsed; nothing when there is
// none (an installer that looks only where HEAD says).
std::optional<TGamePlaces> FindGamePlaces(const std::vector<TExtSection>& sections);

enum class TRegistryView : uint8_t {
    Own,     // the process's own view (a 32-bit installer's on 64-bit Windows: the 32-bit one)
    Bits32,  // KEY_WOW64_32KEY
    Bits64,  // KEY_WOW64_64KEY
};

// One read of a lookup; the texts refer to the place's or to HEAD's.
struct TRegistryRead {
    TRegistryRoot root = TRegistryRoot::LocalMachine;
    TRegistryView view = TRegistryView::Own;
    std::string_view keyPath;
    std::string_view valueName;
    bool fromHead = false;  // HEAD's location, read as an installer without places reads it
};

// One lookup: read for each place in the 32-bit and then the 64-bit view,
// then for HEAD's key path and value name under HKEY_LOCAL_MACHINE and
// HKEY_CURRENT_USER in the own view, until a read gives a non-empty text,
// which is the result; "" when none does. What read throws ends the lookup
// there.
template <typename TRead>
std::wstring FirstRegistryValue(const std::vector<TRegistryPlace>& places,
                                std::string_view headKeyPath, std::string_view headValueName,
                                TRead&& read) {
    std::wstring value;
    for (const TRegistryPlace& place : places) {
        for (const TRegistryView view : {TRegistryView::Bits32, TRegistryView::Bits64}) {
            value = read(TRegistryRead{place.root, view, place.keyPath, place.valueName, false});
            if (!value.empty()) return value;
        }
    }
    for (const TRegistryRoot root : {TRegistryRoot::LocalMachine, TRegistryRoot::CurrentUser}) {
        value = read(TRegistryRead{root, TRegistryView::Own, headKeyPath, headValueName, true});
        if (!value.empty()) return value;
    }
    return value;
}

// "HKLM" or "HKCU".
const char* RegistryRootName(TRegistryRoot root);

}  // namespace lh
