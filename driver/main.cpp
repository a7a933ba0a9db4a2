#include "driver/driver.h"
#include "fileio/file_ops.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <csignal>
#endif

#ifdef _WIN32
namespace {

// The console's own output code page while this run has set it to UTF-8.
UINT consoleCodePage = 0;

void RestoreConsoleCodePage()
{
    if (consoleCodePage) SetConsoleOutputCP(consoleCodePage);
}

BOOL WINAPI RestoreConsoleCodePageAndEnd(DWORD)
{
    RestoreConsoleCodePage();
    return FALSE;  // go on to the next handler, in the end the system's
}

// The manifest makes UTF-8 the program's code page (Windows 10 1903 and
// later), so names arrive and are printed as UTF-8.  Redirected, those bytes
// are the output; a console shows them right only with its output code page
// set to UTF-8 too, so it is for this run and given back on every way out.
// Where the manifest had no effect (older Windows), names are in the ANSI
// code page and the console is left as it is.
void ShowUtf8NamesOnConsole()
{
    DWORD mode = 0;
    const bool console = GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) ||
                         GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode);
    const UINT current = GetConsoleOutputCP();
    if (!console || GetACP() != CP_UTF8 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    consoleCodePage = current;
    std::atexit(RestoreConsoleCodePage);
    SetConsoleCtrlHandler(RestoreConsoleCodePageAndEnd, TRUE);
}

}  // namespace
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
    RemovePendingFileOnSignals();
    return PixconvMain(argc, argv);
}
