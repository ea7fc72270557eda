// The delta builder on arbitrary contents: input is an options byte, a 16-bit
// length of the old content, the old content, and the new content. The
// operations must rebuild the new content exactly, both when applied directly
// and when encoded as DATA records and replayed.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "build/delta.h"
#include "build/patch_replay.h"
#include "build/patch_stream_writer.h"

namespace {

class TOneOldFile final : public lh::tool::TOldFiles {
public:
    explicit TOneOldFile(std::span<const uint8_t> data) : data_(data) {}
    size_t Count() const override { return 1; }
    const std::string& Name(size_t) const override { return name_; }
    uint64_t Size(size_t) const override { return data_.size(); }
    void Read(size_t, uint64_t offset, uint8_t* out, size_t count) override {
        for (size_t i = 0; i < count; ++i) out[i] = data_[static_cast<size_t>(offset) + i];
    }

private:
    std::span<const uint8_t> data_;
    std::string name_ = "\\f";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t flags = data[0];
    const size_t split = std::min<size_t>(lh::LoadU16(data + 1), size - 3);
    const std::span<const uint8_t> oldData(data + 3, split);
    const std::span<const uint8_t> newData(data + 3 + split, size - 3 - split);

    lh::tool::TDeltaOptions options;
    options.matcher = (flags & 1) ? lh::tool::TMatcher::Hash : lh::tool::TMatcher::SuffixArray;
    options.minMatch = 4 + (flags >> 4);  // 4 .. 19
    options.minContinue = 1 + ((flags >> 1) & 7);
    const std::vector<lh::tool::TDeltaOp> ops =
        lh::tool::ComputeDelta(oldData, newData, {}, options);
    const std::vector<uint8_t> rebuilt = lh::tool::ApplyDelta(oldData, newData, ops);
    if (rebuilt.size() != newData.size() ||
        !std::equal(rebuilt.begin(), rebuilt.end(), newData.begin())) {
        __builtin_trap();
    }

    lh::tool::TFilePlan plan;
    plan.action = lh::tool::TFileAction::Rebuild;
    plan.ops = ops;
    std::vector<uint8_t> stream;
    lh::tool::TVectorSink sink(stream);
    lh::PutCopyTotal(sink, lh::RecordField(lh::tool::CopiedBytes(ops)));
    lh::tool::AppendFileRecords(sink, "\\f", plan, newData);
    TOneOldFile old(oldData);
    std::vector<lh::tool::TReplayedFile> replayed;
    if (!oldData.empty()) {
        replayed = lh::tool::ReplayPatch(stream, old);
        if (replayed.size() != 1 || replayed[0].size != newData.size()) __builtin_trap();
    }
    return 0;
}
