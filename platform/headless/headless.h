#pragma once
// A platform without a window, for tests: calls and drops are delivered on the shell's own main
// thread as the page would send them, emitted events are recorded, dialogs answer what the test
// scripted beforehand (cancelled when nothing is scripted), folders are whatever the test sets and
// the opener only records what it was asked to open.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <tl/expected.hpp>

#include "platform/platform.h"

namespace korvelle::platform::headless {

// The answer to one call.
struct Outcome {
    bool ok = false;
    std::string payload;
};

struct Event {
    std::string name;
    std::string payload;
};

class Shell : public platform::Shell {
  public:
    Shell();
    // Runs what is still posted, then ends the main thread.
    ~Shell() override;

    void set_call_handler(CallHandler handler) override;
    void set_drop_handler(DropHandler handler) override;
    void set_page_lost_handler(PageLostHandler handler) override;
    tl::expected<void, std::string> emit(std::string_view event,
                                         std::string_view payload_json) override;
    void post(std::function<void()> fn) override;
    // Blocks until `close` is called, as the real shell does until its window closes.
    tl::expected<void, std::string> run(const config::Definition& definition) override;

    // Delivers a call on the main thread, as the page does; the future gets its answer.
    std::future<Outcome> call(std::string name, std::string args);
    // Delivers a drop on the main thread and waits until the handler has returned.
    void drop(std::vector<std::filesystem::path> paths);
    // Tells the page-lost handler on the main thread, as the real shell does when the page's
    // web process crashed, and waits until it has returned.
    void lose_page();
    // Ends `run`.
    void close();
    // Makes `emit` fail from now on (or succeed again).
    void fail_emit(bool fail);

    std::vector<Event> events() const;
    bool on_main_thread() const;

  private:
    void loop();
    // Runs `step` on the loop's thread and waits until it has run.
    void on_loop(const std::function<void()>& step);

    mutable std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> posted_;
    bool stopping_ = false;
    bool closed_ = false;
    bool fail_emit_ = false;
    CallHandler calls_;
    DropHandler drops_;
    PageLostHandler page_lost_;
    std::vector<Event> events_;
    std::thread main_;
};

class Dialogs : public platform::Dialogs {
  public:
    struct Request {
        bool save = false;
        Filter filter;
        bool multiple = false;
        std::string proposed_name;
    };

    // The answers of the next open and save dialogs, in order.
    void script_open(std::vector<std::filesystem::path> answer);
    void script_save(std::optional<std::filesystem::path> answer);
    // Every dialog shown so far.
    std::vector<Request> requests() const;

    std::vector<std::filesystem::path> open(const Filter& filter, bool multiple) override;
    std::optional<std::filesystem::path> save(const std::string& proposed_name,
                                              const Filter& filter) override;

  private:
    mutable std::mutex lock_;
    std::deque<std::vector<std::filesystem::path>> opens_;
    std::deque<std::optional<std::filesystem::path>> saves_;
    std::vector<Request> requests_;
};

class System : public platform::System {
  public:
    // Both folders answer "unknown path" until set.
    void set_data_folder(tl::expected<std::filesystem::path, std::string> folder);
    void set_resource_folder(tl::expected<std::filesystem::path, std::string> folder);
    // What the opener answers from now on (success by default).
    void set_open_result(tl::expected<void, std::string> result);
    // Every address and file the opener was asked to show, in order.
    std::vector<std::string> opened() const;

    tl::expected<std::filesystem::path, std::string> data_folder() override;
    tl::expected<std::filesystem::path, std::string> resource_folder() override;
    // A small parser of absolute URLs: enough for the scheme, the host and the user information.
    tl::expected<Url, std::string> parse_url(std::string_view text) override;
    tl::expected<void, std::string> open_url(std::string_view url) override;
    tl::expected<void, std::string> open_text_file(const std::filesystem::path& file) override;

  private:
    mutable std::mutex lock_;
    tl::expected<std::filesystem::path, std::string> data_ =
        tl::unexpected(std::string("unknown path"));
    tl::expected<std::filesystem::path, std::string> resources_ =
        tl::unexpected(std::string("unknown path"));
    tl::expected<void, std::string> open_result_;
    std::vector<std::string> opened_;
};

}  // namespace korvelle::platform::headless
