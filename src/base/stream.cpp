/*
 * Bodies of the stream helpers and of the memory stream, whose reads, writes and seeks share one
 * position; it may lie beyond the data until a write fills the gap with zeros.
 */
#include "base/stream.h"

#include <algorithm>
#include <cstring>

namespace lh {

void TStream::ReadBuffer(void* buffer, size_t count) {
    // A count of zero returns without calling Read, so it cannot fail even at the end of the
    // stream.
    if (count != 0 && Read(buffer, count) != count) throw EReadError();
}

size_t TMemoryStream::Read(void* buffer, size_t count) {
    if (position_ >= data_.size()) return 0;
    const size_t n = std::min(count, data_.size() - position_);
    std::memcpy(buffer, data_.data() + position_, n);
    position_ += n;
    return n;
}

void TMemoryStream::Write(const void* buffer, size_t count) {
    if (count == 0) return;
    // Tested by subtraction, since position_ + count could wrap after a far seek and make end look
    // small.
    if (count > SIZE_MAX - position_) throw EWriteError();
    const size_t end = position_ + count;
    if (end > data_.size()) data_.resize(end);
    std::memcpy(data_.data() + position_, buffer, count);
    position_ = end;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin) {
    int64_t base = 0;
    if (origin == TSeekOrigin::Current) base = static_cast<int64_t>(position_);
    if (origin == TSeekOrigin::End) base = static_cast<int64_t>(data_.size());
    // From position 10, an offset of -10 gives 0 and -11 throws.
    if (offset < -base) throw EStreamError("Seek before the start of a stream");
    const int64_t target = base + offset;
    if (static_cast<uint64_t>(target) > SIZE_MAX)
        throw EStreamError("Seek past the addressable range");
    position_ = static_cast<size_t>(target);
    return target;
}

std::vector<uint8_t> ReadAll(TStreamSource& source) {
    if (source.Size() > SIZE_MAX) throw EStreamError("Stream too large for memory");
    std::vector<uint8_t> bytes(static_cast<size_t>(source.Size()));
    // Each piece is copied at once because the next Bytes call may invalidate it.
    ForEachPiece(source, [&bytes](uint64_t at, const uint8_t* piece, size_t count) {
        std::memcpy(bytes.data() + at, piece, count);
    });
    return bytes;
}

void TMemoryStream::Clear() {
    data_.clear();
    data_.shrink_to_fit();
    position_ = 0;
}

}  // namespace lh
