#include <cstdio>

#include "platform/shell.h"

namespace velkari::platform {

// The program is started from a terminal or a desktop launcher that keeps its standard error,
// so the line there is the whole report.
void report_fatal(const std::string& text)
{
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

}
