// The installer's fixed texts, as Windows-1250 bytes.
//
// They are converted to UTF-16 before display (Cz, with the one table of
// payload/text_cp1250.h), so they read right whatever the system's ANSI code
// page is. The payload's own texts (HEAD's caption and button captions) are
// Windows-1250 too and are converted the same way; paths are shown from the
// file layer's wide form (own_payload.h).
#pragma once

#include <string>

namespace lh::ui {

// Decoded with the trailing comments' spelling: the bytes are what counts.
inline constexpr char kTextCorrupt[] = "Soubor je po\x9akozen.";  // Soubor je poškozen.
inline constexpr char kTextNotInstalled[] =
    "Hra nen\xed spr\xe1vn\xec nainstalov\xe1na.";  // Hra není správně nainstalována.
// The outcome messages of a patch run, which lhpatch prints too, are in
// texts/outcome_texts.h.
inline constexpr char kTextPathLabel[] =
    "&Zadej cestu ke h\xf8"
    "e:";  // &Zadej cestu ke hře:
inline constexpr char kTextBrowse[] = "&Nalistovat";
inline constexpr char kTextCancelPath[] = "Z&ru\x9ait";     // Z&rušit
inline constexpr char kTextCancelChooser[] = "&Zru\x9ait";  // &Zrušit
inline constexpr char kTextOk[] = "&Ok";
inline constexpr char kTextChooserCaption[] =
    "V\xfd"
    "b\xecr adres\xe1\xf8"
    "e";  // Výběr adresáře
inline constexpr char kTextProgressCaption[] =
    "Pr\xf9"
    "b\xech \xfapravy";  // Průběh úpravy

// "Soubor <path> používá jiný program. Ukončete ho (například hru) a zkuste to
// znovu.": a game file that another program holds, the path between the two.
inline constexpr char kTextInUseBefore[] = "Soubor ";
inline constexpr char kTextInUseAfter[] =
    " pou\x9e\xedv\xe1 jin\xfd program. Ukon\xe8"
    "ete ho (nap\xf8\xedklad hru) a zkuste to znovu.";

// The platform's captions of the three message box kinds.
inline constexpr char kCaptionError[] = "Error";
inline constexpr char kCaptionInformation[] = "Information";
inline constexpr char kCaptionWarning[] = "Warning";

// Windows-1250 bytes to UTF-16.
std::wstring Cz(const char* text);

}  // namespace lh::ui
