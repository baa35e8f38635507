#include "tools/eventinject/eventinject.h"

#include "platform/core/replace_file.h"

#include <cstdio>

int main(int argc, char** argv) {
    // The copies' names are the tool's own: a link planted under one would send a copy anywhere.
    plat::SetLinksFollowed(false);
    return eventinject::EventInjectMain(argc, argv, stdout, stderr);
}
