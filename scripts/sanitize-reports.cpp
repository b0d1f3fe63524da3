// Linked into every program of the sanitizer build by scripts/sanitize, and only there.
//
// The address checks' runtime (GCC 12's, and clang 14's alike) can suppress a report
// only by interceptor, by the function or library that called an interceptor, or by
// global for ODR reports. A new/delete mismatch is found by its allocator, not by an
// interceptor, so none of these matches it, and the runtime's own switches turn the
// check off for the whole process. Qt WebEngine's Chromium frees some of its own
// objects through a base of another size or with the other allocator, so turning the
// checks off for the programs that load it would hide ours as well.
//
// So these programs run with halt_on_error=0 and every report comes here once the
// runtime has printed it: a mismatch freed by a library listed below goes on, any
// other report ends the program with the runtime's exit code, as halt_on_error=1 would.
// A program without this file keeps the runtime's default, halt_on_error=1.
//
// With halt_on_error=0 the runtime's leak check at exit only prints, so the check at
// exit is ours: leaks (scripts/sanitize-leaks.supp has what it ignores) fail the program.

#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Libraries whose own mismatches we cannot mend: matched against the file name of the
// code that called the deallocation, never of anything further up the stack, so a
// mismatch of ours reached from their callbacks still fails.
constexpr const char *mismatchLibraries[] = {
    // Chromium in Qt WebEngine: measured in the web-engine tests, freed in its own
    // destructors.
    "libQt6WebEngineCore.so",
};

constexpr int failureExitCode = 1;

// The runtime's interceptors are kept out of a report in progress: plain loops only.
std::size_t length(const char *text)
{
    std::size_t n = 0;
    while (text[n])
        ++n;
    return n;
}

bool startsWith(const char *text, const char *prefix)
{
    while (*prefix)
        if (*text++ != *prefix++)
            return false;
    return true;
}

const char *find(const char *text, const char *part)
{
    for (; *text; ++text)
        if (startsWith(text, part))
            return text;
    return nullptr;
}

void say(const char *text)
{
    const ssize_t ignored = write(STDERR_FILENO, text, length(text));
    (void)ignored;
}

// The program counter of frame `frame` of the report's first stack (the one that
// freed), or 0.
std::uintptr_t framePC(const char *report, const char *frame)
{
    const char *at = find(report, frame);
    if (!at)
        return 0;
    at += length(frame);
    while (*at == ' ')
        ++at;
    if (!startsWith(at, "0x"))
        return 0;
    at += 2;
    std::uintptr_t pc = 0;
    for (;; ++at) {
        const char c = *at;
        if (c >= '0' && c <= '9')
            pc = pc * 16 + std::uintptr_t(c - '0');
        else if (c >= 'a' && c <= 'f')
            pc = pc * 16 + std::uintptr_t(c - 'a' + 10);
        else
            break;
    }
    return pc;
}

bool freedByListedLibrary(const char *report)
{
    // #0 is the runtime's operator delete or free; #1 is the code that called it.
    const std::uintptr_t pc = framePC(report, "#1 ");
    Dl_info info{};
    if (!pc || !dladdr(reinterpret_cast<void *>(pc), &info) || !info.dli_fname)
        return false;
    const char *name = info.dli_fname;
    for (const char *p = name; *p; ++p)
        if (*p == '/')
            name = p + 1;
    for (const char *library : mismatchLibraries)
        if (startsWith(name, library))
            return true;
    return false;
}

void judge(const char *report)
{
    const bool mismatch = find(report, "AddressSanitizer: alloc-dealloc-mismatch")
        || find(report, "AddressSanitizer: new-delete-type-mismatch");
    if (mismatch && freedByListedLibrary(report)) {
        say("sanitize: the mismatch above was freed by a listed library (scripts/sanitize-reports.cpp); going on\n");
        return;
    }
    _exit(failureExitCode);
}

void checkLeaksAtExit()
{
    if (__lsan_do_recoverable_leak_check())
        _exit(failureExitCode);
}

// Registered at start-up: it runs after the static objects made later are torn down.
[[gnu::constructor]] void installLeakCheck()
{
    std::atexit(checkLeaksAtExit);
}

} // namespace

extern "C" const char *__asan_default_options()
{
    // Read before the runtime starts: the judge is in place before any report.
    __asan_set_error_report_callback(judge);
    return "halt_on_error=0:leak_check_at_exit=0";
}
