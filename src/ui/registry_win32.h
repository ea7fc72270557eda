// Reading the game directory from the registry, through its wide interface:
// the key path and value name come from HEAD in Windows-1250 and are
// converted with the one table, the value is UTF-16 as the registry holds it,
// so both are right whatever the system's code page.
//
// Only reads: no key or value is ever created or written. HEAD's location is
// opened with full access, as the installer's accessor always asks for it; a
// key the account may not open that way counts as missing. The places of the
// EXT stream (payload/game_places.h) are opened for reading values only, in
// the view the lookup order names.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

#include "base/error_base.h"
#include "payload/game_places.h"

namespace lh::ui {

// A registry value of a type that holds no string.
class ERegistryError : public EError {
public:
    using EError::EError;
};

// The string value valueName under root\keyPath (both Windows-1250), or def
// when the key cannot be opened or has no such value. One leading backslash of keyPath is
// dropped; an empty keyPath reads the root key itself, an empty valueName its
// unnamed value. Zero-length data gives "". REG_SZ and REG_EXPAND_SZ give the
// text up to the first NUL, unexpanded. Any other type throws ERegistryError
// "Invalid data type for '<valueName>'" (the name as given). The key is closed
// on every path.
std::wstring ReadRegString(HKEY root, std::string_view keyPath, std::string_view valueName,
                           const std::wstring& def);

// One read of a lookup. HEAD's location reads as ReadRegString, and its
// error propagates. A place is opened with KEY_QUERY_VALUE and the view's
// flag (KEY_WOW64_32KEY, KEY_WOW64_64KEY; 32-bit Windows ignores them), and
// gives "" for anything but a non-empty string value: a value of another type
// only means the game is not there.
std::wstring ReadRegistry(const TRegistryRead& read);

// The game directory: the first non-empty value of the places and then of
// HEAD's location, in the order of FirstRegistryValue; "" when none holds one.
std::wstring FindGameInRegistry(const std::vector<TRegistryPlace>& places,
                                const TRegistryLocation& head);

}  // namespace lh::ui
