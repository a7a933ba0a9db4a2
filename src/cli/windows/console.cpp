/*
 * Switches the Windows console's output code page to UTF-8 for this run and writes UTF-8 text to a
 * console as UTF-16. `consoleCodePage` is shared by the switch and both restore paths: it holds
 * the console's earlier code page only after a switch succeeded.
 */
#include "cli/windows/console.h"

#include <cstdlib>
#include <io.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

// The console's own output code page while this run has set it to UTF-8.
UINT consoleCodePage = 0;

void RestoreConsoleCodePage()
{
    // Zero means this run never changed the code page, so nothing is restored.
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
    // Only switches where the program's code page is UTF-8, the console's is not yet, and either
    // stream is a console.
    if (!console || GetACP() != CP_UTF8 || current == CP_UTF8 || !SetConsoleOutputCP(CP_UTF8)) return;
    consoleCodePage = current;
    std::atexit(RestoreConsoleCodePage);
    SetConsoleCtrlHandler(RestoreConsoleCodePageAndEnd, TRUE);
}

bool WriteToConsole(std::FILE* stream, const std::string& text)
{
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
    // Flushed first so that text stdio still buffers comes out before this direct write.
    std::fflush(stream);
    if (text.empty()) return true;
    // This first call only measures the UTF-16 length; a failure (0) leaves an empty string to
    // write.
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length > 0 ? length : 0), L'\0');
    if (length > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    DWORD written = 0;
    return WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) != 0;
}
