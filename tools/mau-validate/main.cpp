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
  // A check's process: --run-check NAME --report FILE
  std::string runCheck;
  std::string reportPath;
};

bool IsCheck(const std::string& name) {
  for (const CheckInfo& info : Checks()) {
    if (name == info.name) return true;
  }
  return false;
}

bool ParseOptions(int argc, char** argv, Options* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return nullptr;
      }
      return argv[++i];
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
    } else if (arg == "--variant") {
      if ((v = value()) == nullptr) return false;
      options->check.variant = v;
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

// One process of a check: its name, and the variant of the export check's refusals.
struct Run {
  std::string check;
  std::string variant;
};

// The runs of one check: the export check adds one per refused host version.
std::vector<Run> RunsOf(const std::string& check) {
  std::vector<Run> runs{{check, ""}};
  if (check == "export") {
    runs.push_back({check, "refuse " + std::to_string(MAU_PLUGIN_API_MAJOR + 1) + ".0.0"});
    runs.push_back({check, "refuse " + std::to_string(MAU_PLUGIN_API_MAJOR - 1) + ".9.9"});
  }
  return runs;
}

std::chrono::milliseconds TimeLimit(const std::string& check, int strictness) {
  const Bounds bounds = BoundsFor(strictness);
  const auto base = 60s + std::chrono::duration_cast<std::chrono::seconds>(bounds.session);
  if (check == "leaks") return base + bounds.cycles * 5s;
  if (check == "functions") return base + 120s * strictness;
  return base;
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

  if (!run.variant.empty()) {
    // A refusal: the export ends the process, after its report, on purpose.
    if (lines.done) return;  // it returned: the run wrote its finding
    const std::string version = run.variant.substr(run.variant.find(' ') + 1);
    if (end.kind == Kind::kTimedOut) {
      result->findings.push_back({"export.refusal",
                                  "the export did not return or end the process for a host at "
                                  "plug-in API " +
                                      version,
                                  evidence});
    } else if (EndedByFault(end) || (end.kind == Kind::kExited && end.code == 0)) {
      result->findings.push_back({"export.refusal",
                                  "the export ended the process by " + DescribeEnd(end) +
                                      " for a host at plug-in API " + version +
                                      ", not by an assertion report and an abort",
                                  evidence});
    } else if (tail.empty()) {
      result->findings.push_back({"export.refusal",
                                  "the export ended the process for a host at plug-in API " +
                                      version + " without a report in the log",
                                  evidence});
    } else {
      result->notes.push_back("a host at plug-in API " + version + " was refused (" +
                              DescribeEnd(end) + ")");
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
    result->findings.push_back(
        {run.check + ".hang", "the check did not end in time; it was at: " + at, evidence});
  } else {
    result->findings.push_back({run.check + ".crash",
                                "the process ended by " + DescribeEnd(end) + " during: " + at,
                                evidence});
  }
}

int RunChild(const Options& options) {
  ReportWriter report(options.reportPath);
  if (!report.ok()) {
    std::fprintf(stderr, "mau-validate: cannot write %s\n", options.reportPath.c_str());
    return 2;
  }
  RunCheck(options.runCheck, options.check, report);
  std::fflush(nullptr);
  // The leaks check has unloaded every library, so the process ends as usual (and a leak
  // checker runs); the others may leave a plug-in's thread behind, which must not meet the
  // process's own teardown.
  if (options.runCheck == "leaks") std::exit(0);
  std::_Exit(0);
}

int RunParent(Options options) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(options.check.plugin, ec)) {
    std::fprintf(stderr, "mau-validate: %s is not a file\n", options.check.plugin.c_str());
    return 2;
  }
  if (!options.seedGiven) options.check.seed = std::random_device{}();
  if (!options.check.resources.empty() &&
      !std::filesystem::is_directory(options.check.resources, ec)) {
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
                                       reportPath.string(),
                                       "--strictness",
                                       std::to_string(options.check.strictness),
                                       "--seed",
                                       std::to_string(options.check.seed),
                                       options.check.plugin};
      if (!options.check.resources.empty()) {
        args.insert(args.end(), {"--resources", options.check.resources});
      }
      if (!run.variant.empty()) args.insert(args.end(), {"--variant", run.variant});
      mau::host::ChildProcess child;
      std::string error;
      if (!child.Start(self, args, NullDevice(), outputPath, &error)) {
        std::fprintf(stderr, "mau-validate: %s\n", error.c_str());
        return 2;
      }
      const mau::host::ChildEnd end =
          child.WaitForEnd(TimeLimit(run.check, options.check.strictness));
      CheckLines lines = ReadCheckLines(reportPath.string());
      if (!lines.unloadable.empty()) {
        std::fprintf(stderr, "mau-validate: cannot load %s: %s\n", options.check.plugin.c_str(),
                     lines.unloadable.c_str());
        return 2;
      }
      result.findings.insert(result.findings.end(), lines.findings.begin(), lines.findings.end());
      result.notes.insert(result.notes.end(), lines.notes.begin(), lines.notes.end());
      JudgeEnd(run, end, lines, outputPath, &result);
    }
    result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    report.checks.push_back(std::move(result));
  }
  const std::string text = options.json ? ReportJson(report) + "\n" : ReportText(report);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return report.passed() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--version") {
    std::printf("mau-validate %s\n", MAU_VERSION);
    return 0;
  }
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Options options;
  std::string error;
  if (!ParseOptions(argc, argv, &options, &error)) {
    std::fprintf(stderr, "mau-validate: %s\n%s", error.c_str(), kUsage);
    return 2;
  }
  if (!options.runCheck.empty()) return RunChild(options);
  return RunParent(std::move(options));
}
