// korvelle-e2e-engine-times: the engine's own times for the workload that the user-visible
// benchmark runs through the application, so that both are measured on the same queries in one
// run. Reads the workload (JSON) from the file given as its argument and prints the times (JSON,
// milliseconds) on standard output:
//
//   workload: {"limits": {"memory": 512, "threads": 2},
//              "pages": [{"name": ..., "sql": ..., "offsets": [...]}, ...],
//              "runs": [{"name": ..., "sql": ..., "repeat": N}, ...]}
//   output:   {"pages": {name: {"run": ms, "page": [ms, ...], "encode": [ms, ...],
//                               "text": [ms, ...]}},
//              "runs": {name: [ms, ...]}}

#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "engine/records.h"
#include "engine/session.h"

namespace {

using Clock = std::chrono::steady_clock;

double since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int fail(const std::string& message) {
    std::fprintf(stderr, "korvelle-e2e-engine-times: %s\n", message.c_str());
    return 1;
}

int measure(const char* file) {
    std::ifstream in(file);
    const auto workload = nlohmann::json::parse(in, nullptr, false);
    if (workload.is_discarded() || !workload.is_object()) {
        return fail("the workload is not a JSON object");
    }
    const auto memory = workload["limits"]["memory"].get<std::uint32_t>();
    const auto threads = workload["limits"]["threads"].get<std::uint32_t>();
    auto session = korvelle::engine::Session::with_limits(memory, threads);
    if (!session) {
        return fail(session.error());
    }

    nlohmann::json out = {{"pages", nlohmann::json::object()}, {"runs", nlohmann::json::object()}};
    for (const auto& item : workload["pages"]) {
        const auto sql = item["sql"].get<std::string>();
        auto start = Clock::now();
        auto preview = session->run(sql);
        const double run = since(start);
        if (!preview) {
            return fail(preview.error());
        }
        nlohmann::json pages = nlohmann::json::array();
        nlohmann::json encode = nlohmann::json::array();
        nlohmann::json texts = nlohmann::json::array();
        for (const auto& offset : item["offsets"]) {
            start = Clock::now();
            auto rows = session->page(offset.get<std::uint64_t>(), std::nullopt);
            pages.push_back(since(start));
            if (!rows) {
                return fail(rows.error());
            }
            // The answer's JSON text, as the command layer hands it to the bridge.
            start = Clock::now();
            const auto text = korvelle::engine::to_text(*rows);
            encode.push_back(since(start));
            if (text.empty()) {
                return fail("empty page text");
            }
            // The page as the command layer answers it: its JSON text written as it is read.
            start = Clock::now();
            auto answer = session->page_text(offset.get<std::uint64_t>(), std::nullopt);
            texts.push_back(since(start));
            if (!answer || *answer != text) {
                return fail("the page's text differs from the text of its rows");
            }
        }
        out["pages"][item["name"].get<std::string>()] = {
            {"run", run}, {"page", pages}, {"encode", encode}, {"text", texts}};
    }
    for (const auto& item : workload["runs"]) {
        const auto sql = item["sql"].get<std::string>();
        nlohmann::json times = nlohmann::json::array();
        for (int i = 0; i < item["repeat"].get<int>(); ++i) {
            const auto start = Clock::now();
            auto preview = session->run(sql);
            times.push_back(since(start));
            if (!preview) {
                return fail(preview.error());
            }
        }
        out["runs"][item["name"].get<std::string>()] = times;
    }
    std::puts(out.dump().c_str());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        return fail("usage: korvelle-e2e-engine-times WORKLOAD.json");
    }
    try {
        return measure(argv[1]);
    } catch (const std::exception& error) {
        // A workload of the wrong shape.
        return fail(error.what());
    }
}
