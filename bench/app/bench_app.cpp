// Times the answers of commands that need neither the library's update lock nor a busy session
// (`tables`, `product_status`, `library_index`), on a quiet application and while another process
// holds `library-v1.json.lock` with 40 `save_query` calls waiting for it; the two sides alternate,
// round by round. Usage:
//   korvelle_bench_app [rounds] [probes]
// Each side of a round asks each command `probes` times (default 100) one after another; the
// figures are the medians over the rounds (default 5) of each side's p50 and p99.

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "platform/headless/headless.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using korvelle::platform::headless::Outcome;

namespace {

constexpr int kSaves = 40;

struct Application {
    korvelle::platform::headless::Shell shell;
    korvelle::platform::headless::Dialogs dialogs;
    korvelle::platform::headless::System system;
    korvelle::app::App app{shell, dialogs, system, korvelle::app::Settings{"0.0.0", "https://x/"}};

    explicit Application(const fs::path& data) {
        system.set_data_folder(data);
        app.attach();
    }
    Outcome call(const std::string& name, const std::string& args = "{}") {
        return shell.call(name, args).get();
    }
};

// A child process that holds the lock until told to let go.
struct Holder {
    pid_t pid = -1;
    int release = -1;

    static bool start(const fs::path& lock_file, Holder& holder) {
        int ready[2];
        int release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) {
            return false;
        }
        const std::string path = lock_file.string();
        holder.pid = ::fork();
        if (holder.pid == 0) {    // only calls that are safe after a fork of a threaded process
            ::close(release[1]);  // the parent's end: closing it there is the signal to let go
            const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
            if (fd < 0 || ::flock(fd, LOCK_EX) != 0 || ::write(ready[1], "x", 1) != 1) {
                ::_exit(1);
            }
            pollfd wake{release[0], POLLIN, 0};
            ::poll(&wake, 1, 600'000);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        char byte = 0;
        const bool held = holder.pid > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        holder.release = release[1];
        return held;
    }
    void stop() const {
        ::close(release);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
};

double percentile(std::vector<double> values, double share) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1,
                           static_cast<std::size_t>(share * static_cast<double>(values.size())))];
}

double median(std::vector<double> values) {
    return percentile(std::move(values), 0.5);
}

// Answer times in milliseconds of `probes` rounds of the three commands.
std::vector<double> probe(Application& application, int probes) {
    std::vector<double> times;
    for (int i = 0; i < probes; ++i) {
        for (const char* name : {"tables", "product_status", "library_index"}) {
            const auto asked = Clock::now();
            if (!application.call(name).ok) {
                fmt::print(stderr, "{} failed\n", name);
                std::exit(1);
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - asked).count());
        }
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const int probes = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100;
    std::string pattern = (fs::temp_directory_path() / "korvelle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
        return 1;
    }
    const fs::path folder = pattern;
    Application application(folder);
    application.call("tables");  // the session exists before the first probe

    std::vector<double> quiet50, quiet99, held50, held99, landed;
    for (int round = 0; round < rounds; ++round) {
        const auto quiet = probe(application, probes);
        quiet50.push_back(percentile(quiet, 0.5));
        quiet99.push_back(percentile(quiet, 0.99));

        Holder holder;
        if (!Holder::start(folder / "library-v1.json.lock", holder)) {
            fmt::print(stderr, "the lock could not be held\n");
            return 1;
        }
        std::vector<std::future<Outcome>> saves;
        for (int i = 0; i < kSaves; ++i) {
            saves.push_back(application.shell.call(
                "save_query", fmt::format(R"({{"name":"q{}-{}","sql":"select 1"}})", round, i)));
        }
        const auto held = probe(application, probes);
        held50.push_back(percentile(held, 0.5));
        held99.push_back(percentile(held, 0.99));
        const auto freed = Clock::now();
        holder.stop();
        for (auto& save : saves) {
            if (!save.get().ok) {
                fmt::print(stderr, "a save failed\n");
                return 1;
            }
        }
        landed.push_back(std::chrono::duration<double, std::milli>(Clock::now() - freed).count());
    }
    fmt::print(
        "{} rounds of {} probes per command: quiet p50 {:.2f} ms p99 {:.2f} ms; lock held with {} "
        "saves waiting p50 {:.2f} ms p99 {:.2f} ms; all saves landed {:.1f} ms after the release\n",
        rounds, probes, median(quiet50), median(quiet99), kSaves, median(held50), median(held99),
        median(landed));
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
