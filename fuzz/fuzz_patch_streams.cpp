// Reads the input as a DATA stream and as a CRC stream. An accepted DATA
// stream must tile the input exactly with its records, keep every data range
// inside it and name only safe files; a dry run over it (against a directory
// that does not exist, so nothing can be found or written) must not fail
// other than by its result.
#include <cstddef>
#include <cstdint>
#include <string>

#include "patch/patch_engine.h"
#include "patch/patch_stream_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    lh::TDataStream stream;
    if (!lh::ParseDataStream(data, size, stream)) {
        size_t at = 4;
        for (const lh::TDataRecord& rec : stream.records) {
            if (rec.start != at || rec.end <= rec.start || rec.end > size) __builtin_trap();
            if (rec.kind == lh::TRecordKind::File && lh::UnsafeNameReason(rec.name) != nullptr)
                __builtin_trap();
            if ((rec.kind == lh::TRecordKind::Append || rec.kind == lh::TRecordKind::Write) &&
                rec.dataOffset + static_cast<size_t>(rec.length) != rec.end) {
                __builtin_trap();
            }
            at = rec.end;
        }
        if (at != size || stream.records.empty()) __builtin_trap();
        lh::DryRunData(data, size, "/nonexistent-lhpatch-fuzz-dir");
    }
    const lh::TCrcList list = lh::ParseCrcStream(data, size);
    size_t used = 0;
    for (const lh::TCrcEntry& e : list.entries) used += 2 + e.name.size() + 8;
    if (list.truncated ? list.truncatedAt != used || used >= size : used != size) __builtin_trap();
    return 0;
}
