// Commands of the About dialog: version and status, the product page, the third-party notices and
// the update check, which this build does not offer.

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/try.h"

namespace korvelle::app {

namespace {

constexpr std::string_view kNoticesFile = "Third-party-notices.txt";

// With the error code overload, a path that cannot be examined gives false instead of an
// exception. A missing file and a folder give false too.
bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);  // follows symbolic links
}

}  // namespace

// An address that does not parse is refused, as is one without a host or with a user name or
// password in it.
bool https(platform::System& system, std::string_view address) {
    auto url = system.parse_url(address);
    return url && url->scheme == "https" && !url->host.empty() && url->username.empty() &&
           url->password.empty();
}

namespace commands {

Result<Outcome> product_status(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    return background<std::string>(context, [&context]() -> Result<std::string> {
        bool notices = false;
        // A resource folder that cannot be found is not an error here: the status is still
        // returned, with `notices` false.
        if (auto folder = context.system.resource_folder()) {
            notices = regular_file(*folder / kNoticesFile);
        }
        nlohmann::ordered_json product;
        product["version"] = context.settings.version;
        product["notices"] = notices;
        product["updates"] = false;
        // Bytes that are not valid UTF-8 are replaced in the output; the library's default handler
        // would throw on them.
        return product.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    });
}

Result<Outcome> open_product_page(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    const std::string& address = context.settings.product_page;
    if (!https(context.system, address)) {
        return tl::unexpected(std::string("Product page unavailable."));
    }
    KORVELLE_TRY(background<void>(context, [&]() { return context.system.open_url(address); }));
    return json_null();
}

Result<Outcome> open_notices(Context& context, const Args& args) {
    KORVELLE_TRY(args.none());
    auto open = [&context]() -> Result<void> {
        auto folder = KORVELLE_TRY(context.system.resource_folder());
        auto file = folder / kNoticesFile;
        // Checked again at the time of opening, because the file may have gone since
        // product_status reported it.
        if (!regular_file(file)) {
            return tl::unexpected(std::string("Could not open third-party notices."));
        }
        return context.system.open_text_file(file);
    };
    KORVELLE_TRY(background<void>(context, open));
    return json_null();
}

Result<Outcome> check_update(Context&, const Args& args) {
    // The argument is decoded just for its errors and its value is dropped; a well-formed call
    // gets the fixed refusal below.
    KORVELLE_TRY(args.optional_text("install"));
    return tl::unexpected(std::string("Updates are not configured."));
}

}  // namespace commands

}  // namespace korvelle::app
