// URL parse throughput on URLs the client sees: page URLs of the product, deep links, IDN
// hosts of external links, and relative references resolved against a page URL.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "url/url.h"

namespace {

using corvala::url::parse;

const std::vector<std::string> kPageUrls = {
    "https://corvala.app/studio?x=1",
    "https://corvala.app/",
    "https://www.corvala.app/pricing#plans",
    "https://staff.corvala.app/admin/users?page=3&sort=created",
    "https://corvala.app/studio/projects/8f14e45f-ceea-467f-a0e6-1f7b3c9a2d11/edit?tab=timeline",
    "https://corvala.app/p/my%20project/scene/12?autoplay=1&t=00%3A01%3A30",
    "https://corvala.app/auth/callback?code=4%2F0AX4XfWh&state=eyJyIjoiL3N0dWRpbyJ9",
    "https://corvala.app:443/studio/./assets/../timeline",
    "http://localhost:5173/studio?debug=1",
    "https://corvala.app/search?q=caf%C3%A9+cr%C3%A8me",
};
const std::vector<std::string> kDeepLinks = {
    "corvala://p/studio",
    "corvala://p/my project",
    "corvala://P/studio/projects/42?open=1",
    "Corvala://p/p/\u00e9t\u00e9 2024/sc\u00e8ne",
    "corvala://p/share/AbC123xyz#comment-7",
};
const std::vector<std::string> kIdnUrls = {
    "https://m\u00fcnchen.de/stadt",
    "https://\u65e5\u672c\u8a9e.jp/",
    "https://xn--mnchen-3ya.de/",
    "https://fa\u00df.de/impressum",
    "https://\u0645\u062b\u0627\u0644.\u0625\u062e\u062a\u0628\u0627\u0631/",
};
const std::vector<std::string> kRelative = {
    "../assets/logo.png", "/studio?x=2", "timeline#t=10", "?tab=export", "//cdn.corvala.app/app.js",
};

void run(benchmark::State& state, const std::vector<std::string>& inputs,
         const corvala::url::Url* base) {
    std::size_t bytes = 0;
    for (const auto& s : inputs)
        bytes += s.size();
    for (auto _ : state) {
        for (const auto& s : inputs) {
            auto url = parse(s, base);
            benchmark::DoNotOptimize(url);
        }
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * inputs.size()));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_PageUrls(benchmark::State& state) {
    run(state, kPageUrls, nullptr);
}
void BM_DeepLinks(benchmark::State& state) {
    run(state, kDeepLinks, nullptr);
}
void BM_IdnHosts(benchmark::State& state) {
    run(state, kIdnUrls, nullptr);
}
void BM_RelativeAgainstBase(benchmark::State& state) {
    static const auto base = parse("https://corvala.app/studio/projects/42/edit?tab=timeline");
    run(state, kRelative, &*base);
}
void BM_Mixed(benchmark::State& state) {
    std::vector<std::string> all = kPageUrls;
    all.insert(all.end(), kDeepLinks.begin(), kDeepLinks.end());
    all.insert(all.end(), kIdnUrls.begin(), kIdnUrls.end());
    run(state, all, nullptr);
}
void BM_PageUrlHref(benchmark::State& state) {
    std::vector<corvala::url::Url> urls;
    for (const auto& s : kPageUrls)
        urls.push_back(*parse(s));
    for (auto _ : state) {
        for (const auto& u : urls)
            benchmark::DoNotOptimize(u.href());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * urls.size()));
}

BENCHMARK(BM_PageUrls);
BENCHMARK(BM_DeepLinks);
BENCHMARK(BM_IdnHosts);
BENCHMARK(BM_RelativeAgainstBase);
BENCHMARK(BM_Mixed);
BENCHMARK(BM_PageUrlHref);

}  // namespace

BENCHMARK_MAIN();
