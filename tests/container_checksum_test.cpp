// The container's checksum: where the writer puts it, what the check makes of
// each layout of EXT, and that the check comes to the same whatever pieces
// the container arrives in.
#include "payload/container_checksum.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "base/corrupt_file.h"
#include "base/crc32.h"
#include "base/stream.h"
#include "build/container_writer.h"
#include "payload/container.h"
#include "payload/ext_stream.h"

namespace lh {
namespace {

using tool::TContainerEntry;
using TBytes = std::vector<uint8_t>;

TBytes Bytes(const std::string& s) { return TBytes(s.begin(), s.end()); }

// The section's header is written for the whole body, so dropping the last byte of the result
// leaves a header that promises one byte more than follows. The cut-short cases below rely on
// that.
TBytes Section(const char* tag, const std::string& body) {
    TBytes out;
    AppendExtSection(out, MakeExtTag(tag), Bytes(body));
    return out;
}

// A checksummed EXT entry, CSUM first, then further sections.
TContainerEntry CheckedExt(const TBytes& further = {}) {
    // The third member is where the CSUM value begins inside the stream, right behind its section
    // header, since CSUM comes first. The writer stores the checksum there, so further sections
    // must only ever be added behind it.
    return {"EXT", tool::ChecksummedExtStream(further), kExtSectionHeaderSize};
}

// With no checksumAt the writer fills nothing in, so a CSUM section passed here keeps the text it
// was given. That is how the malformed layouts get past the writer.
TContainerEntry PlainExt(const TBytes& ext) { return {"EXT", ext}; }

// The lengths of this name and its 4 bytes of data are counted by hand in the offsets further
// down; changing either moves the bytes that the flips hit.
const TContainerEntry kHead = {"HEAD", Bytes("head")};
const TContainerEntry kData = {"DATA", Bytes("records of the patch")};

// Where CSUM's value lies in a container with one checksummed EXT: counted
// from the layout, not asked of the writer.
size_t CsumOffset(const std::vector<TContainerEntry>& entries) {
    size_t at = kContainerHeaderSize;
    for (const TContainerEntry& e : entries) {
        // Each entry is a 2-byte name length, the name, a 4-byte data size and then the data. With
        // EXT first, its data begins at 12 + 2 + 3 + 4 = 21, and the value lies 8 bytes further,
        // at 29.
        at += 2 + e.name.size() + 4;
        if (e.checksumAt) return at + static_cast<size_t>(*e.checksumAt);
        at += e.data.size();
    }
    // Without a checksummed entry the result is 0, which is the offset of the signature, so
    // callers must pass a list that has one.
    return 0;
}

TEST(ContainerChecksum, WriterPutsTheCrcOfTheWholeContainerInCsum) {
    const std::vector<std::vector<TContainerEntry>> layouts = {
        {CheckedExt()},
        {CheckedExt(), kHead, kData},
        {kHead, kData, CheckedExt()},
        {kHead, CheckedExt(Section("VERS", "two")), {"CRC", {}}, kData, {"DONE", Bytes("d")}},
    };
    for (const auto& entries : layouts) {
        TBytes container = tool::WriteContainer(entries);
        const size_t at = CsumOffset(entries);
        const uint32_t stored = LoadU32(container.data() + at);
        // The checksum is defined over the container with its own four bytes as zero. They must be
        // cleared after the stored value is read and before the CRC is taken.
        StoreU32(container.data() + at, 0);
        EXPECT_EQ(stored, Crc32Of(container)) << entries.size() << " entries";
        // The container is written afresh because the copy above has lost its checksum.
        EXPECT_EQ(ContainerChecksumOf(tool::WriteContainer(entries)).state, TChecksumState::Match);
    }
}

TEST(ContainerChecksum, OneStreamCarriesItInsideItself) {
    const std::vector<std::vector<TContainerEntry>> wrong = {
        {CheckedExt(), kHead, CheckedExt()},
        {{"EXT", Bytes("ab"), 0}},
    };
    // The first list marks two entries as carrying the checksum; the second marks offset 0 of a
    // 2-byte stream, where a 4-byte value has no room. Both are mistakes of the caller, hence
    // logic_error rather than a corrupt file.
    for (const auto& entries : wrong)
        EXPECT_THROW(tool::WriteContainer(entries), std::logic_error) << entries.size();
}

TBytes Flipped(const TBytes& bytes, size_t at, uint8_t mask = 0x10) {
    TBytes out = bytes;
    // An offset past the end returns the bytes unchanged, so a wrong offset shows up as an
    // unexpected Match and not as a stray write.
    if (at < out.size()) out[at] ^= mask;
    return out;
}

TBytes CutShort(TBytes bytes) {
    // The argument must not be empty, as pop_back on an empty vector is undefined.
    bytes.pop_back();
    return bytes;
}

TBytes Join(TBytes a, const TBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ContainerChecksum, EachLayoutOfExt) {
    const std::vector<TContainerEntry> entries = {CheckedExt(), kHead, kData};
    const TBytes good = tool::WriteContainer(entries);
    const size_t csumAt = CsumOffset(entries);
    // Behind the entry headers of EXT (12 bytes), HEAD (4) and DATA.
    const size_t dataAt = kContainerHeaderSize + (2 + 3 + 4 + 12) + (2 + 4 + 4 + 4) + (2 + 4 + 4);
    TBytes emptyContainer(kSignature, kSignature + sizeof kSignature);
    AppendU32(emptyContainer, 0);
    struct TCase {
        const char* what;
        TBytes container;
        TChecksumState state;
    } const cases[] = {
        {"checksummed", good, TChecksumState::Match},
        {"bytes behind the last entry", Join(good, Bytes("ignored")), TChecksumState::Match},
        {"a flip in DATA", Flipped(good, dataAt + 3), TChecksumState::Mismatch},
        // Damage to a later header moves where the last entry ends: the sum
        // covers other bytes, and EXT, first, is still found.
        {"a flip in DATA's size", Flipped(good, dataAt - 4), TChecksumState::Mismatch},
        {"one entry fewer", Flipped(good, 8, 1), TChecksumState::Mismatch},
        {"a flip in the signature", Flipped(good, 1), TChecksumState::Mismatch},
        {"a flip in the stored checksum", Flipped(good, csumAt + 2), TChecksumState::Mismatch},
        {"no EXT", tool::WriteContainer({kHead, kData}), TChecksumState::Absent},
        {"no entries", emptyContainer, TChecksumState::Absent},
        {"an empty EXT", tool::WriteContainer({kHead, PlainExt({})}), TChecksumState::Absent},
        {"EXT without CSUM", tool::WriteContainer({kHead, PlainExt(Section("VERS", "1.1"))}),
         TChecksumState::Absent},
        {"a stream named like EXT", tool::WriteContainer({{"EXTX", Section("CSUM", "0000")}}),
         TChecksumState::Absent},
        {"only the first EXT counts",
         tool::WriteContainer({PlainExt(Section("VERS", "1")), CheckedExt()}),
         TChecksumState::Absent},
        {"CSUM not first",
         tool::WriteContainer(
             {kHead, PlainExt(Join(Section("VERS", "1"), Section("CSUM", "0000")))}),
         TChecksumState::Malformed},
        {"CSUM of 5 bytes", tool::WriteContainer({kHead, PlainExt(Section("CSUM", "00000"))}),
         TChecksumState::Malformed},
        {"CSUM of 3 bytes", tool::WriteContainer({kHead, PlainExt(Section("CSUM", "000"))}),
         TChecksumState::Malformed},
        {"CSUM twice", tool::WriteContainer({kHead, CheckedExt(Section("CSUM", "0000"))}),
         TChecksumState::Malformed},
        {"a section header cut short", tool::WriteContainer({kHead, CheckedExt(Bytes("VER"))}),
         TChecksumState::Malformed},
        {"a section body cut short",
         tool::WriteContainer({kHead, CheckedExt(CutShort(Section("VERS", "1234")))}),
         TChecksumState::Malformed},
        {"the container ends inside an entry", CutShort(good), TChecksumState::Malformed},
    };
    for (const TCase& c : cases) {
        const TChecksumResult whole = ContainerChecksumOf(c.container);
        // Mismatch is expected where CSUM is still found but the sum differs, even for a flipped
        // signature. Malformed is for entries or sections that run past their end, and for a CSUM
        // that is not first, not 4 bytes long or not single.
        EXPECT_EQ(whole.state, c.state) << c.what << ": " << whole.detail;
        // Absent does not count as damage: a container without a checksum has an empty detail and
        // is let through.
        const bool damaged =
            c.state == TChecksumState::Mismatch || c.state == TChecksumState::Malformed;
        EXPECT_EQ(!whole.detail.empty(), damaged) << c.what;
        if (damaged)
            EXPECT_THROW(RequireIntactContainer(whole), ECorruptFile) << c.what;
        else
            EXPECT_NO_THROW(RequireIntactContainer(whole)) << c.what;
        // Fed in pieces, the same result.
        for (const size_t piece : {size_t{1}, size_t{3}, size_t{7}, size_t{64}}) {
            // Pieces of 1, 3 and 7 bytes split the length, size and checksum fields across calls,
            // so the state has to carry over from one Feed to the next. Each piece size starts
            // with a fresh object.
            TContainerChecksum checksum;
            for (size_t at = 0; at < c.container.size(); at += piece)
                checksum.Feed(c.container.data() + at, std::min(piece, c.container.size() - at));
            const TChecksumResult pieces = checksum.Finish();
            EXPECT_EQ(pieces.state, whole.state) << c.what << ", pieces of " << piece;
            // Equal details mean that the messages may not depend on where a piece happened to
            // end.
            EXPECT_EQ(pieces.detail, whole.detail) << c.what << ", pieces of " << piece;
            EXPECT_EQ(pieces.computed, whole.computed) << c.what << ", pieces of " << piece;
        }
    }
}

TEST(ContainerChecksum, TheLoaderKeepsTheResultUntilTheNextLoad) {
    const TBytes good = tool::WriteStoredPayload(tool::WriteContainer({kHead, CheckedExt()}));
    TLumStreams streams;
    // The same streams object serves both loads, so the second result has to replace the first.
    // Loading starts at the stream's current position, which is why it is rewound after writing.
    const auto load = [&streams](const TBytes& payload) {
        TMemoryStream stream;
        stream.WriteBuffer(payload.data(), payload.size());
        stream.SetPosition(0);
        streams.LoadFromStream(stream);
    };
    load(good);
    EXPECT_EQ(streams.Checksum().state, TChecksumState::Match);
    // A mismatch loads: the callers refuse it, inspect shows it.
    load(Flipped(good, 1 + kContainerHeaderSize + 2 + 4 + 4 + 1));  // in HEAD's data
    // The flipped byte is at payload offset 24, behind the flag byte: the "e" of "head". No length
    // or size changes, so the load itself succeeds and only the checksum tells.
    EXPECT_EQ(streams.Checksum().state, TChecksumState::Mismatch);
    EXPECT_THROW(RequireIntactContainer(streams.Checksum()), ECorruptFile);
    streams.Clear();
    // Clear drops the result together with the entries, leaving the same state as a container that
    // has no checksum.
    EXPECT_EQ(streams.Checksum().state, TChecksumState::Absent);
}

}  // namespace
}  // namespace lh
