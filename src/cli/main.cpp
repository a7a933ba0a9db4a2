#include "cli/driver.h"
#include "cli/ending.h"

#ifdef _WIN32
#include "cli/windows/console.h"
#else
#include <csignal>
#endif

int main(int argc, char** argv)
{
#ifdef _WIN32
    ShowUtf8NamesOnConsole();
#else
    // A file-size limit then makes a write fail, which is reported and
    // cleaned up, instead of killing the process halfway through a file.
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    // An interrupted conversion leaves no temporary file behind.
    RemoveTemporaryFilesOnSignals();
    return PixconvMain(argc, argv);
}
