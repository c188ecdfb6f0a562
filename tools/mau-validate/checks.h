// The checks of mau-validate. The parent process runs each in a child process of its own
// (RunCheck there), so that a crash or a hang becomes a finding of that check, not the end
// of the run.
#pragma once

#include <string>
#include <vector>

#include "check_session.h"
#include "validation_report.h"

namespace mau::validate {

struct CheckInfo {
  const char* name;         // "export", "start-stop", ...
  const char* description;  // what it asks of the plug-in, in a few words
};

// Every check, in the order they run.
const std::vector<CheckInfo>& Checks();

// Runs one check in this process, writing what it finds to report.
void RunCheck(const std::string& name, const CheckOptions& options, ReportWriter& report);

// The checks, one per function (lifecycle_checks.cpp, input_checks.cpp).
void CheckExport(const CheckOptions& options, ReportWriter& report);
void CheckRefusal(const CheckOptions& options, ReportWriter& report);
void CheckStartStop(const CheckOptions& options, ReportWriter& report);
void CheckThreads(const CheckOptions& options, ReportWriter& report);
void CheckLeaks(const CheckOptions& options, ReportWriter& report);
void CheckEvents(const CheckOptions& options, ReportWriter& report);
void CheckFunctions(const CheckOptions& options, ReportWriter& report);
void CheckBlocking(const CheckOptions& options, ReportWriter& report);

// The ordinary session of the threads and blocking checks: the plug-in started, every
// resource delivered as an event every 200 ms, the host's loop running, each exposed
// function called with ordinary arguments now and then, for the bounds' session time, and
// stopped. False, with the finding written, when the plug-in did not start.
bool RunOrdinarySession(CheckSession& session);

}  // namespace mau::validate
