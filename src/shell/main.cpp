/*
 * Hands the command line to run, which never returns here.
 */
#include "shell/run.h"

int main(int argc, char** argv) { morvo::run(argc, argv); }
