// mau-validate: tells a plug-in author, before any host loads the library, whether the
// plug-in keeps the host's contract. It loads the library as a host does and runs each check
// in a child process of its own (this program again, with --run-check), so that a crash or
// a hang becomes a finding of that check.
//
//   mau-validate PLUGIN [--resources DIR] [--strictness 1..3] [--seed N] [--json]
//                [--check NAME]...
//
// Exit status: 0 when every check passes, 1 when one fails, 2 for a usage error or a
// library that cannot be loaded.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "check_session.h"
#include "checks.h"
#include "child_process.h"
#include "validate_platform.h"
#include "validation_report.h"

namespace {

using namespace mau::validate;
using namespace std::chrono_literals;

constexpr const char* kUsage =
    "usage: mau-validate PLUGIN [--resources DIR] [--strictness 1..3] [--seed N] [--json]\n"
    "                    [--check NAME]...\n"
    "       mau-validate --version\n"
    "checks: export, start-stop, threads, leaks, events, functions, blocking\n";

struct Options {
  CheckOptions check;
  bool json = false;
  bool seedGiven = false;
  std::vector<std::string> only;  // --check: these checks only
  // A check's process: --run-check NAME --report FILE [--refuse-host VERSION]
  std::string runCheck;
  std::string reportPath;
};

// How long a check's process may write nothing to its report before it counts as hung: its
// own watch ends a step that never returns long before that, so this is only a backstop.
constexpr auto kSilenceLimit = std::chrono::seconds(120);

bool IsCheck(const std::string& name) {
  for (const CheckInfo& info : Checks()) {
    if (name == info.name) return true;
  }
  return false;
}

bool ParseOptions(const std::vector<std::string>& args, Options* options, std::string* error) {
  const size_t argc = args.size();
  for (size_t i = 0; i < argc; ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return nullptr;
      }
      return args[++i].c_str();
    };
    const char* v = nullptr;
    if (arg == "--resources") {
      if ((v = value()) == nullptr) return false;
      options->check.resources = v;
    } else if (arg == "--strictness") {
      if ((v = value()) == nullptr) return false;
      const std::string text = v;
      if (text != "1" && text != "2" && text != "3") {
        *error = "--strictness takes 1, 2 or 3, not \"" + text + "\"";
        return false;
      }
      options->check.strictness = text[0] - '0';
    } else if (arg == "--seed") {
      if ((v = value()) == nullptr) return false;
      char* end = nullptr;
      const std::string text = v;
      errno = 0;
      options->check.seed = std::strtoull(text.c_str(), &end, 10);
      if (text.empty() || text[0] == '-' || *end != '\0' || errno == ERANGE) {
        *error = "--seed takes a whole number from 0 to 18446744073709551615, not \"" + text + "\"";
        return false;
      }
      options->seedGiven = true;
    } else if (arg == "--json") {
      options->json = true;
    } else if (arg == "--check") {
      if ((v = value()) == nullptr) return false;
      if (!IsCheck(v)) {
        *error = std::string("there is no check named \"") + v + "\"";
        return false;
      }
      options->only.push_back(v);
    } else if (arg == "--run-check") {
      if ((v = value()) == nullptr) return false;
      options->runCheck = v;
    } else if (arg == "--report") {
      if ((v = value()) == nullptr) return false;
      options->reportPath = v;
    } else if (arg == "--refuse-host") {
      if ((v = value()) == nullptr) return false;
      options->check.refusedHost = v;
    } else if (!arg.empty() && arg[0] == '-' && arg != "-") {
      *error = "unknown option " + arg;
      return false;
    } else if (options->check.plugin.empty()) {
      options->check.plugin = arg;
    } else {
      *error = "one plug-in at a time: \"" + arg + "\" is one too many";
      return false;
    }
  }
  if (options->check.plugin.empty()) {
    *error = "which plug-in library? Give its path";
    return false;
  }
  return true;
}

// The last lines of a check's output, for the evidence of a crash.
std::string OutputTail(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (line.size() > 300) line = line.substr(0, 300) + "...";
    lines.push_back(line);
    if (lines.size() > 8) lines.erase(lines.begin());
  }
  std::string tail;
  for (const std::string& kept : lines) tail += (tail.empty() ? "" : "\n") + kept;
  return tail;
}

// One process of a check: its name, and for the export check's refusals the host's API.
struct Run {
  std::string check;
  std::string refusedHost;
};

