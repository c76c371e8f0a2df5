/* Extra exports of the file sound plug-in, for tests and scripted runs. Commands use the grammar of
 * the settings text (one command per line, '#' starts a comment):
 *
 *   mode <id> | priority <n> | add_default_device 0|1 | accepts_custom_devices 0|1 | step 0|1
 *   device <id> playback|capture|both [name=<text>] [in=<wav>] [out=<wav>] [rate=<hz>]
 *          [channels=<n>] [bits=<8|16|24|32>] [mask=<hex or decimal>] [loop=0|1]
 *          [hidden=0|1] [clock=<path>]
 *          (hidden: left out of the enumeration; clock: each start outside step mode appends
 *          "capture|playback <ns>", the CLOCK_MONOTONIC time of the direction's first block)
 *   default playback|capture <id>
 *
 * and, at run time (events are reported on the calling thread, with no plug-in lock held):
 *   step [capture|playback|all] [<count>]   one 10 ms block per running device (step mode)
 *   unplug <id> | replug <id>               device gone / back (state events)
 *   set_default playback|capture <id>       new default (default-change event)
 *   format <id> [rate=..] [channels=..] [bits=..] [mask=..]   new format, "needs reopening" event
 *   fail_open <id> busy|permission|error <count>              the next opens fail
 *   notify <type> <id> <value>              any event as given
 *   clear_calls
 *
 * Without configure(), initialisation reads the file named by CV_FILE_BACKEND_SETTINGS, or else
 * offers one device "default" in both directions (silent capture, discarded playback). */
#ifndef CV_FILE_BACKEND_CONTROL_H
#define CV_FILE_BACKEND_CONTROL_H

#ifdef __cplusplus
extern "C" {
#endif

/* Replaces the whole configuration; only while the plug-in is not initialised. 0 or -1. */
int cv3filebackend_configure(const char* settings_text);
/* Runs one or more command lines; 0, or -1 at the first line it cannot parse or apply. */
int cv3filebackend_control(const char* commands);
/* Copies the record of calls the program made ("open mic 2 7", "start ...", ...), one per line,
 * into `buffer`; returns the full length. */
int cv3filebackend_calls(char* buffer, int size);

typedef int (*cv3filebackend_configure_fn)(const char*);
typedef int (*cv3filebackend_control_fn)(const char*);
typedef int (*cv3filebackend_calls_fn)(char*, int);

#ifdef __cplusplus
}
#endif

#endif
