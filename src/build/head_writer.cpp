/*
 * Turns a loaded project into the bytes of HEAD and of the REGL section by appending field after
 * field to a vector. HEAD's fields carry no tags, so the order of the calls is the format itself,
 * and flags written early announce which later fields are present. A text, picture or count that
 * cannot be written throws EProjectError, and the partly filled vector is dropped.
 */
#include "build/head_writer.h"

#include "base/byte_order.h"
#include "payload/ext_stream.h"

namespace lh::tool {

namespace {

// The cast keeps the bit pattern, so -1 goes out as four FF bytes.
void PutI32(std::vector<uint8_t>& out, int32_t value) {
    AppendU32(out, static_cast<uint32_t>(value));
}

void PutString(std::vector<uint8_t>& out, const std::string& text) {
    // Checked before the cast below: 65536 bytes would get a count of 0 with all the bytes still
    // behind it.
    if (text.size() > 0xFFFF) {
        throw EProjectError("a text of " + std::to_string(text.size()) +
                            " bytes is longer than the 65535 a counted string holds");
    }
    AppendU16(out, static_cast<uint16_t>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}

void PutRect(std::vector<uint8_t>& out, const TRect& r) {
    PutI32(out, r.left);
    PutI32(out, r.top);
    PutI32(out, r.width);
    PutI32(out, r.height);
}

// No length goes in front, so a reader must find the picture's end from the BMP's own bytes.
void PutPicture(std::vector<uint8_t>& out, const TPicture* picture, const char* what) {
    if (!picture || picture->bmp.empty()) {
        throw EProjectError(std::string("the ") + what + " picture is missing");
    }
    out.insert(out.end(), picture->bmp.begin(), picture->bmp.end());
}

// Points into the button's own optional, so the project must outlive the result; null makes
// PutPicture throw.
const TPicture* PictureOf(const TProjectButton& button) {
    return button.picture ? &*button.picture : nullptr;
}

}  // namespace

std::vector<uint8_t> WriteHeadStream(const TProject& project) {
    std::vector<uint8_t> out;
    const bool showInfo = project.info.has_value();
    AppendU16(out, project.askForPath ? 1 : 0);
    PutString(out, project.caption);
    PutPicture(out, &project.mainPicture, "main");
    PutString(out, project.path);
    out.push_back(showInfo ? 1 : 0);
    out.push_back(project.pictureButtons ? 1 : 0);
    PutString(out, project.install.caption);
    PutRect(out, project.install.rect);
    PutString(out, project.exit.caption);
    PutRect(out, project.exit.rect);
    if (showInfo) {
        PutString(out, project.info->caption);
        PutRect(out, project.info->rect);
    }
    if (project.pictureButtons) {
        // The guard also protects the dereference: without an Info button the optional is empty.
        if (showInfo) PutPicture(out, PictureOf(*project.info), "Info");
        PutPicture(out, PictureOf(project.install), "Install");
        PutPicture(out, PictureOf(project.exit), "Exit");
        out.push_back(project.transparentButtons ? 1 : 0);
    }
    return out;
}

std::vector<uint8_t> WriteGamePlaces(const TGamePlaces& places) {
    if (places.places.size() > 0xFFFF) {
        throw EProjectError("the project lists " + std::to_string(places.places.size()) +
                            " registry places; at most 65535 fit");
    }
    std::vector<uint8_t> out;
    out.push_back(places.askWhenMissing ? kAskWhenMissingFlag : 0);
    PutString(out, places.offeredDirectory);
    AppendU16(out, static_cast<uint16_t>(places.places.size()));
    for (const TRegistryPlace& place : places.places) {
        out.push_back(static_cast<uint8_t>(place.root));
        PutString(out, place.keyPath);
        PutString(out, place.valueName);
    }
    return out;
}

std::vector<uint8_t> WriteProjectSections(const TProject& project) {
    std::vector<uint8_t> ext;
    // With askForPath set, listed places are left out; an offered directory alone makes no section
    // either.
    if (!project.askForPath && (!project.places.places.empty() || project.places.askWhenMissing))
        AppendExtSection(ext, kGamePlacesTag, WriteGamePlaces(project.places));
    return ext;
}

}  // namespace lh::tool
