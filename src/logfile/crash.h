// Crash capture: a start line per process in "crash.log" and, on a fatal signal
// (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT) or an unhandled exception, a report with
// the stacks of all threads appended to that file and to standard error.
#ifndef PLOVIK_LOGFILE_CRASH_H_
#define PLOVIK_LOGFILE_CRASH_H_

#include <string>
#include <vector>

namespace plovik::logfile {

// Opens "crash.log" in the log directory (the working directory when `appdir::LogDir`
// is empty), appends "<date time> start pid=<pid> args=<quoted arguments>" and installs
// the crash handlers, which keep their own duplicate of the descriptor. When the file
// cannot be opened, reports still go to standard error. Call once from the main
// thread right after the command line is parsed.
void CaptureCrashes();

// The same with an explicit directory and argument list (those after the program name).
void CaptureCrashesTo(const std::string& dir, const std::vector<std::string>& args);

// The arguments of this process after the program name, from /proc/self/cmdline.
std::vector<std::string> ProcessArgs();

}  // namespace plovik::logfile

#endif  // PLOVIK_LOGFILE_CRASH_H_
