// The crash record is the application's; under the fuzzer, libFuzzer and the sanitizers
// report a crash themselves, so a thread needs no stack of its own for it.
#include "diagnostics/CrashCapture.h"

void CrashCapture::install() {}
bool CrashCapture::isInstalled() { return false; }
void CrashCapture::prepareThread() {}
