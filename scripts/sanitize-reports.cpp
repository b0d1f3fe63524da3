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
// other report ends the program with the checks' exit code, as halt_on_error=1 would.
// A program without this file keeps the runtime's default, halt_on_error=1.
//
// With halt_on_error=0 the runtime's leak check at exit only prints, so the check at
// exit is ours: leaks fail the program, but for what scripts/sanitize-leaks.supp lets
// pass by function, and the libraries' own leaks that no function tells from ours, which
// the rules in scripts/sanitize-leaks.rules (SORVANE_SANITIZE_LEAK_RULES) let pass:
//   unnamed MODULE            a leak made by that library's own code, which exports no
//                             function names: every frame from the allocation on is an
//                             unnamed frame of MODULE, up to the start of the library's own
//                             thread, up to Qt's event dispatch (QObject::event) that ran
//                             the library's task, up to code in no module (the code its
//                             JIT made), or up to where the stack cannot be followed (code
//                             without unwind tables), short of the frames the runtime
//                             keeps. A leak of ours has a frame of ours in between, and
//                             what the library's named face makes for us has a named frame.
//   count RUN TEXT LIMIT      in that run, up to LIMIT leaked blocks (objects) whose stacks
//                             hold TEXT: the library's own leaks, counted in its tests. RUN
//                             is the program's name, alone (any run), or with "@" and its
//                             first argument, spaces made "_" (the run of one test case;
//                             nothing after "@" for a run without arguments), which goes
//                             before a rule for any run. RUN may end in "?NAME=VALUE": only
//                             while the environment holds that (the variants of one run
//                             that CTest starts with different environments), which goes
//                             before a rule without.
// A rule never lets a leak pass that it does not name, and the report stays in the output.
//
// The checks' exit code (SORVANE_SANITIZE_EXIT_CODE, from scripts/sanitize) is one that
// no test expects of a program it runs, so a test that waits for a failing exit of the
// app cannot take a failure of the checks for it. It is also the runtime's own exit
// code, which ends a program on undefined behaviour, for the programs this file is in
// and the ones they start alike.

#include <dlfcn.h>
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Libraries whose own mismatches we cannot mend: matched against the file name of the
// code that called the deallocation, never of anything further up the stack, so a
// mismatch of ours reached from their callbacks still fails.
constexpr const char *mismatchLibraries[] = {
    // Chromium in Qt WebEngine: measured in the web-engine tests, freed in its own
    // destructors.
    "libQt6WebEngineCore.so",
};

#ifndef SORVANE_SANITIZE_EXIT_CODE
#error "scripts/sanitize compiles this file with the checks' exit code"
#endif
constexpr int failureExitCode = SORVANE_SANITIZE_EXIT_CODE;
#define SORVANE_TEXT(x) #x
#define SORVANE_NUMBER_TEXT(x) SORVANE_TEXT(x)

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

// At exit the runtime's interceptors are usable again: plain C++ from here on.
struct LeakBlock {
    long objects = 0;
    std::vector<std::string> frames; // #1 on: #0 is the runtime's allocator
};

std::vector<LeakBlock> leakBlocks(const std::string &report)
{
    std::vector<LeakBlock> blocks;
    std::istringstream lines(report);
    std::string line;
    LeakBlock *block = nullptr;
    while (std::getline(lines, line)) {
        const auto in = line.find(" byte(s) in ");
        if (line.rfind("Direct leak of ", 0) == 0 || line.rfind("Indirect leak of ", 0) == 0) {
            blocks.emplace_back();
            block = &blocks.back();
            block->objects = in == std::string::npos ? 1 : std::atol(line.c_str() + in + 12);
        } else if (block && line.rfind("    #", 0) == 0) {
            if (line.rfind("    #0 ", 0) != 0)
                block->frames.push_back(line);
        } else {
            block = nullptr;
        }
    }
    return blocks;
}

bool holds(const std::string &line, const std::string &text)
{
    return line.find(text) != std::string::npos;
}

bool threadStart(const std::string &frame)
{
    return holds(frame, " in start_thread ") || holds(frame, " in clone ") || holds(frame, " in clone3 ")
        || holds(frame, "/clone.S:") || holds(frame, "/clone3.S:");
}

// scripts/sanitize's malloc_context_size: a stack that long may have been cut short.
constexpr size_t keptFrames = 128;

// Made by MODULE's unnamed code from the allocation up to its thread's start, to Qt's
// event dispatch, to code of no module or to the end of a stack that was not cut short.
bool madeByUnnamedCode(const LeakBlock &block, const std::string &module)
{
    bool any = false;
    for (const std::string &frame : block.frames) {
        if (threadStart(frame) || holds(frame, " in QObject::event(QEvent*) ")
            || holds(frame, "(<unknown module>)"))
            return any;
        if (holds(frame, " in ") || !holds(frame, "/" + module))
            return false;
        any = true;
    }
    return any && block.frames.size() + 1 < keptFrames;
}

