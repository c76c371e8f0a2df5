// Full allocation stacks for a test executable that runs GLib, GTK, WebKit or JavaScriptCore:
// those libraries keep no frame pointers, so the fast unwinder stops inside them and a leak
// could only be told by its library. With full stacks, testing/lsan.supp names the third-party
// functions that make lasting allocations and every other leak is reported. Include in exactly
// one source file of the executable.
#ifndef CV_PLATFORM_CEF_TEST_FULL_UNWIND_H
#define CV_PLATFORM_CEF_TEST_FULL_UNWIND_H

extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

#endif  // CV_PLATFORM_CEF_TEST_FULL_UNWIND_H
