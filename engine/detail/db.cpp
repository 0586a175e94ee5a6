/*
 * Runs SQL through DuckDB's C interface and turns the answers into rows, JSON text or a single
 * count, with failures returned as message strings. Statements go through query or execute, which
 * fill a Result owned by the caller; the readers then fetch its chunks until none is left, so a
 * Result can be read once. Both row readers share walk_cells, which checks the shape, steps
 * through the cells in row order and calls back into the reader that builds the output. A missing
 * chunk means either the end or a failure, so the readers look at the result's error after their
 * loop.
 */
#include "engine/detail/db.h"

#include "base/text.h"
#include "base/try.h"
#include "engine/detail/text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>

namespace korvelle::engine::detail {
namespace {

// An owned prepared statement.
class Prepared {
  public:
    Prepared() = default;
    // A copy would destroy the same handle a second time.
    Prepared(const Prepared&) = delete;
    Prepared& operator=(const Prepared&) = delete;
    // Runs after a failed prepare too: DuckDB still hands out a statement then, which holds the
    // error text and has to be destroyed.
    ~Prepared() { duckdb_destroy_prepare(&statement_); }

    duckdb_prepared_statement* out() { return &statement_; }
    duckdb_prepared_statement get() const { return statement_; }

  private:
    duckdb_prepared_statement statement_ = nullptr;
};

// An owned data chunk.
class Chunk {
  public:
    // Takes ownership. Null is allowed, because fetching past the last chunk gives null.
    explicit Chunk(duckdb_data_chunk chunk) : chunk_(chunk) {}
    Chunk(const Chunk&) = delete;
    Chunk& operator=(const Chunk&) = delete;
    ~Chunk() {
        if (chunk_ != nullptr) {
            duckdb_destroy_data_chunk(&chunk_);
        }
    }

    duckdb_data_chunk get() const { return chunk_; }

  private:
    duckdb_data_chunk chunk_;
};

// Copies the message, which belongs to the result and goes away with it.
std::string error_of(duckdb_result* result) {
    const char* text = duckdb_result_error(result);
    return text != nullptr ? std::string(text) : std::string("DuckDB reported an unknown error.");
}

}  // namespace

tl::expected<void, std::string> batch(duckdb_connection connection, const std::string& sql) {
    // Dropped on return: callers learn whether the batch succeeded, not what it answered.
    Result result;
    return query(connection, sql, result);
}

tl::expected<void, std::string> query(duckdb_connection connection, const std::string& sql,
                                      Result& result) {
    // Overwrites the handle in `result` without releasing what it held, so pass a fresh Result.
    // After a failure it carries the error, which is freed by its destructor.
    if (duckdb_query(connection, sql.c_str(), result.get()) == DuckDBError) {
        return tl::unexpected(error_of(result.get()));
    }
    return {};
}

tl::expected<void, std::string> execute(duckdb_connection connection, const std::string& sql,
                                        std::initializer_list<std::string_view> parameters,
                                        Result& result) {
    Prepared prepared;
    if (duckdb_prepare(connection, sql.c_str(), prepared.out()) == DuckDBError) {
        const char* text = duckdb_prepare_error(prepared.get());
        // The text belongs to the statement, so it is copied before `prepared` is destroyed on
        // return.
        return tl::unexpected(text != nullptr
                                  ? std::string(text)
                                  : std::string("The statement could not be prepared."));
    }
    // DuckDB numbers parameters from 1.
    idx_t index = 1;
    for (std::string_view parameter : parameters) {
        // Binding with a length lets a view be passed that has no terminating zero or that
        // contains zero bytes.
        if (duckdb_bind_varchar_length(prepared.get(), index, parameter.data(), parameter.size()) ==
            DuckDBError) {
            const char* text = duckdb_prepare_error(prepared.get());
            return tl::unexpected(text != nullptr && *text != '\0'
                                      ? std::string(text)
                                      : std::string("A parameter could not be bound."));
        }
        ++index;
    }
    if (duckdb_execute_prepared(prepared.get(), result.get()) == DuckDBError) {
        return tl::unexpected(error_of(result.get()));
    }
    return {};
}

std::size_t prefix_bytes(std::string_view text, std::size_t characters) {
    // A code point takes at least one byte, so text with no more bytes than `characters` can't
    // need a cut.
    if (text.size() <= characters) {
        return text.size();
    }
    // Every byte but a continuation byte (10xxxxxx) starts a code point; DuckDB's text is always
    // well-formed UTF-8. Eight ASCII bytes at a time while they fit.
    constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
    std::size_t at = 0;
    std::size_t count = 0;
    // Both conditions matter: the first keeps the 8-byte read inside the text, the second keeps
    // the count from passing `characters`. A word with any high bit set is left uncounted for the
    // loop below, which resumes at the same place.
    while (text.size() - at >= 8 && characters - count >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, text.data() + at, sizeof word);
        if ((word & kHighs) != 0) {
            break;
        }
        at += 8;
        count += 8;
    }
    for (; at < text.size(); ++at) {
        if ((static_cast<unsigned char>(text[at]) & 0xC0) != 0x80) {
            // Stops at the start of the code point after the last wanted one, so none is split.
            // For "aéb" and 2 characters, a and é make the count 2, the second byte of é is
            // skipped, and b at offset 3 ends the walk: the answer is 3.
            if (count == characters) {
                return at;
            }
            ++count;
        }
    }
    return text.size();
}

