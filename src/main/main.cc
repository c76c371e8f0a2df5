/*
 * Passes the arguments to RunMainGuarded, whose result becomes the exit status.
 */
#include "run_main.h"

int main(int argc, char** argv) { return cv_main::RunMainGuarded(argc, argv); }
