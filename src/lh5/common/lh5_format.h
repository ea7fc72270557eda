// The LH5 (-lh5-) format's constants, in one place for the decoder, the
// encoder and the tests' step-by-step reference decoder: the symbol
// alphabets, the widths of the header fields, how code lengths, zero runs,
// matches and positions are coded, and the sizes of the decoding tables on
// which the set of accepted streams depends.
//
// Constants and constexpr helpers only: nothing here reads or writes a bit
// stream, allocates or depends on anything but <cstddef>. docs/format.md
// describes the bit stream these numbers belong to.
#pragma once

#include <cstddef>

namespace lh {

// A match reaches at most this far back in the output (distances 1..8192).
inline constexpr size_t kLh5Window = 8192;

// -- Alphabets -----------------------------------------------------------------

// Literal/length symbols: 0..255 the byte itself, 256..509 a match.
inline constexpr unsigned kLh5LiteralCodeSize = 510;
// Position symbols (distance classes), 0..13.
inline constexpr unsigned kLh5PositionCodeSize = 14;
// Pre-tree symbols, which code the literal/length code lengths.
inline constexpr unsigned kLh5PreTreeSize = 19;

// -- Matches and positions -------------------------------------------------------

inline constexpr unsigned kLh5MinMatch = 3;
inline constexpr unsigned kLh5MaxMatch = 256;
// The first match symbol; a match of length n is the symbol n + kLh5MatchBias.
inline constexpr unsigned kLh5FirstMatchSymbol = 256;
inline constexpr unsigned kLh5MatchBias = kLh5FirstMatchSymbol - kLh5MinMatch;

static_assert(kLh5MaxMatch + kLh5MatchBias == kLh5LiteralCodeSize - 1);

// Position symbol p codes the distance minus one: p = 0 is 0; otherwise p - 1
// extra bits x follow and the distance minus one is 2^(p - 1) + x.
constexpr unsigned Lh5PositionExtraBits(unsigned p) { return p == 0 ? 0 : p - 1; }
constexpr unsigned Lh5PositionBase(unsigned p) { return p == 0 ? 0 : 1u << (p - 1); }

static_assert(Lh5PositionBase(kLh5PositionCodeSize - 1) * 2 == kLh5Window);

// -- Block header ----------------------------------------------------------------

// The block's symbol count; a field of 0 means 65536 symbols.
inline constexpr unsigned kLh5BlockSizeBits = 16;
// The count fields in front of the three codes' lengths (a count of 0: a
// symbol of the same width follows, the code's only one, taking no bits).
inline constexpr unsigned kLh5PreTreeCountBits = 5;
inline constexpr unsigned kLh5LiteralCountBits = 9;
inline constexpr unsigned kLh5PositionCountBits = 4;

inline constexpr unsigned kLh5MaxCodeLength = 16;

// A pre-tree or position code length: 3 bits; the value 7 goes on with one
// more for each 1 bit, up to a closing 0 bit.
inline constexpr unsigned kLh5PtLengthBits = 3;
inline constexpr unsigned kLh5PtLengthEscape = 7;
// The bits one such length takes: 3, and for 7 and more the k - 7 one bits
// and the closing zero bit.
constexpr unsigned Lh5PtLengthSize(unsigned k) {
    return k < kLh5PtLengthEscape ? kLh5PtLengthBits
                                  : k - kLh5PtLengthEscape + kLh5PtLengthBits + 1;
}

static_assert(Lh5PtLengthSize(7) == 4 && Lh5PtLengthSize(kLh5MaxCodeLength) == 13);

// After this many pre-tree lengths comes a 2-bit count of zero lengths.
inline constexpr unsigned kLh5PreTreeZeroRunAfter = 3;
inline constexpr unsigned kLh5PreTreeZeroRunBits = 2;

// The pre-tree symbols of the literal/length lengths: 0 one zero length,
// 1 a run of kLh5ShortZeroRunBase + (4 bits) zero lengths, 2 a run of
// kLh5LongZeroRunBase + (9 bits), and s >= 3 the length s - kLh5LengthSymbolBias.
inline constexpr unsigned kLh5ShortZeroRunBase = 3;
inline constexpr unsigned kLh5ShortZeroRunBits = 4;
inline constexpr unsigned kLh5LongZeroRunBase = 20;
inline constexpr unsigned kLh5LongZeroRunBits = 9;
inline constexpr unsigned kLh5LengthSymbolBias = 2;

// -- Decoding tables ---------------------------------------------------------------

// Lengths are only required to fill the code space modulo 2^16, so whether an
// overfilled code is refused depends on where its entries land: codes are
// looked up by this many bits, longer ones walk tree nodes below the table,
// and there are this many nodes. Every decoder of the project builds these
// same tables, so that they accept the same streams.
inline constexpr unsigned kLh5LiteralTableBits = 12;
inline constexpr unsigned kLh5PtTableBits = 8;
inline constexpr unsigned kLh5TreeNodes = 2 * kLh5LiteralCodeSize - 1;
// A walk that has used up its bits always goes left; one longer than the bits
// plus the number of distinct nodes has entered a loop and would never end.
inline constexpr unsigned kLh5WalkLimit = kLh5MaxCodeLength + kLh5TreeNodes;

}  // namespace lh
