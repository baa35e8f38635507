/*
 * Hands the command line and the standard streams to ShapeSweepMain and exits with its status.
 */
#include "tools/shapesweep/shapesweep.h"

#include <cstdio>

int main(int argc, char** argv) { return ShapeSweepMain(argc, argv, stdout, stderr); }
