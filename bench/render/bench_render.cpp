// Renders per second and peak memory of one scenario per process, so that each peak is its own.
// Usage: bench_render SCENARIO [SECONDS]
//        bench_render SCENARIO --write DATA.json OUTPUT   (the data and one rendering, for a peer)
//   mail-once, mail-each: a notification mail with its header and footer
//   batch15-once, batch15-each, batch1000-once, batch1000-each: the HTML batch mail
//   page-once, page-each: the saas login shell, whose values stand in script strings
// "-once" parses the set once and executes it many times; "-each" loads and parses it from
// the store for every rendering.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>

#include "pkg/templates/fs_generated.h"
#include "pkg/templates/render/render.h"

namespace {

using json = nlohmann::json;
namespace render = templates::render;

constexpr std::string_view kMail = "/saas/notifications/user-change-role-target-mail.html";
constexpr std::string_view kBody = "/saas/notifications/issues/issue-created.batch.body.tpl.html";
// The batch item's member. main also writes its bare file name out as a literal in the RenderBatch
// call, so renaming it means changing both places.
constexpr std::string_view kItem = "/saas/notifications/issues/issue-created.batch.item.tpl.html";
constexpr std::string_view kPage = "/saas/login/login.html";

// Current resident memory, read from the VmRSS line of procfs: the parse starts 6 characters in,
// just past "VmRSS:", and strtol skips the padding and stops at the unit. Gives 0 where the file
// or the line is absent, which makes the "above start" figure equal the whole peak.
long residentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// User plus system time of the whole process since it began, so only the difference of two calls
// means anything.
double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The kernel's high-water mark, in KiB on Linux. It never falls, so it also covers building the
// data and loading the templates.
long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

json mailData() {
  return {{"Subject", "Your role has changed"},
          {"AccountId", "acme"},
          {"UserName", "Dana Whitfield"},
          {"UserEmail", "dana@acme.example"},
          {"RolesString", "read-only"},
          {"NewRoles", {"read-only"}},
          {"DashboardLinkAbsolute", "https://acme.korvanta.io/workspace/dashboard"},
          {"InboxLink", "https://acme.korvanta.io/workspace/inbox"},
          {"NotificationSettingsLink",
           "https://acme.korvanta.io/workspace/user?settings=notifications"}};
}

json pageData() {
  return {{"Bundle", "https://www.korvanta.io/static/js/login.7b21e0c4.js"},
          {"AccountId", "acme"},
          {"AccountApiEndpoint", "https://acme.korvanta.io/api"},
          {"BaseDomain", "korvanta.io"},
          {"Link", "/workspace/issues?status=OPEN"},
          {"LoginEndpoint", "https://login.korvanta.io"},
          {"RegisterAccountUrl", "https://www.korvanta.io/signup"},
          {"GoogleLoginUrl", "https://login.korvanta.io/oauth/google?workspace=acme"},
          {"GithubLoginUrl", "https://login.korvanta.io/oauth/github?workspace=acme"},
          {"MicrosoftLoginUrl", "https://login.korvanta.io/oauth/microsoft?workspace=acme"}};
}

// Items differ by index, while types cycle by 5 and severities by 4, so a pairing recurs after 20
// items. Item 7 has Id "1007", type LICENSE and severity CRITICAL.
json batchData(int count) {
  static const char* const kSeverities[] = {"LOW", "MODERATE", "HIGH", "CRITICAL"};
  static const char* const kTypes[] = {"USER", "DEPRECATION", "LICENSE", "ADVISORY", "UPSTREAM"};
  json items = json::array();
  for (int i = 0; i < count; ++i) {
    items.push_back({{"AccountId", "acme"},
                     {"Issue",
                      {{"Id", std::to_string(1000 + i)},
                       {"Title", "Prototype pollution in package-" + std::to_string(i)},
                       {"Status", "OPEN"},
                       {"Type", kTypes[i % 5]},
                       {"PackageName", "package-" + std::to_string(i)},
                       {"PackageVersion", "1.2." + std::to_string(i)}}},
                     {"Severity", kSeverities[i % 4]},
                     {"Registry", {{"Name", "npm-proxy"}}},
                     {"SourceRepositoryName", "acme/storefront"}});
  }
  return {{"AccountId", "acme"}, {"items", items}};
}

// Being noreturn, it lets main dereference an expected right after its check.
[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "bench_render: %s\n", message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) die("usage: bench_render SCENARIO [SECONDS]");
  std::string_view scenario = argv[1];
  // Text that is not a number gives 0, which still runs one round of ten renderings.
  double seconds = argc == 3 ? std::atof(argv[2]) : 2.0;
  bool each = scenario.ends_with("-each");
  bool mail = scenario.starts_with("mail");
  bool page = scenario.starts_with("page");
  int count = scenario.starts_with("batch1000") ? 1000 : 15;
  if (!mail && !page && !scenario.starts_with("batch15") && !scenario.starts_with("batch1000")) {
    die("unknown scenario " + std::string(scenario));
  }
  const json data = mail ? mailData() : page ? pageData() : batchData(count);
  // Taken once the data exists but before any template is loaded, so the growth reported covers
  // parsing and rendering, not the JSON input.
  long baseline = residentKiB();

