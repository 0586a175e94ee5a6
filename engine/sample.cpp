// The sample tables: customers and orders, derived from the row number by DuckDB's hash.
#include "engine/detail/db.h"
#include "engine/detail/state.h"
#include "engine/session.h"

namespace korvelle::engine {

namespace {

// range leaves out its end, so this makes 5000 customers and 50000 orders. list_extract counts
// from 1, hence 1 + hash % length: with 7 countries, remainders 0 to 6 pick entries 1 to 7, and
// the divisor has to follow the length of its list. An order's customer_id falls in 1 to 5000, so
// it matches a customer.
constexpr const char* kSample =
    "CREATE TABLE customers AS SELECT\n"
    "  id AS customer_id,\n"
    "  concat('Customer ', id) AS name,\n"
    "  list_extract(['MY','SG','US','UK','DE','JP','AU'], 1 + (hash(id) % 7)::INT) AS country,\n"
    "  list_extract(['free','pro','team','enterprise'], 1 + (hash(id+1) % 4)::INT) AS plan,\n"
    "  DATE '2024-01-01' + (hash(id+2) % 700)::INT AS signup_date\n"
    "FROM range(1,5001) AS people(id);\n"
    "\n"
    "CREATE TABLE orders AS SELECT\n"
    "  id AS order_id,\n"
    "  1 + hash(id) % 5000 AS customer_id,\n"
    "  list_extract(['Notebook','Backpack','Keyboard','Monitor','Headset','Desk lamp','Webcam',"
    "'Mouse'], 1 + (hash(id+3) % 8)::INT) AS product,\n"
    "  1 + (hash(id+4) % 5)::INT AS quantity,\n"
    "  ((500 + hash(id+5) % 49500) / 100)::DECIMAL(10,2) AS amount,\n"
    "  list_extract(['paid','paid','paid','refunded','pending'], 1 + (hash(id+6) % 5)::INT) AS "
    "status,\n"
    "  DATE '2025-01-01' + (hash(id+7) % 700)::INT AS order_date\n"
    "FROM range(1,50001) AS purchases(id);";

}  // namespace

// Creates both tables in one transaction, so a failure, such as customers already existing, leaves
// neither half behind. The sample flag is set only after COMMIT succeeds.
tl::expected<void, std::string> Session::sample() {
    State& state = *state_;
    if (auto done = detail::batch(state.db(), "BEGIN"); !done) {
        return done;
    }
    if (auto done = detail::batch(state.db(), kSample); !done) {
        // The transaction has to be ended before the connection can begin another. If that fails
        // too, its error replaces the first.
        if (auto undone = detail::batch(state.db(), "ROLLBACK"); !undone) {
            return undone;
        }
        return done;
    }
    if (auto done = detail::batch(state.db(), "COMMIT"); !done) {
        return done;
    }
    state.sample = true;
    return {};
}

}  // namespace korvelle::engine