namespace {

// Walks the cells of a text result in row order, handing each to `cell` (null or its text, cut to
// its first `characters` code points) after `row` for the first cell of every row. The rows have
// `columns` cells: the result's first `columns` columns, or, when the result has one column and
// `columns` is more, that column's values one after another, row by row. `reserve` is told, per
// chunk, how many bytes its cells hold (cut or not) and how many rows it starts.
template <typename Reserve, typename Row, typename Cell>
tl::expected<void, std::string> walk_cells(Result& result, std::size_t columns,
                                           std::size_t characters, Reserve reserve, Row row,
                                           Cell cell) {
    const idx_t count = duckdb_column_count(result.get());
    const bool in_one = count == 1 && columns > 1;
    const std::size_t vectors = in_one ? 1 : columns;
    // Zero columns is refused here also because `columns` is a divisor below. Surplus columns are
    // ignored.
    if (columns == 0 || (!in_one && count < columns)) {
        return tl::unexpected(std::string("The result has fewer columns than expected."));
    }
    // Checked before any data is read, since the vectors are then treated as arrays of
    // duckdb_string_t.
    for (std::size_t column = 0; column < vectors; ++column) {
        if (duckdb_column_type(result.get(), column) != DUCKDB_TYPE_VARCHAR) {
            return tl::unexpected(std::string("The result holds a column that is not text."));
        }
    }
    // A UTF-8 code point has at most 4 bytes, so 10 characters need at most 40. The default of
    // SIZE_MAX characters would overflow the product and gets a huge bound instead.
    const std::size_t longest = characters > SIZE_MAX / 4 ? SIZE_MAX / 8 : characters * 4;
    std::vector<duckdb_string_t*> data(vectors);
    std::vector<uint64_t*> validity(vectors);
    // Lives outside the chunk loop because, with all values in one column, a row may begin in one
    // chunk and end in the next.
    std::size_t position = 0;  // of the next cell in its row
    while (true) {
        Chunk chunk(duckdb_fetch_chunk(*result.get()));
        if (chunk.get() == nullptr) {
            break;
        }
        const idx_t size = duckdb_data_chunk_get_size(chunk.get());
        std::size_t bytes = 0;
        for (std::size_t column = 0; column < vectors; ++column) {
            duckdb_vector vector = duckdb_data_chunk_get_vector(chunk.get(), column);
            data[column] = static_cast<duckdb_string_t*>(duckdb_vector_get_data(vector));
            validity[column] = duckdb_vector_get_validity(vector);
            // The room of each cell, cut or not; a null cell's string is undefined.
            for (idx_t at = 0; at < size; ++at) {
                if (duckdb_validity_row_is_valid(validity[column], at)) {
                    bytes +=
                        std::min<std::size_t>(duckdb_string_t_length(data[column][at]), longest);
                }
            }
        }
        const std::size_t cells = in_one ? size : size * columns;
        // Rounds up and counts a row still open from the previous chunk: with 3 columns, position
        // 2 and 5 values it gives (2 + 5 + 2) / 3 = 3, though 2 rows start here. That is fine for
        // reserving room, but not as an exact count.
        reserve(bytes, cells, in_one ? (position + size + columns - 1) / columns : size);
        const auto one = [&](std::size_t column, idx_t at) {
            if (position == 0) {
                row();
            }
            if (!duckdb_validity_row_is_valid(validity[column], at)) {
                cell(std::nullopt);
            } else {
                // Has to point into the vector: short strings are stored inside the
                // duckdb_string_t itself, so a view of a local copy would dangle. The view handed
                // to `cell` is valid until the chunk is destroyed, so callbacks must copy what
                // they keep.
                duckdb_string_t* value = &data[column][at];
                const std::string_view text(duckdb_string_t_data(value),
                                            duckdb_string_t_length(*value));
                cell(std::optional<std::string_view>(
                    text.substr(0, prefix_bytes(text, characters))));
            }
            position = position + 1 == columns ? 0 : position + 1;
        };
        if (in_one) {
            for (idx_t at = 0; at < size; ++at) {
                one(0, at);
            }
        } else {
            // DuckDB stores values by column; the rows form the outer loop because the callbacks
            // expect the cells of a row together.
            for (idx_t at = 0; at < size; ++at) {
                for (std::size_t column = 0; column < columns; ++column) {
                    one(column, at);
                }
            }
        }
    }
    // Comes before the check of `position`, so that a fetch that failed midway reports its own
    // error and not a wrong shape.
    const char* text = duckdb_result_error(result.get());
    if (text != nullptr && *text != '\0') {
        return tl::unexpected(std::string(text));
    }
    // Can happen just with one column holding all values: 7 values for rows of 3 leave position at
    // 1.
    if (position != 0) {
        return tl::unexpected(std::string("The result has fewer columns than expected."));
    }
    return {};
}

}  // namespace

