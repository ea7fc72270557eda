// The installer's fixed texts, as Windows-1250 bytes.
//
// They are converted to UTF-16 with code page 1250 before display (Cz), so they
// read right whatever the system's ANSI code page is. Texts that come from the
// payload or the file system are 8-bit strings of the system code page and
// never pass through here.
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

// The platform's captions of the three message box kinds.
inline constexpr char kCaptionError[] = "Error";
inline constexpr char kCaptionInformation[] = "Information";
inline constexpr char kCaptionWarning[] = "Warning";

// Windows-1250 bytes to UTF-16.
std::wstring Cz(const char* text);

}  // namespace lh::ui
