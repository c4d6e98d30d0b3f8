// SPDX-License-Identifier: MIT
// The simulated DLL's unload (FreeLibrary) waits for the calls under way on
// other threads, so that it never unmaps the code under one of them; then
// its units are released as usual (env_realtime.cpp) and the next load sets
// them up afresh. The shipped DLL pins itself instead, but the simulated one
// is what hosts load and unload in their own tests.
//
// Windows tells the two ends apart itself: the process's end (a non-null
// `reserved`) comes after every other thread has ended, so nothing is
// waited for there. The wait holds the loader lock, which a call of the
// library never takes. A FreeLibrary from inside a call of the library on
// the same thread (from a callback) cannot wait for that call: a host
// unloads a library from outside its calls, as any library.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "session/call_lock.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved == nullptr)
        while (unithid::calls_under_way() > unithid::calls_under_way_here()) Sleep(1);
    return TRUE;
}
