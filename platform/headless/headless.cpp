/*
 * Runs posted functions one at a time, in posting order, on a thread the shell starts for itself;
 * page calls, drops and page losses all travel through that one queue. Handlers are copied out
 * under the lock and invoked without it, so a handler may itself post, emit or set handlers.
 * Dialogs and System have no thread: they answer on the caller's, from what was scripted, and
 * guard their records with a mutex of their own.
 */
#include "platform/headless/headless.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <utility>

namespace korvelle::platform::headless {

// The thread is the last member declared, so the lock, queue and flags that the loop reads are
// built before it starts.
Shell::Shell() : main_([this] { loop(); }) {}

Shell::~Shell() {
    {
        std::lock_guard guard(lock_);
        stopping_ = true;
        closed_ = true;
    }
    wake_.notify_all();
    // Joined without holding the lock, because the loop takes it again after each function and
    // would otherwise never finish.
    main_.join();
}

void Shell::loop() {
    std::unique_lock lock(lock_);
    for (;;) {
        // Stopping alone does not end the loop: the return below needs an empty queue, so
        // functions posted while it drains still run.
        wake_.wait(lock, [&] { return stopping_ || !posted_.empty(); });
        if (posted_.empty()) {
            return;
        }
        auto fn = std::move(posted_.front());
        posted_.pop_front();
        lock.unlock();
        fn();
        // Destroys the captures while the lock is free. Dropping the last copy of a reply sends an
        // answer, and a destructor that posts or emits would deadlock on the held mutex.
        fn = nullptr;
        lock.lock();
    }
}

void Shell::set_call_handler(CallHandler handler) {
    std::lock_guard guard(lock_);
    calls_ = std::move(handler);
}

void Shell::set_drop_handler(DropHandler handler) {
    std::lock_guard guard(lock_);
    drops_ = std::move(handler);
}

void Shell::set_page_lost_handler(PageLostHandler handler) {
    std::lock_guard guard(lock_);
    page_lost_ = std::move(handler);
}

tl::expected<void, std::string> Shell::emit(std::string_view event, std::string_view payload_json) {
    std::lock_guard guard(lock_);
    // A refused event is not recorded.
    if (fail_emit_) {
        return tl::unexpected(std::string("the page is gone"));
    }
    events_.push_back(Event{std::string(event), std::string(payload_json)});
    return {};
}

void Shell::post(std::function<void()> fn) {
    {
        std::lock_guard guard(lock_);
        posted_.push_back(std::move(fn));
    }
    // The loop and `run` wait on the same condition variable, so waking just one could wake `run`
    // and leave the loop asleep.
    wake_.notify_all();
}

// Ignores the definition and handles no work itself, since posted functions run on the shell's
// thread. The closed flag is never reset, so a `run` after `close` returns at once.
tl::expected<void, std::string> Shell::run(const config::Definition&) {
    std::unique_lock lock(lock_);
    wake_.wait(lock, [&] { return closed_; });
    return {};
}

void Shell::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    wake_.notify_all();
}

std::future<Outcome> Shell::call(std::string name, std::string args) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto answered = promise->get_future();
    post([this, promise, name = std::move(name), args = std::move(args)]() mutable {
        CallHandler handler;
        {
            std::lock_guard guard(lock_);
            handler = calls_;
        }
        // A handler that lets its reply go unanswered still makes the future ready, with
        // `kNoAnswerText`.
        Reply reply = once([promise](bool ok, std::string payload) {
            promise->set_value(Outcome{ok, std::move(payload)});
        });
        // The name and the reply are copied into the call because the refusal needs both. If a
        // handler answers and still returns false, the refusal comes second and is ignored.
        if (!handler || !handler(Call{name, std::move(args), reply})) {
            reply(false, not_found_text(name));
        }
    });
    return answered;
}

// Capturing by reference works because this frame outlives the step. Must not be called on the
// shell's thread, which would wait for itself.
void Shell::on_loop(const std::function<void()>& step) {
    std::promise<void> done;
    auto delivered = done.get_future();
    post([&] {
        step();
        done.set_value();
    });
    delivered.wait();
}

void Shell::drop(std::vector<std::filesystem::path> paths) {
    on_loop([&] {
        DropHandler handler;
        {
            std::lock_guard guard(lock_);
            handler = drops_;
        }
        if (handler) {
            handler(std::move(paths));
        }
    });
}

void Shell::lose_page() {
    on_loop([&] {
        PageLostHandler handler;
        {
            std::lock_guard guard(lock_);
            handler = page_lost_;
        }
        if (handler) {
            handler();
        }
    });
}

void Shell::fail_emit(bool fail) {
    std::lock_guard guard(lock_);
    fail_emit_ = fail;
}

std::vector<Event> Shell::events() const {
    std::lock_guard guard(lock_);
    return events_;
}

// False on the thread that called `run`, as the main thread here is the shell's own.
bool Shell::on_main_thread() const {
    return std::this_thread::get_id() == main_.get_id();
}

