// The LH5 (-lh5-) encoder of the authoring tool: LZSS over an 8 KiB window
// (distances 1..8192, lengths 3..256) whose literals, lengths and positions are
// coded with static Huffman codes sent at the start of every block, in exactly
// the shape the installer's DecodeBuffer reads.
//
// Compression only, of one whole buffer in memory or of input handed over in
// pieces (TLh5StreamEncoder); the installer never links this module. The
// input is coded in 512 KiB jobs by several threads at once, each job started
// as soon as its input is at hand and a thread is free; the working memory
// besides input and output is about 10 MiB per thread on ordinary data and at
// most about 36 MiB, whatever the input size. The output depends on the input
// and the level only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace lh {

enum class TLh5Level {
    kFast,  // lazy matching over a shallow match search, one pass
    // cost-model optimal parse, blocks cut where their exact cost wins, each
    // block parsed again under its own code
    kOptimal,
};

struct TLh5Options {
    TLh5Level level = TLh5Level::kOptimal;
    // Threads that parse at once; 0 takes one per processor. The output is
    // the same for every count. A thread that cannot be started makes the
    // encoder throw EThreadStart (base/parallel_for.h).
    unsigned threads = 0;
    // Bytes the encoder may hold for itself (0: no limit): the number of
    // parse jobs coded at once (working memory) and held at once (input and
    // coded bits, a few per job coded) is cut to fit, but never below one
    // job (about 40 MiB, the most a job can take). The output does not
    // depend on it.
    size_t memoryBudget = 0;
};

// Compresses size bytes at data into the bit stream that follows the 4-byte
// uncompressed size of a source block. An empty input gives an empty stream.
// The last byte is padded with zero bits; nothing else follows the last
// needed bit. Throws std::length_error when size exceeds INT32_MAX (the size
// field is a signed 32-bit number).
std::vector<uint8_t> EncodeLh5(const uint8_t* data, size_t size, const TLh5Options& options = {});

// The bytes EncodeLh5 would give data[begin, end) as one of its jobs, coded
// on the calling thread with the 8 KiB before begin indexed first, as a job
// in the middle of a longer input is: the size of a piece of a content in
// its context, for estimates from samples. end - begin is at most 512 KiB
// (one job); throws std::invalid_argument past it.
size_t EncodedLh5PieceSize(const uint8_t* data, size_t begin, size_t end,
                           TLh5Level level = TLh5Level::kFast);

// The whole source block DecodeBuffer takes: size as int32 little-endian, then
// EncodeLh5's stream. Throws as EncodeLh5.
std::vector<uint8_t> EncodeLh5SourceBlock(const uint8_t* data, size_t size,
                                          const TLh5Options& options = {});

// Compresses input handed over in pieces; the bytes handed to the sink are
// exactly EncodeLh5's output for the joined input, however the input is cut.
// The memory held is a few jobs' input and working memory (see
// TLh5Options::memoryBudget), not the input size. Write returns once the
// input is copied: the jobs are coded on threads of the encoder while the
// caller reads on, and Write waits only when every job slot is held. The sink
// is called from Write and Finish, on the caller's thread, with the bytes
// coded so far, in order; an exception it throws passes through, after which
// the encoder is no longer usable.
class TLh5StreamEncoder {
public:
    using TSink = std::function<void(const uint8_t* data, size_t size)>;
    // totalSize: the whole input's size, known in advance (the format's size
    // field comes first; it also fixes the layout of the parse jobs). Throws
    // std::length_error as EncodeLh5.
    TLh5StreamEncoder(uint64_t totalSize, TSink sink, const TLh5Options& options = {});
    ~TLh5StreamEncoder();
    TLh5StreamEncoder(TLh5StreamEncoder&&) noexcept;
    TLh5StreamEncoder& operator=(TLh5StreamEncoder&&) noexcept;

    // Throws std::logic_error past totalSize (nothing of that piece is taken)
    // or after Finish.
    void Write(const uint8_t* data, size_t size);
    // Codes the rest and hands the last bytes to the sink. Throws
    // std::logic_error when short of totalSize or called twice.
    void Finish();

private:
    struct TImpl;
    std::unique_ptr<TImpl> impl_;
};

}  // namespace lh
