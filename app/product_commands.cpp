// Commands of the About dialog: version and status, the product page, the third-party notices and
// the update check, which this build does not offer.

#include <system_error>

#include <nlohmann/json.hpp>

#include "app/commands.h"
#include "base/try.h"

namespace korvelle::app {

namespace {

constexpr std::string_view kNoticesFile = "Third-party-notices.txt";

bool regular_file(const std::filesystem::path& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);  // follows symbolic links
}

}  // namespace

bool https(platform::System& system, std::string_view address) {
    auto url = system.parse_url(address);
    return url && url->scheme == "https" && !url->host.empty() && url->username.empty() &&
           url->password.empty();
}

namespace commands {

void product_status(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    background<std::string>(
        context,
        [&context]() -> Result<std::string> {
            bool notices = false;
            if (auto folder = context.system.resource_folder()) {
                notices = regular_file(*folder / kNoticesFile);
            }
            nlohmann::ordered_json product;
            product["version"] = context.settings.version;
            product["notices"] = notices;
            product["updates"] = false;
            return product.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        },
        answer);
}

void open_product_page(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    const std::string& address = context.settings.product_page;
    if (!https(context.system, address)) {
        return answer.error("Product page unavailable.");
    }
    background<void>(
        context, [&context, address]() { return context.system.open_url(address); },
        answer_null(answer));
}

void open_notices(Context& context, const Args& args, const Answer& answer) {
    if (auto none = args.none(); !none) {
        return answer.error(none.error());
    }
    background<void>(
        context,
        [&context]() -> Result<void> {
            auto folder = KORVELLE_TRY(context.system.resource_folder());
            auto file = folder / kNoticesFile;
            if (!regular_file(file)) {
                return tl::unexpected(std::string("Could not open third-party notices."));
            }
            return context.system.open_text_file(file);
        },
        answer_null(answer));
}

void check_update(Context&, const Args& args, const Answer& answer) {
    if (auto install = args.optional_text("install"); !install) {
        return answer.error(install.error());
    }
    answer.error("Updates are not configured.");
}

}  // namespace commands

}  // namespace korvelle::app
