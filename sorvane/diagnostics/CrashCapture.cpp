#include "CrashCapture.h"

#include "DiagnosticLogBuffer.h"
#include "DiagnosticRedaction.h"

#include <QString>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <typeinfo>

#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <pthread.h>
#include <sys/mman.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace {

// In the order they are installed.
constexpr int handledSignals[] = {SIGABRT, SIGILL, SIGSEGV, SIGFPE, SIGBUS, SIGPIPE, SIGTRAP};
constexpr int maxFrames = 64;
// How long a dying thread waits for the writer to finish the lines queued before
// its record. A writer that is free needs microseconds; one that is stuck never comes.
constexpr int writerPatienceMs = 2000;
const char *const category = "CrashCapture";

std::atomic<bool> installed {false};
std::atomic<DiagnosticLogBuffer *> logBuffer {nullptr};
// strsignal may allocate or read locale data, so the texts are taken at install.
char descriptions[NSIG][64];
// The thread writing the one crash record, 0 while none is.
std::atomic<pid_t> recordingThread {0};
void *frames[maxFrames];
char line[16384];
// backtrace_symbols_fd() writes each frame's "module(function+offset) [address]" here
// and the handler reads it back: the only async-signal-safe way to the names.
int symbolPipe[2] = {-1, -1};
char symbolText[1024];
// "<module> build-id <hex>", the stack's last line: which build the program's offsets
// belong to, so the frames without a name can be looked up later. Made at install,
// empty when the program carries no build-id.
char buildIdLine[160];

// Where the last exception thrown on this thread was thrown from: the frames above
// the throw and the object thrown, to tell it apart from one passed in from elsewhere.
thread_local void *thrownFrames[maxFrames];
thread_local int thrownFrameCount = 0;
thread_local void *thrownObject = nullptr;

// Appends to a fixed buffer without allocating; whatever does not fit is dropped,
// leaving room for the line's closing characters.
class LineBuilder
{
public:
    static constexpr size_t closingRoom = 8;