tl::expected<std::string, std::string> text_rows_json(Result& result, std::size_t columns,
                                                      std::size_t characters) {
    std::string out = "[";
    std::size_t in_row = 0;
    KORVELLE_TRY(walk_cells(
        result, columns, characters,
        [&](std::size_t bytes, std::size_t cells, std::size_t rows) {
            // An estimate: 6 bytes cover the quotes and comma of a string or "null" with its
            // comma, and 3 cover the brackets and comma of a row. Escapes may need more, and the
            // string then grows by itself.
            out.reserve(out.size() + bytes + 6 * cells + 3 * rows);
        },
        [&] {
            // More than the opening bracket means a row is still open; it is closed when the next
            // one starts, and the last one after the walk.
            if (out.size() > 1) {
                out += "],";
            }
            out += '[';
            in_row = 0;
        },
        [&](std::optional<std::string_view> cell) {
            if (in_row++ > 0) {
                out += ',';
            }
            if (cell) {
                base::append_json_string(out, *cell);
            } else {
                out += "null";
            }
        }));
    // Without rows only "[" was written, giving "[]"; otherwise the last row is closed as well, as
    // in [["a",null],["b","c"]].
    out += out.size() > 1 ? "]]" : "]";
    return out;
}

tl::expected<std::vector<std::vector<std::optional<std::string>>>, std::string> text_rows(
    Result& result, std::size_t columns, std::size_t characters) {
    std::vector<std::vector<std::optional<std::string>>> rows;
    KORVELLE_TRY(walk_cells(
        result, columns, characters,
        [&](std::size_t, std::size_t, std::size_t added) { rows.reserve(rows.size() + added); },
        [&] {
            rows.emplace_back();
            rows.back().reserve(columns);
        },
        [&](std::optional<std::string_view> cell) {
            if (cell) {
                // Makes an owned copy, as the rows outlive the chunk.
                rows.back().emplace_back(std::in_place, *cell);
            } else {
                rows.back().emplace_back();
            }
        }));
    return rows;
}

namespace {

// The row count in the first column of the first row of a result.
tl::expected<std::uint64_t, std::string> count_of(Result& result) {
    if (duckdb_column_count(result.get()) < 1) {
        return tl::unexpected(std::string("The count answered no column."));
    }
    // Both accepted types are 8 bytes wide, which the copies below depend on.
    const duckdb_type type = duckdb_column_type(result.get(), 0);
    if (type != DUCKDB_TYPE_BIGINT && type != DUCKDB_TYPE_UBIGINT) {
        return tl::unexpected(std::string("The count is not an integer."));
    }
    while (true) {
        Chunk chunk(duckdb_fetch_chunk(*result.get()));
        if (chunk.get() == nullptr) {
            break;
        }
        // An empty chunk is not the end of the result; only a null one is.
        if (duckdb_data_chunk_get_size(chunk.get()) == 0) {
            continue;
        }
        duckdb_vector vector = duckdb_data_chunk_get_vector(chunk.get(), 0);
        if (!duckdb_validity_row_is_valid(duckdb_vector_get_validity(vector), 0)) {
            return tl::unexpected(std::string("The count is null."));
        }
        const void* data = duckdb_vector_get_data(vector);
        if (type == DUCKDB_TYPE_UBIGINT) {
            std::uint64_t value = 0;
            std::memcpy(&value, data, sizeof value);
            return value;
        }
        std::int64_t value = 0;
        std::memcpy(&value, data, sizeof value);
        // Checked before the cast, which would turn -1 into the largest unsigned value.
        if (value < 0) {
            return tl::unexpected(std::string("The count is negative."));
        }
        return static_cast<std::uint64_t>(value);
    }
    const char* text = duckdb_result_error(result.get());
    if (text != nullptr && *text != '\0') {
        return tl::unexpected(std::string(text));
    }
    return tl::unexpected(std::string("The count answered no row."));
}

}  // namespace

tl::expected<std::uint64_t, std::string> count(duckdb_connection connection,
                                               const std::string& sql) {
    Result result;
    // Goes through a prepared statement with no parameters, whereas batch_count uses query; both
    // leave the reading to count_of.
    KORVELLE_TRY(execute(connection, sql, {}, result));
    return count_of(result);
}

tl::expected<std::uint64_t, std::string> batch_count(duckdb_connection connection,
                                                     const std::string& sql) {
    Result result;
    KORVELLE_TRY(query(connection, sql, result));
    return count_of(result);
}

}  // namespace korvelle::engine::detail
