/*
 * Hands the command line to app_main, whose result becomes the exit status.
 */
#include "main/app_main.h"

int main(int argc, char** argv) { return zx::app_main(argc, argv, {}); }