    void raw(const char *text) { raw(text, std::strlen(text)); }
    void raw(const char *text, size_t size)
    {
        const size_t room = sizeof line - closingRoom - m_used;
        const size_t taken = std::min(size, room);
        std::memcpy(line + m_used, text, taken);
        m_used += taken;
    }
    // As the inside of a JSON string.
    void escaped(const char *text)
    {
        for (; *text; ++text) {
            const unsigned char c = static_cast<unsigned char>(*text);
            if (c == '"' || c == '\\') {
                const char pair[2] = {'\\', char(c)};
                raw(pair, 2);
            } else if (c < 0x20) {
                static const char digits[] = "0123456789abcdef";
                const char unicode[6] = {'\\', 'u', '0', '0', digits[c >> 4], digits[c & 15]};
                raw(unicode, 6);
            } else {
                raw(text, 1);
            }
        }
    }
    void decimal(unsigned long long value, int width = 1)
    {
        char digits[24];
        int count = 0;
        do {
            digits[sizeof digits - 1 - count++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 || count < width);
        raw(digits + sizeof digits - count, size_t(count));
    }
    void hex(uintptr_t value)
    {
        static const char digitsOf[] = "0123456789abcdef";
        char digits[2 * sizeof value];
        int count = 0;
        do {
            digits[sizeof digits - 1 - count++] = digitsOf[value & 15];
            value >>= 4;
        } while (value > 0);
        raw("0x");
        raw(digits + sizeof digits - count, size_t(count));
    }
    bool hasRoomFor(size_t size) const { return sizeof line - closingRoom - m_used >= size; }
    // The closing characters always fit.
    void close(const char *text)
    {
        const size_t size = std::strlen(text);
        std::memcpy(line + m_used, text, size);
        m_used += size;
    }
    size_t size() const { return m_used; }

private:
    size_t m_used = 0;
};

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(long long days, long long &year, unsigned &month, unsigned &day)
{
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned dayOfEra = unsigned(days - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153; // March is 0
    day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The log's time stamp, "2026-12-11T10:06:40.123Z", from the clock alone.
void appendTimestamp(LineBuilder &out)
{
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    long long days = now.tv_sec / 86400;
    long long seconds = now.tv_sec % 86400;
    if (seconds < 0) {
        seconds += 86400;
        --days;
    }
    long long year = 0;
    unsigned month = 0;
    unsigned day = 0;
    civilFromDays(days, year, month, day);
    out.decimal(static_cast<unsigned long long>(year), 4);
    out.raw("-");
    out.decimal(month, 2);
    out.raw("-");
    out.decimal(day, 2);
    out.raw("T");
    out.decimal(static_cast<unsigned long long>(seconds / 3600), 2);
    out.raw(":");
    out.decimal(static_cast<unsigned long long>(seconds / 60 % 60), 2);
    out.raw(":");
    out.decimal(static_cast<unsigned long long>(seconds % 60), 2);
    out.raw(".");
    out.decimal(static_cast<unsigned long long>(now.tv_nsec / 1000000), 3);
    out.raw("Z");
}

// "/usr/lib/libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x2a) [0x7f…]" becomes
// "libQt6Core.so.6(_ZN7QObject5eventEP6QEvent+0x2a) [0x7f…]": the module by its file
// name, since its folder may lie in the user's home.
const char *withoutFolder(const char *frame, size_t size)
{
    size_t moduleEnd = 0;
    while (moduleEnd < size && frame[moduleEnd] != '(' && frame[moduleEnd] != '[')
        ++moduleEnd;
    const char *start = frame;
    for (size_t i = 0; i < moduleEnd; ++i) {
        if (frame[i] == '/')
            start = frame + i + 1;
    }
    return start;
}

// Async-signal-safe: one frame through the pipe, nothing allocated. False when the
// symbol text could not be had.
bool appendSymbolizedFrame(LineBuilder &out, void *frame)
{
    if (symbolPipe[0] < 0)
        return false;
    ::backtrace_symbols_fd(&frame, 1, symbolPipe[1]);
    size_t size = 0;
    for (;;) {
        const ssize_t got = ::read(symbolPipe[0], symbolText + size, sizeof symbolText - 1 - size);
        if (got <= 0)
            break;
        size += size_t(got);
        if (size == sizeof symbolText - 1)
            break;
    }
    // Whatever did not fit stays in the pipe: drain it so the next frame starts clean.
    char drain[256];
    while (::read(symbolPipe[0], drain, sizeof drain) > 0) {
    }
    while (size > 0 && (symbolText[size - 1] == '\n' || symbolText[size - 1] == ' '))
        --size;
    if (size == 0)
        return false;
    symbolText[size] = '\0';
    const char *text = withoutFolder(symbolText, size);
    out.raw("\\n  ");
    out.escaped(text);
    return true;
}

void restoreDefaultAction(int signo)
{
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signo, &action, nullptr);
}

// Ends the process by signo with its default action, as if nothing had caught it.
[[noreturn]] void dieBy(int signo)
{
    restoreDefaultAction(signo);
    ::raise(signo);
    // Blocked while its handler runs: let it through now rather than on return.
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signo);
    ::pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    ::_exit(128 + signo);
}

// True when this thread is the one to write the record. Another thread already
// writing it ends the process soon; a fault inside our own recording is not recorded.
bool claimRecord()
{
    pid_t expected = 0;
    return recordingThread.compare_exchange_strong(expected, ::gettid());
}

void waitForOtherRecorder()
{
    if (recordingThread.load() == ::gettid())
        return;
    const timespec pause {2 * writerPatienceMs / 1000 + 1, 0};
    ::nanosleep(&pause, nullptr);
}

// Async-signal-safe: nothing here locks or allocates.
// Where the interrupted code was when the signal came, from the context the kernel
// saved; nothing where this build does not know the machine's register names.
void *interruptedAt(const void *context)
{
    if (!context)
        return nullptr;
    const auto *saved = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return reinterpret_cast<void *>(saved->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return reinterpret_cast<void *>(saved->uc_mcontext.pc);
#else
    (void)saved;
    return nullptr;
#endif
}

// The index of `at` among the frames, so a stack can start at the code that failed
// rather than inside whatever reported it (this handler, a sanitizer's own frames);
// `fallback` when it is not there.
int firstFrameAt(void *const *taken, int count, const void *at, int fallback)
{
    for (int i = 0; at && i < count; ++i) {
        if (taken[i] == at)
            return i;
    }
    return std::min(fallback, count);
}

void onFatalSignal(int signo, siginfo_t *, void *context)
{
    if (!claimRecord()) {
        waitForOtherRecorder();
        dieBy(signo);
    }
    LineBuilder out;
    out.raw("{\"ts\":\"");
    appendTimestamp(out);
    out.raw("\",\"level\":\"error\",\"category\":\"");
    out.raw(category);
    out.raw("\",\"msg\":\"fatal signal ");
    out.decimal(static_cast<unsigned long long>(signo));
    out.raw(" (");
    out.escaped(signo > 0 && signo < NSIG ? descriptions[signo] : "");
    out.raw(")");
    // The stack starts at the frame that faulted: the frames above it are this
    // handler's own (and, in a sanitizer build, the sanitizer's).
    const int count = ::backtrace(frames, maxFrames);
    for (int i = firstFrameAt(frames, count, interruptedAt(context), 1);
         i < count && out.hasRoomFor(64 + sizeof buildIdLine); ++i) {
        if (appendSymbolizedFrame(out, frames[i]))
            continue;
        out.raw("\\n  [");
        out.hex(reinterpret_cast<uintptr_t>(frames[i]));
        out.raw("]");
    }
    if (buildIdLine[0]) {
        out.raw("\\n  ");
        out.escaped(buildIdLine);
    }
    out.close("\"}\n");

    if (DiagnosticLogBuffer *buffer = logBuffer.load()) {
        buffer->waitForQueuedLines(writerPatienceMs);
        buffer->writeLineNow(line, out.size());
    }
    dieBy(signo);
}

QString demangled(const std::type_info &type)
{
    int status = 0;
    char *name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    const QString text = status == 0 && name ? QString::fromUtf8(name) : QString::fromUtf8(type.name());
    std::free(name);
    return text;
}

// One line per frame, "module(function+offset) [address]" as in the signal path, the
// function's name demangled here where allocating is allowed.
QString stackText(void *const *addresses, int count)
{
    char **symbols = ::backtrace_symbols(addresses, count);
    QString text;
    for (int i = 0; i < count; ++i) {
        if (!symbols || !symbols[i]) {
            text += QStringLiteral("\n  [0x") + QString::number(reinterpret_cast<quintptr>(addresses[i]), 16)
                + QLatin1Char(']');
            continue;
        }
        QByteArray frame(withoutFolder(symbols[i], std::strlen(symbols[i])));
        const qsizetype open = frame.indexOf('(');
        const qsizetype plus = open < 0 ? -1 : frame.indexOf('+', open);
        if (plus > open + 1) {
            int status = 0;
            char *name = abi::__cxa_demangle(frame.mid(open + 1, plus - open - 1).constData(), nullptr, nullptr, &status);
            if (status == 0 && name)
                frame = frame.left(open + 1) + name + frame.mid(plus);
            std::free(name);
        }
        text += QStringLiteral("\n  ") + QString::fromUtf8(frame);
    }
    std::free(symbols);
    if (buildIdLine[0])
        text += QStringLiteral("\n  ") + QString::fromLatin1(buildIdLine);
    return text;
}

// The address of the object thrown as the exception being handled. Both C++ runtimes
// of Linux keep it as the one member of std::exception_ptr.
const void *currentExceptionObject()
{
    const std::exception_ptr current = std::current_exception();
    static_assert(sizeof current == sizeof(void *));
    const void *object = nullptr;
    std::memcpy(static_cast<void *>(&object), static_cast<const void *>(&current), sizeof object);
    return object;
}

// Records the exception being handled; nothing without one. Its stack is the one it
// was thrown from when this thread threw it; else `terminating`, the frames above
// std::terminate, where a handler that caught it gave up.
void recordCurrentException(void *const *terminating, int terminatingCount)
{
    const std::type_info *type = abi::__cxa_current_exception_type();
    if (!type || !claimRecord())
        return;
    const bool thrownHere = thrownFrameCount > 0 && currentExceptionObject() == thrownObject;
    QString reason = QStringLiteral("<no reason>");
    try {
        throw;
    } catch (const std::exception &exception) {
        if (exception.what() && *exception.what())
            reason = QString::fromUtf8(exception.what());
    } catch (...) {
    }
    // Only the reason is free text: it is redacted here. The type and the frames are the
    // program's own names, which the address rules would take apart ("std::…").
    const QString stack = thrownHere ? stackText(thrownFrames, thrownFrameCount)
                                     : stackText(terminating, terminatingCount);
    DiagnosticLogBuffer::shared().addFinal(DiagnosticLogBuffer::Level::Error, QString::fromLatin1(category),
                                           QStringLiteral("uncaught NSException name=") + demangled(*type)
                                               + QStringLiteral(" reason=") + DiagnosticRedaction::redact(reason)
                                               + stack,
                                           writerPatienceMs, DiagnosticLogBuffer::Redaction::alreadyDone);
    // The abort below is the end of this record, not a second crash.
    restoreDefaultAction(SIGABRT);
}

[[noreturn]] void onTerminate()
{
    // The first frame is this handler's own.
    void *terminating[maxFrames];
    const int count = ::backtrace(terminating, maxFrames);
    try {
        recordCurrentException(terminating + 1, std::max(count - 1, 0));
    } catch (...) {
        // Recording failed (out of memory, say): the process still ends as it must.
    }
    waitForOtherRecorder();
    std::abort();
}

// The calling thread's alternate signal stack, freed when the thread ends.
struct AlternateStack {
    void *memory = nullptr;
    size_t size = 0;

    ~AlternateStack()
    {
        if (!memory)
            return;
        stack_t off {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(memory, size);
    }
};
thread_local AlternateStack alternateStack;

// Finds the module holding `address` and writes its GNU build-id into buildIdLine.
int findBuildId(dl_phdr_info *info, size_t, void *address)
{
    const auto wanted = reinterpret_cast<ElfW(Addr)>(address);
    bool holds = false;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum && !holds; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        const ElfW(Addr) start = info->dlpi_addr + segment.p_vaddr;
        holds = segment.p_type == PT_LOAD && wanted >= start && wanted < start + segment.p_memsz;
    }
    if (!holds)
        return 0;
    for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_NOTE)
            continue;
        const size_t align = segment.p_align == 8 ? 8 : 4;
        const auto *note = reinterpret_cast<const unsigned char *>(info->dlpi_addr + segment.p_vaddr);
        const unsigned char *const end = note + segment.p_filesz;
        while (note + sizeof(ElfW(Nhdr)) <= end) {
            const auto *header = reinterpret_cast<const ElfW(Nhdr) *>(note);
            const unsigned char *name = note + sizeof(ElfW(Nhdr));
            const unsigned char *desc = name + (header->n_namesz + align - 1) / align * align;
            const unsigned char *next = desc + (header->n_descsz + align - 1) / align * align;
            if (next > end)
                break;
            if (header->n_type == NT_GNU_BUILD_ID && header->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0
                && header->n_descsz > 0 && header->n_descsz <= 64) {
                Dl_info module {};
                const char *path = ::dladdr(address, &module) && module.dli_fname ? module.dli_fname : "";
                const char *file = std::strrchr(path, '/');
                file = file ? file + 1 : path;
                static const char digits[] = "0123456789abcdef";
                char hex[129] = {};
                for (ElfW(Word) b = 0; b < header->n_descsz; ++b) {
                    hex[2 * b] = digits[desc[b] >> 4];
                    hex[2 * b + 1] = digits[desc[b] & 15];
                }
                std::snprintf(buildIdLine, sizeof buildIdLine, "%.40s build-id %s", file, hex);
                return 1;
            }
            note = next;
        }
    }
    return 1;
}

