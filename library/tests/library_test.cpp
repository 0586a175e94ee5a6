/*
 * Pins the library file's name, so changing it fails here.
 */
#include "library/library.h"

#include <gtest/gtest.h>

namespace korvelle::library {
namespace {

TEST(LibraryHeader, FileName) {
    EXPECT_EQ(file_name, "library-v1.json");
}

}  // namespace
}  // namespace korvelle::library
