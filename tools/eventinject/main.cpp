#include "tools/eventinject/eventinject.h"

#include <cstdio>

int main(int argc, char** argv) { return eventinject::EventInjectMain(argc, argv, stdout, stderr); }