void Dialogs::script_open(std::vector<std::filesystem::path> answer) {
    std::lock_guard guard(lock_);
    opens_.push_back(std::move(answer));
}

void Dialogs::script_save(std::optional<std::filesystem::path> answer) {
    std::lock_guard guard(lock_);
    saves_.push_back(std::move(answer));
}

std::vector<Dialogs::Request> Dialogs::requests() const {
    std::lock_guard guard(lock_);
    return requests_;
}

std::vector<std::filesystem::path> Dialogs::open(const Filter& filter, bool multiple) {
    std::lock_guard guard(lock_);
    // Recorded before the script is consulted, so cancelled dialogs are listed too.
    requests_.push_back(Request{false, filter, multiple, {}});
    if (opens_.empty()) {
        return {};
    }
    auto answer = std::move(opens_.front());
    opens_.pop_front();
    // A single-file dialog scripted with three paths answers just the first.
    if (!multiple && answer.size() > 1) {
        answer.resize(1);
    }
    return answer;
}

std::optional<std::filesystem::path> Dialogs::save(const std::string& proposed_name,
                                                   const Filter& filter) {
    std::lock_guard guard(lock_);
    requests_.push_back(Request{true, filter, false, proposed_name});
    if (saves_.empty()) {
        return std::nullopt;
    }
    // A scripted nullopt uses up its turn: after nullopt and then a path, the first save is
    // cancelled and the second gets the path.
    auto answer = std::move(saves_.front());
    saves_.pop_front();
    return answer;
}

void System::set_data_folder(tl::expected<std::filesystem::path, std::string> folder) {
    std::lock_guard guard(lock_);
    data_ = std::move(folder);
}

void System::set_resource_folder(tl::expected<std::filesystem::path, std::string> folder) {
    std::lock_guard guard(lock_);
    resources_ = std::move(folder);
}

void System::set_open_result(tl::expected<void, std::string> result) {
    std::lock_guard guard(lock_);
    open_result_ = std::move(result);
}

std::vector<std::string> System::opened() const {
    std::lock_guard guard(lock_);
    return opened_;
}

tl::expected<std::filesystem::path, std::string> System::data_folder() {
    std::lock_guard guard(lock_);
    return data_;
}

tl::expected<std::filesystem::path, std::string> System::resource_folder() {
    std::lock_guard guard(lock_);
    return resources_;
}

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

bool special(const std::string& scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" ||
           scheme == "ftp" || scheme == "file";
}

}  // namespace

// Touches no member, so it takes no lock. The authority "me:pw@Host:80" gives username "me",
// password "pw" and host "host"; port, path, query and fragment are dropped.
tl::expected<Url, std::string> System::parse_url(std::string_view text) {
    // Leading and trailing blanks and control characters go, tabs and line breaks anywhere.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    std::string input;
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            input += c;
        }
    }
    auto colon = input.find(':');
    // An empty input has no colon, so the check ends before the first character is read.
    if (colon == std::string::npos || colon == 0 ||
        !std::isalpha(static_cast<unsigned char>(input[0]))) {
        return tl::unexpected(std::string("relative URL without a base"));
    }
    for (std::size_t i = 1; i < colon; ++i) {
        auto c = static_cast<unsigned char>(input[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') {
            return tl::unexpected(std::string("relative URL without a base"));
        }
    }
    Url url;
    url.scheme = lower(std::string_view(input).substr(0, colon));
    std::string_view rest = std::string_view(input).substr(colon + 1);
    if (special(url.scheme)) {
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) {
            rest.remove_prefix(1);
        }
    } else if (rest.starts_with("//")) {
        rest.remove_prefix(2);
    } else {
        return url;  // no authority
    }
    std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    // Splits at the last '@' and then at the first ':', so "u:a@b@h" gives password "a@b" and host
    // "h".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
        std::string_view info = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        auto split = info.find(':');
        url.username = std::string(info.substr(0, split));
        if (split != std::string_view::npos) {
            url.password = std::string(info.substr(split + 1));
        }
    }
    std::string_view host = authority.substr(0, authority.rfind(':'));
    // A bracketed address has colons of its own: "[::1]:80" must keep "[::1]". Without a closing
    // bracket, npos + 1 wraps to 0 and the host is empty.
    if (authority.starts_with('[')) {
        host = authority.substr(0, authority.find(']') + 1);
    }
    url.host = lower(host);
    if (url.host.empty() && special(url.scheme) && url.scheme != "file") {
        return tl::unexpected(std::string("empty host"));
    }
    return url;
}

tl::expected<void, std::string> System::open_url(std::string_view url) {
    std::lock_guard guard(lock_);
    // Recorded whatever the result, in the same list as opened files.
    opened_.emplace_back(url);
    return open_result_;
}

tl::expected<void, std::string> System::open_text_file(const std::filesystem::path& file) {
    std::lock_guard guard(lock_);
    opened_.push_back(file.string());
    return open_result_;
}

}  // namespace korvelle::platform::headless
