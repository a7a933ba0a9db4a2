#include "driver/driver.h"

#ifndef _WIN32
#include <csignal>
#endif

int main(int argc, char** argv)
{
#ifndef _WIN32
    // A file-size limit then makes a write fail, which is reported and
    // cleaned up, instead of killing the process halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    return PixconvMain(argc, argv);
}
