#pragma once
// A fast deflate compressor (RFC 1951) for the PNG encoder: greedy LZ77 over a 32 KiB window with
// one candidate per hash, and a Huffman code of its own for every block. Each call compresses one
// piece of a stream; a piece that is not the last ends byte-aligned on an empty stored block, so
// the pieces of separate calls (on separate threads) join into one stream.
#include <cstddef>
#include <cstdint>
#include <memory>

namespace veltrane::codec {

class DeflatePiece {
public:
    DeflatePiece();
    ~DeflatePiece();
    DeflatePiece(const DeflatePiece&) = delete;
    DeflatePiece& operator=(const DeflatePiece&) = delete;

    // The most bytes compress() can write for `n` bytes of input.
    static std::size_t bound(std::size_t n);

    // Compresses data[0, n) into `out` (at least bound(n) bytes) and returns the bytes written.
    // Matches never reach before `data`. With `last` the piece ends the stream.
    std::size_t compress(const std::uint8_t* data, std::size_t n, bool last, std::uint8_t* out);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace veltrane::codec
