/*
 * Unpacks one embedded page file in a single brotli call, into a buffer sized from the recorded
 * length.
 */
#include <brotli/decode.h>

#include "config/definition.h"

namespace korvelle::config {

tl::expected<std::string, std::string> read_page_file(const PageFile& file) {
    std::string out(file.size, '\0');
    // Goes in as the capacity of out and comes back as the bytes written, so a stream that yields
    // fewer bytes than recorded is refused too.
    std::size_t size = out.size();
    const auto result = BrotliDecoderDecompress(file.compressed.size(), file.compressed.data(),
                                                &size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != file.size) {
        return tl::unexpected("The embedded page file " + std::string(file.path) + " is damaged.");
    }
    return out;
}

}  // namespace korvelle::config