  const std::string_view path = mail ? kMail : page ? kPage : kBody;
  // Both are loaded for every scenario, even where renderText leaves them unused, so a missing or
  // broken template ends the run before timing starts.
  auto body = render::LoadMember(templates::TemplateFS, path);
  auto item = render::LoadMember(templates::TemplateFS, kItem);
  if (!body) die(body.error().Message());
  if (!item) die(item.error().Message());
  // The part after the last slash: "/saas/login/login.html" gives "login.html".
  std::string bodyName(path.substr(path.rfind('/') + 1));

  auto renderText = [&]() -> std::string {
    std::expected<std::string, render::Error> out;
    if (each) {
      out = render::RenderMember(templates::TemplateFS, path, data);
    } else if (mail || page) {
      out = body->Execute(bodyName, data);
    } else {
      out = render::RenderBatch(*body, bodyName, *item, "issue-created.batch.item.tpl.html", data);
    }
    if (!out) die(out.error().Message());
    // *out is not a plain local name, so without the move the whole text would be copied and the
    // copy timed.
    return std::move(*out);
  };
  auto renderOnce = [&] { return renderText().size(); };

  if (argc == 5 && std::string_view(argv[2]) == "--write") {
    std::ofstream(argv[3], std::ios::binary) << data.dump();
    std::ofstream(argv[4], std::ios::binary) << renderText();
    return 0;
  }
  // One rendering outside the timing, which warms things up and supplies the output size printed
  // at the end.
  std::size_t bytes = renderOnce();
  long renders = 0;
  const double processorStart = processorSeconds();
  auto start = std::chrono::steady_clock::now();
  std::chrono::duration<double> elapsed{};
  // Reading the clock once per ten renderings keeps its cost out of the figures. The body runs at
  // least once, so renders is never 0 in the divisions below, and a run may overshoot by up to ten
  // renderings.
  do {
    for (int i = 0; i < 10; ++i) renderOnce();
    renders += 10;
    elapsed = std::chrono::steady_clock::now() - start;
  } while (elapsed.count() < seconds);
  const double processor = processorSeconds() - processorStart;
  // For example, 5000 renderings in 2 s print as 2500 renders/s and 400 us/render.
  std::printf(
      "%-16s %12.0f renders/s %10.1f us/render %10.1f us CPU %9zu bytes out %8ld KiB peak RSS "
      "%8ld KiB above start\n",
      std::string(scenario).c_str(), renders / elapsed.count(), 1e6 * elapsed.count() / renders,
      1e6 * processor / renders, bytes, peakKiB(), peakKiB() - baseline);
  return 0;
}