// The program's name and, after "@", its first argument with spaces made "_".
std::vector<std::string> runNames()
{
    char path[4096];
    const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
    if (length <= 0)
        return {};
    std::string program(path, size_t(length));
    program = program.substr(program.rfind('/') + 1);
    std::ifstream cmdline("/proc/self/cmdline");
    std::string first;
    std::getline(cmdline, first, '\0');
    if (!std::getline(cmdline, first, '\0'))
        first.clear();
    for (char &c : first)
        if (c == ' ')
            c = '_';
    return {program, program + "@" + first};
}

// True when every leak in the report is one the rules let pass; says which did.
bool leaksArePermitted(const std::string &report)
{
    const char *rulesPath = std::getenv("SORVANE_SANITIZE_LEAK_RULES");
    if (!rulesPath)
        return false;
    std::ifstream rulesFile(rulesPath);
    std::vector<std::string> unnamedModules;
    struct Count {
        std::string text;
        long limit;
        long used = 0;
    };
    std::vector<Count> counts;
    // How closely each rule names the run: by environment, by test case, by program.
    std::vector<Count> byEnvironment, byCase;
    const std::vector<std::string> runs = runNames();
    std::string rule;
    while (std::getline(rulesFile, rule)) {
        std::istringstream words(rule);
        std::string kind, first, second;
        long limit = 0;
        if (!(words >> kind) || kind[0] == '#')
            continue;
        if (kind == "unnamed" && words >> first) {
            unnamedModules.push_back(first);
            continue;
        }
        if (kind != "count" || !(words >> first >> second >> limit))
            continue;
        const auto question = first.find('?');
        if (question != std::string::npos) {
            const std::string condition = first.substr(question + 1);
            const auto equals = condition.find('=');
            const char *value = equals == std::string::npos ? nullptr : std::getenv(condition.substr(0, equals).c_str());
            if (!value || condition.substr(equals + 1) != value)
                continue;
            first.resize(question);
        }
        if (std::find(runs.begin(), runs.end(), first) == runs.end())
            continue;
        if (question != std::string::npos)
            byEnvironment.push_back({second, limit});
        else if (first.find('@') != std::string::npos)
            byCase.insert(byCase.begin(), {second, limit});
        else
            counts.push_back({second, limit});
    }
    counts.insert(counts.begin(), byCase.begin(), byCase.end());
    counts.insert(counts.begin(), byEnvironment.begin(), byEnvironment.end());
    std::vector<LeakBlock> blocks = leakBlocks(report);
    if (blocks.empty())
        return false;
    long unnamedCode = 0;
    for (const LeakBlock &block : blocks) {
        bool permitted = false;
        for (const std::string &module : unnamedModules)
            permitted = permitted || madeByUnnamedCode(block, module);
        if (permitted) {
            unnamedCode += block.objects;
            continue;
        }
        for (Count &count : counts) {
            bool named = false;
            for (const std::string &frame : block.frames)
                named = named || holds(frame, count.text);
            if (named) {
                count.used += block.objects;
                permitted = count.used <= count.limit;
                break;
            }
        }
        if (!permitted)
            return false;
    }
    std::fprintf(stderr, "sanitize: the leaks above are the libraries' own (scripts/sanitize-leaks.rules): "
                         "%ld object(s) made by their unnamed code", unnamedCode);
    for (const Count &count : counts)
        std::fprintf(stderr, ", %ld of at most %ld holding \"%s\"", count.used, count.limit, count.text.c_str());
    std::fprintf(stderr, "; going on\n");
    return true;
}

void checkLeaksAtExit()
{
    // The report goes to a file of its own, is read back and shown as it stands.
    char path[] = "/tmp/sanitize-leaks-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) {
        if (__lsan_do_recoverable_leak_check())
            _exit(failureExitCode);
        return;
    }
    unlink(path);
    __sanitizer_set_report_fd(reinterpret_cast<void *>(std::intptr_t(fd)));
    const int leaked = __lsan_do_recoverable_leak_check();
    __sanitizer_set_report_fd(reinterpret_cast<void *>(std::intptr_t(STDERR_FILENO)));
    std::string report;
    char buffer[65536];
    lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR);)
        if (n > 0)
            report.append(buffer, size_t(n));
    close(fd);
    if (!report.empty()) {
        const ssize_t ignored = write(STDERR_FILENO, report.data(), report.size());
        (void)ignored;
    }
    if (leaked && !leaksArePermitted(report))
        _exit(failureExitCode);
}

// Registered at start-up: it runs after the static objects made later are torn down.
[[gnu::constructor]] void installLeakCheck()
{
    std::atexit(checkLeaksAtExit);
}

} // namespace

// Undefined behaviour ends a program through the runtime's exit path, whose code it
// reads from its own options.
extern "C" const char *__ubsan_default_options()
{
    return "exitcode=" SORVANE_NUMBER_TEXT(SORVANE_SANITIZE_EXIT_CODE);
}

extern "C" const char *__asan_default_options()
{
    // Read before the runtime starts: the judge is in place before any report.
    __asan_set_error_report_callback(judge);
    return "halt_on_error=0:leak_check_at_exit=0:exitcode=" SORVANE_NUMBER_TEXT(SORVANE_SANITIZE_EXIT_CODE);
}
