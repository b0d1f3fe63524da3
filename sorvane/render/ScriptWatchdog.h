#pragma once

#include <JavaScriptCore/JavaScript.h>

#include <time.h>

// Exported by JavaScriptCore but left out of its public headers: the watchdog that
// lets a long evaluation be stopped from a callback. The limit is seconds of the
// evaluating thread's CPU time.
extern "C" {
typedef bool (*JSShouldTerminateCallback)(JSContextRef context, void *data);
JS_EXPORT void JSContextGroupSetExecutionTimeLimit(JSContextGroupRef group, double limit,
                                                   JSShouldTerminateCallback callback, void *data);
JS_EXPORT void JSContextGroupClearExecutionTimeLimit(JSContextGroupRef group);
}

// Seconds of CPU time the calling thread has used, the clock the watchdog counts by.
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}