// The runs of one check: the export check adds one per refused host version.
std::vector<Run> RunsOf(const std::string& check) {
  std::vector<Run> runs{{check, ""}};
  if (check == "export") {
    runs.push_back({check, std::to_string(MAU_PLUGIN_API_MAJOR + 1) + ".0.0"});
    runs.push_back({check, std::to_string(MAU_PLUGIN_API_MAJOR - 1) + ".9.9"});
  }
  return runs;
}

// The findings of a run's end that the run could not write itself.
void JudgeEnd(const Run& run, const mau::host::ChildEnd& end, const CheckLines& lines,
              const std::filesystem::path& output, CheckResult* result) {
  using Kind = mau::host::ChildEnd::Kind;
  const std::string at = lines.lastStep.empty() ? "its start" : lines.lastStep;
  std::vector<std::pair<std::string, std::string>> evidence = {{"step", at},
                                                               {"end", DescribeEnd(end)}};
  const std::string tail = OutputTail(output);
  if (!tail.empty()) evidence.emplace_back("output", tail);

  if (!run.refusedHost.empty()) {
    // A refusal: the export reports, then ends the process on purpose (abort).
    if (lines.done) return;  // it returned: the run wrote its finding
    const std::string& version = run.refusedHost;
    if (EndedByAbort(end) && !tail.empty()) {
      result->notes.push_back("a host at plug-in API " + version + " was refused (" +
                              DescribeEnd(end) + ")");
    } else if (end.kind == Kind::kTimedOut) {
      result->findings.push_back({"export.refusal",
                                  "the export neither returned nor ended the process for a "
                                  "host at plug-in API " +
                                      version,
                                  evidence});
    } else if (EndedByAbort(end)) {
      result->findings.push_back({"export.refusal",
                                  "the export ended the process for a host at plug-in API " +
                                      version + " without a report in the log",
                                  evidence});
    } else {
      result->findings.push_back({"export.refusal",
                                  "the export ended the process by " + DescribeEnd(end) +
                                      " for a host at plug-in API " + version +
                                      ", not by an assertion report and an abort",
                                  evidence});
    }
    return;
  }
  if (lines.done) {
    if (end.kind == Kind::kExited && (end.code == 0 || end.code == kStepWatchExitStatus)) return;
    // The check itself went through; what ended the process badly came after it, such as
    // a leak checker's report at exit.
    evidence.erase(evidence.begin());
    result->findings.push_back({run.check + ".exit",
                                "after the check, its process ended with " + DescribeEnd(end) +
                                    "; the end of its output says why",
                                evidence});
    return;
  }
  if (end.kind == Kind::kTimedOut) {
    result->findings.push_back({run.check + ".hang",
                                "the check's process wrote nothing for " +
                                    std::to_string(kSilenceLimit.count()) +
                                    " s and was ended; it was at: " + at,
                                evidence});
  } else {
    result->findings.push_back({run.check + ".crash",
                                "the process ended by " + DescribeEnd(end) + " during: " + at,
                                evidence});
  }
}

int RunChild(Options options) {
  ReportWriter report(PathFromUtf8(options.reportPath));
  if (!report.ok()) {
    std::fprintf(stderr, "mau-validate: cannot write %s\n", options.reportPath.c_str());
    return 2;
  }
  options.check.check = options.runCheck;
  RunCheck(options.runCheck, options.check, report);
  // Only the leaks check comes back here, with every library unloaded: the process ends as
  // usual, and a leak checker, if any, runs. The others end in EndCheck.
  std::fflush(nullptr);
  std::exit(0);
}

// Runs one process of a check and waits for its end. A process that writes nothing to its
// report for kSilenceLimit is ended; its own watch ends a step that never returns sooner.
mau::host::ChildEnd RunProcess(const std::string& self, const std::vector<std::string>& args,
                               const std::filesystem::path& reportPath,
                               const std::filesystem::path& outputPath, std::string* error) {
  mau::host::ChildProcess child;
  if (!child.Start(PathFromUtf8(self), args, NullDevice(), outputPath, error)) {
    return {mau::host::ChildEnd::Kind::kLost, 0};
  }
  uintmax_t reported = 0;
  auto lastNews = std::chrono::steady_clock::now();
  for (;;) {
    if (const std::optional<mau::host::ChildEnd> end = child.Poll(1s)) return *end;
    std::error_code ec;
    const uintmax_t size = std::filesystem::file_size(reportPath, ec);
    if (!ec && size != reported) {
      reported = size;
      lastNews = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - lastNews > kSilenceLimit) {
      return child.WaitForEnd(0ms);  // ends it
    }
  }
}

