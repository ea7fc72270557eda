// The fixed Czech texts of a patch run's outcome, as the installer shows them:
// Windows-1250 bytes, written as escapes so no source code page is involved.
// lhpatch converts them for its terminal (payload/text_cp1250.h).
#pragma once

namespace lh {

// "Tato verze hry není podporována."
inline constexpr char kMsgNotSupported[] = "Tato verze hry nen\xED podporov\xE1na.";
// "Úprava na českou verzi byla úspěšně provedena."
inline constexpr char kMsgPatchDone[] =
    "\xDAprava na \xE8"
    "eskou verzi byla \xFAsp\xEC\x9An\xEC provedena.";
// "Při instalaci došlo k chybě. Doporučujeme hru přeinstalovat."
inline constexpr char kMsgInstallError[] =
    "P\xF8i instalaci do\x9Alo k chyb\xEC. Doporu\xE8ujeme hru p\xF8"
    "einstalovat.";

}  // namespace lh
