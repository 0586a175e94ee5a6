/*
 * Turns the version and product page set by the build into `Settings`; compiling stops if either
 * is undefined.
 */
#include "app/app.h"

#ifndef KORVELLE_VERSION_TEXT
#error "the build defines KORVELLE_VERSION_TEXT"
#endif
#ifndef KORVELLE_PRODUCT_PAGE_TEXT
#error "the build defines KORVELLE_PRODUCT_PAGE_TEXT"
#endif

namespace korvelle::app {

Settings build_settings() {
    return Settings{KORVELLE_VERSION_TEXT, KORVELLE_PRODUCT_PAGE_TEXT};
}

}  // namespace korvelle::app
