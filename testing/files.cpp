/*
 * Gives tests a self-removing folder, whole-file access and a thread with a chosen stack size.
 */
#include "testing/files.h"

#include <pthread.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace korvelle::testing {

Scratch::Scratch() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "korvelle-test-XXXXXX").string();
    // Overwrites the X's in place, so the pattern holds the real folder name afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp");
    }
    path_ = pattern;
}

Scratch::~Scratch() {
    std::error_code ignored;
    // Emptying a folder needs the owner's permissions on it, so they are restored first. The
    // error-code overloads keep file-system errors from throwing out of the destructor.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path write_file(const std::filesystem::path& path, std::string_view bytes) {
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path());
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Closing flushes the buffer, so a write that fails only then is still caught by the check
    // below.
    out.close();
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
    return path;
}

std::string read_file(const std::filesystem::path& path) {
    // If opening fails, the iterators meet at once and the result is empty.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

namespace {

void* trampoline(void* argument) {
    (*static_cast<const std::function<void()>*>(argument))();
    return nullptr;
}

}  // namespace

bool on_worker_stack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) {
        return false;
    }
    pthread_t thread{};
    int created = pthread_attr_setstacksize(&attributes, worker_stack_bytes);
    if (created == 0) {
        // Passing a pointer to the body is enough because the join below outlasts its use. If
        // setting the size failed, no thread is created and the join is skipped.
        created = pthread_create(&thread, &attributes, trampoline,
                                 const_cast<std::function<void()>*>(&body));
    }
    pthread_attr_destroy(&attributes);
    return created == 0 && pthread_join(thread, nullptr) == 0;
}

}  // namespace korvelle::testing
