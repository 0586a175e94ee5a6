// DuckDB writes non-finite doubles into JSON as the bare words NaN, Infinity and -Infinity, and
// JSON values it read from a file keep the words as the file spelled them (nan, -inf, INF, ...);
// JSON has none of them. This filter streams JSON text and writes null in place of each such
// word, in any letter case and with or without a sign; everything else, strings included, passes
// unchanged.
#pragma once

#include <string>
#include <string_view>

namespace korvelle::engine::detail {

class FiniteJson {
  public:
    // Filters the next piece of the text into `out`.
    void feed(std::string_view text, std::string& out);
    // Flushes what is held back at the end of the text.
    void finish(std::string& out);

  private:
    void resolve(std::string& out);

    bool in_string_ = false;
    bool escaped_ = false;
    std::string held_;  // a '-' or a word outside strings that may be a non-finite number
};

}  // namespace korvelle::engine::detail
