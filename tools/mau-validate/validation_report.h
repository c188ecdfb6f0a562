// What mau-validate finds, and how it travels: each check runs in a child process that
// writes one JSON object per line into a report file (ReportWriter); the parent reads the
// lines back (ReadCheckLines) and prints every check's result as a readable report or as
// one JSON object.
//
//   child:  ReportWriter out(reportPath);
//           out.Step("StartPlugin");
//           out.Finding({"start.bound", "StartPlugin took 2.5 s (bound 2 s)", {{"took", "2.5
//           s"}}}); out.Done();
//   parent: CheckLines lines = ReadCheckLines(reportPath);
//
// Every text is written as the child saw it; the writer escapes it, so a plug-in's log text
// or a hostile input cannot break a line.
#pragma once

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mau::validate {

// One broken rule, with its evidence: the host function, thread, cycle or input that shows
// it, as (name, text) pairs in the order they read best.
struct Finding {
  std::string rule;     // "threads.host-thread", "stop.late-call", ...
  std::string message;  // one sentence
  std::vector<std::pair<std::string, std::string>> evidence = {};
};

// What one child wrote: its findings and notes, the step it was at last, whether it ended
// its check (Done) and whether the library could not be loaded at all.
struct CheckLines {
  std::vector<Finding> findings;
  std::vector<std::string> notes;
  std::string lastStep;
  bool done = false;
  std::string unloadable;  // why the library could not be loaded; empty when it could
};

// Writes one line per call, flushed at once: whatever the child writes survives its crash.
// Safe to call from several threads.
class ReportWriter {
 public:
  explicit ReportWriter(const std::filesystem::path& path);
  ReportWriter(const ReportWriter&) = delete;
  ReportWriter& operator=(const ReportWriter&) = delete;

  bool ok() const { return file_.is_open(); }
  void Step(const std::string& step);
  void WriteFinding(const Finding& finding);
  void Note(const std::string& note);
  void Unloadable(const std::string& reason);
  void Done();

 private:
  void Line(const std::string& json);

  std::mutex lock_;
  std::ofstream file_;
};

// Reads a report file; lines that do not parse (a line cut off by a crash) are skipped.
CheckLines ReadCheckLines(const std::filesystem::path& path);

// The result of one check, as the parent reports it.
struct CheckResult {
  std::string name;         // "export", "start-stop", ...
  std::string description;  // what the check asks of the plug-in
  std::vector<Finding> findings;
  std::vector<std::string> notes;
  double seconds = 0;
  bool passed() const { return findings.empty(); }
};

struct ValidationReport {
  std::string validator;  // "mau-validate 1.2.3"
  std::string plugin;
  int strictness = 2;
  unsigned long long seed = 0;
  std::vector<CheckResult> checks;
  bool passed() const;
};

// The readable report: one line per check, each finding below its check with its evidence.
std::string ReportText(const ValidationReport& report);
// One JSON object: validator, plugin, strictness, seed, passed, and the checks with their
// findings (rule, message, evidence) and notes.
std::string ReportJson(const ValidationReport& report);

// text as a JSON string, quotes included; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);

}  // namespace mau::validate