using CxaThrow = void (*)(void *, std::type_info *, void (*)(void *));

} // namespace

// Every throw passes here first, from the program and its libraries alike, on its
// way to the C++ runtime's own. With the capture installed it keeps the thrower's
// frames: a handler that catches an exception only to end the process (as the
// application's event dispatch does) has unwound them by the time the terminate
// handler runs.
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void *object, std::type_info *type, void (*destroy)(void *))
{
    static const auto runtimeThrow = reinterpret_cast<CxaThrow>(::dlsym(RTLD_NEXT, "__cxa_throw"));
    if (installed.load(std::memory_order_relaxed)) {
        // From the thrower on: the frames above it are this function's own (and, in a
        // sanitizer build, the sanitizer's).
        thrownFrameCount = 0;
        void *taken[maxFrames + 1];
        const int count = ::backtrace(taken, maxFrames + 1);
        for (int i = firstFrameAt(taken, count, __builtin_return_address(0), 1); i < count; ++i)
            thrownFrames[thrownFrameCount++] = taken[i];
        thrownObject = object;
    }
    if (runtimeThrow)
        runtimeThrow(object, type, destroy);
    std::abort();
}
} // namespace __cxxabiv1

void CrashCapture::install()
{
    if (installed.exchange(true))
        return;
    DiagnosticLogBuffer &buffer = DiagnosticLogBuffer::shared();
    buffer.keepLiveFileOpen(); // without it the handler opens the file by its path
    logBuffer.store(&buffer);
    for (const int signo : handledSignals) {
        const char *text = ::strsignal(signo);
        std::strncpy(descriptions[signo], text ? text : "", sizeof descriptions[signo] - 1);
    }
    // The first backtrace() loads the unwinder, which allocates: not in a handler. The
    // same for the first symbol lookup.
    void *prime[1];
    if (::backtrace(prime, 1) == 1 && ::pipe2(symbolPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
        ::backtrace_symbols_fd(prime, 1, symbolPipe[1]);
        char drain[256];
        while (::read(symbolPipe[0], drain, sizeof drain) > 0) {
        }
    }
    ::dl_iterate_phdr(findBuildId, reinterpret_cast<void *>(&onFatalSignal));
    prepareThread();
    std::set_terminate(onTerminate);

    struct sigaction action {};
    action.sa_sigaction = onFatalSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_ONSTACK | SA_SIGINFO;
    for (const int signo : handledSignals)
        ::sigaction(signo, &action, nullptr);
}

bool CrashCapture::isInstalled()
{
    return installed.load();
}

void CrashCapture::prepareThread()
{
    if (alternateStack.memory)
        return;
    stack_t current {};
    if (::sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE))
        return; // someone else gave this thread one
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    const long minimum = ::sysconf(_SC_SIGSTKSZ);
    size_t usable = std::max<size_t>(64 * 1024, minimum > 0 ? size_t(minimum) * 4 : 0);
    usable = (usable + page - 1) / page * page;
    void *memory = ::mmap(nullptr, usable + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                          -1, 0);
    if (memory == MAP_FAILED)
        return;
    // A guard page below: a handler that overflowed would fault, not scribble.
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack {};
    stack.ss_sp = static_cast<char *>(memory) + page;
    stack.ss_size = usable;
    if (::sigaltstack(&stack, nullptr) != 0) {
        ::munmap(memory, usable + page);
        return;
    }
    alternateStack.memory = memory;
    alternateStack.size = usable + page;
}
