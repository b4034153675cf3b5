// A streaming inflater for DEFLATE data (RFC 1951), raw or in its two-byte-header wrapper with
// the Adler-32 trailer (RFC 1950): input taken piece by piece as it lies in memory, output handed
// on in runs as it is made, never held whole. It keeps only the history window and its code
// tables, so that decoding the icon's PNG image loads no compression library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <span>
#include <stdexcept>

enum class TInflateError {
    InputEndsEarly,
    InvalidBlockType,
    StoredLengthMismatch,
    TooManyCodes,
    OverSubscribedCode,
    IncompleteCode,
    RepeatWithoutLength,
    RepeatPastEnd,
    NoEndOfBlock,
    InvalidLengthCode,
    InvalidDistanceCode,
    DistanceTooFar,
    OutputTooLong,
    InvalidHeader,
    ChecksumMismatch,
};

// A damaged stream, or one that would make more output than the caller allows.
class EInvalidDeflate : public std::runtime_error {
public:
    explicit EInvalidDeflate(TInflateError error);

    TInflateError Error() const { return m_error; }

private:
    TInflateError m_error;
};

enum class TDeflateWrapper {
    None, // raw DEFLATE blocks
    Zlib, // the two-byte header, the blocks, then the Adler-32 of the output
};

// Each call returns the next piece of input; an empty piece is the end of it. A piece stays valid
// until the next call.
using TInflateSource = std::function<std::span<const std::uint8_t>()>;
// Called with each run of output in order; the run is valid only during the call.
using TInflateSink = std::function<void(std::span<const std::uint8_t>)>;

// Decodes one stream up to the end of its final block (and its trailer) and returns the number of
// bytes it made; what the source holds after that is left unread or ignored. Throws
// EInvalidDeflate on a damaged stream, or before handing the sink any byte past maxOutput; the
// sink may have been given the output before the damage.
std::size_t Inflate(const TInflateSource& source, const TInflateSink& sink,
                    TDeflateWrapper wrapper = TDeflateWrapper::None,
                    std::size_t maxOutput = std::numeric_limits<std::size_t>::max());
