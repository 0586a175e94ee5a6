#pragma once
// The page files embedded into the executable, generated at build time by korvelle_embed_page.

#include <span>

#include "config/definition.h"

namespace korvelle::config {
std::span<const PageFile> embedded_page_files();
}
