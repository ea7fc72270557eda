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
// "Při instalaci došlo k chybě. Hra zůstala v původním stavu." The run
// stopped and the game is as it was before it.
inline constexpr char kMsgInstallErrorRestored[] =
    "P\xF8i instalaci do\x9Alo k chyb\xEC. Hra z\xF9stala v p\xF9vodn\xEDm stavu.";
// "Při instalaci došlo k chybě. Doporučujeme hru přeinstalovat." The run
// stopped and putting the game back failed too.
inline constexpr char kMsgInstallError[] =
    "P\xF8i instalaci do\x9Alo k chyb\xEC. Doporu\xE8ujeme hru p\xF8"
    "einstalovat.";

}  // namespace lh
