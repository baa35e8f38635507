/*
 * Hands the command line and standard streams to SorToolMain, whose result becomes the exit
 * status.
 */
#include "tools/sortool/sortool.h"

#include <cstdio>

int main(int argc, char** argv) { return SorToolMain(argc, argv, stdout, stderr); }
