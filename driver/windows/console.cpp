#include "driver/windows/console.h"

#include <cstdlib>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

}  // namespace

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