int RunParent(Options options) {
  std::error_code ec;
  const std::filesystem::path plugin = PathFromUtf8(options.check.plugin);
  if (!std::filesystem::is_regular_file(plugin, ec)) {
    std::fprintf(stderr, "mau-validate: %s is not a file\n", options.check.plugin.c_str());
    return 2;
  }
  if (!options.seedGiven) options.check.seed = std::random_device{}();
  if (!options.check.resources.empty() &&
      !std::filesystem::is_directory(PathFromUtf8(options.check.resources), ec)) {
    std::fprintf(stderr, "mau-validate: --resources %s is not a folder\n",
                 options.check.resources.c_str());
    return 2;
  }
  const std::filesystem::path work = std::filesystem::temp_directory_path(ec) /
                                     ("mau-validate-" + std::to_string(std::random_device{}()));
  if (ec || !std::filesystem::create_directories(work, ec)) {
    std::fprintf(stderr, "mau-validate: cannot make a folder for the checks' reports\n");
    return 2;
  }
  struct RemoveWork {
    std::filesystem::path path;
    ~RemoveWork() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removeWork{work};

  ValidationReport report;
  report.validator = std::string("mau-validate ") + MAU_VERSION;
  report.plugin = options.check.plugin;
  report.strictness = options.check.strictness;
  report.seed = options.check.seed;
  const auto print = [&] {
    const std::string text = options.json ? ReportJson(report) + "\n" : ReportText(report);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  };
  const std::string self = ExecutablePath();
  int runNumber = 0;
  for (const CheckInfo& info : Checks()) {
    if (!options.only.empty() &&
        std::find(options.only.begin(), options.only.end(), info.name) == options.only.end()) {
      continue;
    }
    if (!options.json) std::fprintf(stderr, "mau-validate: %s...\n", info.name);
    CheckResult result{info.name, info.description, {}, {}, 0};
    const auto begin = std::chrono::steady_clock::now();
    for (const Run& run : RunsOf(info.name)) {
      const std::string number = std::to_string(++runNumber);
      const std::filesystem::path reportPath = work / ("report-" + number + ".jsonl");
      const std::filesystem::path outputPath = work / ("output-" + number + ".txt");
      std::vector<std::string> args = {"--run-check",
                                       run.check,
                                       "--report",
                                       Utf8FromPath(reportPath),
                                       "--strictness",
                                       std::to_string(options.check.strictness),
                                       "--seed",
                                       std::to_string(options.check.seed),
                                       options.check.plugin};
      if (!options.check.resources.empty()) {
        args.insert(args.end(), {"--resources", options.check.resources});
      }
      if (!run.refusedHost.empty()) args.insert(args.end(), {"--refuse-host", run.refusedHost});
      std::string error;
      const mau::host::ChildEnd end = RunProcess(self, args, reportPath, outputPath, &error);
      if (!error.empty()) {
        std::fprintf(stderr, "mau-validate: %s\n", error.c_str());
        return 2;
      }
      CheckLines lines = ReadCheckLines(reportPath);
      result.findings.insert(result.findings.end(), lines.findings.begin(), lines.findings.end());
      result.notes.insert(result.notes.end(), lines.notes.begin(), lines.notes.end());
      if (!lines.unloadable.empty()) {
        // Nothing more can be checked: what was found so far, and why not more.
        result.seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        report.checks.push_back(std::move(result));
        print();
        std::fprintf(stderr, "mau-validate: cannot load %s: %s\n", options.check.plugin.c_str(),
                     lines.unloadable.c_str());
        return 2;
      }
      JudgeEnd(run, end, lines, outputPath, &result);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    report.checks.push_back(std::move(result));
  }
  print();
  return report.passed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Utf8Arguments(argc, argv);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("mau-validate %s\n", MAU_VERSION);
    return 0;
  }
  if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  KeepCrashesQuiet();
  Options options;
  std::string error;
  if (!ParseOptions(args, &options, &error)) {
    std::fprintf(stderr, "mau-validate: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (!options.runCheck.empty()) return RunChild(std::move(options));
  return RunParent(std::move(options));
}
