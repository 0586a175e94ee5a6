// The page's files: the application's URL scheme serves the embedded files, decompressed.

#include <libsoup/soup.h>

#include <cstdio>

#include "platform/gtk/shell.h"

namespace korvelle::platform::gtk {

namespace {

// Answers requests of the application's URL scheme from the embedded files. A request must carry
// the application's own prefix; its path is then looked up and the file read into memory, and the
// result goes out with status 200 or ends as a not-found error, which also covers a failed read.
// The index page alone gets a fresh nonce, written into both its text and its policy header.
void finish_not_found(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// The request log of the test hooks: one line per request, its status and path.
void log_request(const Core& core, int status, const char* path) {
    if (!core.hooks.request_log) {
        return;
    }
    // Opened for appending and closed again for each line; when the file cannot be opened, the
    // line is skipped and the request is still answered.
    if (FILE* log = std::fopen(core.hooks.request_log->c_str(), "a")) {
        (void)std::fprintf(log, "%d %s\n", status, path ? path : "");
        (void)std::fclose(log);
    }
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
    const auto& core = *static_cast<Core*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (!is_own_page(core, webkit_uri_scheme_request_get_uri(request)) || !path) {
        // A refused request is logged with its whole URI, since its path may be null.
        log_request(core, 404, webkit_uri_scheme_request_get_uri(request));
        finish_not_found(request, "Not found.");
        return;
    }
    const config::PageFile* file = config::find_page_file(core.definition->page_files, path);
    // An unknown path becomes an error here, so content holding a value implies that file is not
    // null further down.
    auto content = file ? config::read_page_file(*file)
                        : tl::expected<std::string, std::string>(tl::unexpect,
                                                                 std::string("Not found: ") + path);
    log_request(core, content ? 200 : 404, path);
    if (!content) {
        finish_not_found(request, content.error());
        return;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (std::string_view(path) == "/index.html") {
        const std::string nonce = fresh_nonce();
        const auto placeholder = config::kStyleNoncePlaceholder;
        // The search resumes behind the inserted text: a nonce of 24 characters put at 100
        // continues at 124.
        for (auto at = content->find(placeholder); at != std::string::npos;
             at = content->find(placeholder, at + nonce.size())) {
            content->replace(at, placeholder.size(), nonce);
        }
        const std::string policy = policy_with_nonce(core.definition->security_policy, nonce);
        soup_message_headers_append(headers, "Content-Security-Policy", policy.c_str());
    }
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    // The bytes are copied after the nonce is in place, so the length matches the text sent and
    // the stream does not depend on content, which ends with this call.
    GBytes* bytes = g_bytes_new(content->data(), content->size());
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    WebKitURISchemeResponse* response =
        webkit_uri_scheme_response_new(stream, static_cast<gint64>(content->size()));
    webkit_uri_scheme_response_set_status(response, 200, nullptr);
    webkit_uri_scheme_response_set_content_type(response, std::string(file->media_type).c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
    g_bytes_unref(bytes);
}

}  // namespace korvelle::platform::gtk
